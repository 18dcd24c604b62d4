// The workspace's notification bot (connect, show, remove) and the team list it writes to.
#include "admin/admin.h"
#include "api/data.h"
#include "core/format.h"
#include "core/json.h"
#include "sys/text.h"
#include "telegram/notify.h"
#include "telegram/telegram.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::admin {
namespace {

using json = nlohmann::ordered_json;

// Also the answer when the number belongs to a customer bot of this workspace.
constexpr std::string_view kErrNotifyDelete = "tgNotifyDelete - unknown bot or different ws";
constexpr std::string_view kErrBotExists = "bot already exists";

// The request of "admin/tgnfycreate".
struct NotifyCreateReq {
  std::string Token;
};
// The JSON library finds this overload by the argument type, so it must stay in the namespace of
// the struct.
void from_json(const json& j, NotifyCreateReq& r) { core::ReadKey(j, "token", r.Token); }

// The request of "admin/tgnfydel".
struct NotifyDeleteReq {
  // A number here, while the generic delete request of TgDeleteApi carries its id as text that has
  // to be parsed.
  std::int32_t ID = 0;
};
void from_json(const json& j, NotifyDeleteReq& r) { core::ReadKey(j, "id", r.ID); }

// The request of "admin/tgoff": a user id as text.
struct NotifyTeamReq {
  std::string ID;
};
void from_json(const json& j, NotifyTeamReq& r) { core::ReadKey(j, "id", r.ID); }

// {"id", "name", "active"}: the notification bot, "id" and "name" left out when there is none.
Status NotifyReply(web::Web& w) {
  json reply = json::object();
  // The state is read anew on each call, so the create and delete routes can end with this reply
  // and show the result of their change.
  telegram::TokenPtr bot = telegram::WSNotify(w.WS->ID);
  if (bot && bot->ID != 0) reply["id"] = bot->ID;
  if (bot && !bot->Name.empty()) reply["name"] = bot->Name;
  // Present in every reply: without a bot the whole answer is {"active": false}.
  reply["active"] = bot && bot->IsActive();
  return w.JSON(reply);
}

}  // namespace

Status TgNotifyApi(web::Web& w) {
  if (auto st = ws::Access(w.User, "telegram", ws::kAccessRead); !st)
    return w.JSONError(st.error());
  return NotifyReply(w);
}

// Connects the bot and answers with its state, so the client needs no second request.
Status TgNotifyCreateApi(web::Web& w) {
  NotifyCreateReq req;
  if (auto st = w.Bind(req); !st) return st;
  if (auto st = ws::Access(w.User, "telegram", ws::kAccessWrite); !st)
    return w.JSONError(st.error());
  std::string trimmed(core::TrimSpace(req.Token));
  if (trimmed.empty()) return w.JSONErrorLang("etoken");
  // A workspace has one notification bot: the present one must be removed before another token is
  // accepted. The check comes before AddBot, so a refused token is not registered.
  if (telegram::WSNotify(w.WS->ID)) return w.JSONError(kErrBotExists);
  auto added = telegram::AddBot(w.WS->ID, trimmed, true);
  if (!added) {
    w.LogError(added.error());
    return w.JSONErrorLang("ebot");
  }
  return NotifyReply(w);
}

Status TgNotifyDeleteApi(web::Web& w) {
  NotifyDeleteReq req;
  if (auto st = w.Bind(req); !st) return st;
  if (auto st = ws::Access(w.User, "telegram", ws::kAccessWrite); !st)
    return w.JSONError(st.error());
  telegram::TokenPtr entry = telegram::Get(req.ID);
  // The reverse of the check in TgDeleteApi: only a bot with Notify set passes, so each route
  // removes its own kind.
  if (!entry || entry->WS != w.WS->ID || !entry->Notify) {
    w.LogError(kErrNotifyDelete);
    return w.JSONError(kErrNotifyDelete);
  }
  if (auto st = telegram::Delete(req.ID); !st) return w.JSONError(st.error());
  // Read after the deletion, so the reply shows what the workspace has now.
  return NotifyReply(w);
}

Status TgTeamApi(web::Web& w) {
  if (auto st = ws::Access(w.User, "telegram", ws::kAccessRead); !st)
    return w.JSONError(st.error());
  auto db = api::Database(w);
  if (!db) return w.JSONError(db.error());
  api::TableResp resp;
  resp.Title = w.Lng("tglist");
  resp.Columns = {{.Title = "", .Name = "id", .Type = 1, .Width = 6, .Grid = true},
                  {.Title = w.Lng("person"), .Type = 1, .Width = 25, .Grid = true},
                  {.Title = w.Lng("login"), .Type = 1, .Width = 15, .Grid = true},
                  {.Title = w.Lng("telegram"), .Type = 1, .Width = 20, .Grid = true}};
  // A chatid above 0 puts a user on the team list; 0 means that no chat is bound.
  auto rows = (*db)->Query(
      "SELECT id, login, name, telegram, chatid FROM users WHERE chatid > 0 ORDER BY name");
  if (!rows) return w.JSONError(rows.error());
  for (;;) {
    auto more = rows->Next();
    if (!more) return w.JSONError(more.error());
    if (!*more) break;
    // The query gives login before name, but the columns show the person first, hence the order 0,
    // 2, 1, 3. The chatid is not sent.
    resp.Values.push_back({rows->Text(0), rows->Text(2), rows->Text(1), rows->Text(3)});
  }
  resp.Count = static_cast<std::int64_t>(resp.Values.size());
  // An empty team gives Count 0 and a page size of 1, as in TgTableApi.
  resp.PerPage = std::max<std::int64_t>(resp.Count, 1);
  resp.Page = 1;
  resp.Pages = 1;
  // Set whatever the user's rights are: the list changes through TgOffApi and not by editing rows.
  resp.ReadOnly = true;
  return w.JSON(json(resp));
}

// Takes one user off the team list; the user's account itself is not deleted.
Status TgOffApi(web::Web& w) {
  NotifyTeamReq req;
  if (auto st = w.Bind(req); !st) return st;
  if (auto st = ws::Access(w.User, "telegram", ws::kAccessWrite); !st)
    return w.JSONError(st.error());
  // The id comes as text and is parsed before the database is opened, so malformed input ends
  // here.
  auto user = sys::ParseDecimal<std::int64_t>(req.ID);
  if (!user) return w.JSONError(user.error());
  auto db = api::Database(w);
  if (!db) return w.JSONError(db.error());
  // Chat 0 unbinds the user, who then no longer matches the "chatid > 0" filter of TgTeamApi.
  if (auto st = telegram::TeamChat(**db, *user, 0); !st) return w.JSONError(st.error());
  return w.JSON(json::object());
}

}  // namespace velmora::admin
