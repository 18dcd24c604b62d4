// Telegram bots of a workspace: the customer bots with their welcome texts (shown on the generic
// table and card), the notification bot, and the team list it writes to.
#include <algorithm>

#include "admin/admin.h"
#include "api/data.h"
#include "core/format.h"
#include "core/log.h"
#include "db/rows.h"
#include "sys/text.h"
#include "telegram/notify.h"
#include "telegram/telegram.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::admin {
namespace {

using json = nlohmann::ordered_json;

// The longest welcome text the table shows before it is cut.
constexpr std::size_t kWelcomeShown = 128;
// The longest welcome text kept.
constexpr std::size_t kWelcomeMax = 4096;
// A customer bot's card: the token input and the welcome text.
constexpr std::int64_t kTokenSize = 126;
constexpr std::int64_t kTokenWidth = 15;
constexpr std::int64_t kWelcomeLines = 4;

// One answer for three cases: no such bot, a bot of another workspace, or the notification bot.
constexpr std::string_view kErrDelete = "tgDelete - unknown bot or different ws";

// Compares the text as it stands: only "" and "0" mean a bot still to be added, while "00" goes on
// to BotNumber as an existing one.
bool IsNew(std::string_view id) { return id.empty() || id == "0"; }

Result<std::int32_t> BotNumber(std::string_view id) { return sys::ParseDecimal<std::int32_t>(id); }

}  // namespace

namespace {

// The welcome text of a bot, decoded once (it is stored HTML-escaped, so that editing it
// twice does not escape it twice); no row is an empty text.
Result<std::string> Welcome(db::DB& db, std::int32_t bot) {
  // Rows are found by botid, the bot's own number, and not by the row id of the table.
  auto text = db.QueryText("SELECT welcome FROM bots WHERE botid = ?", {bot});
  if (!text) {
    // A bot has no row until a welcome is saved for it, so this is a normal state and not an
    // error.
    if (text.error().Is(ErrorKind::NoRows)) return std::string();
    return std::unexpected(text.error());
  }
  // Reverses the EscapeHTML that TgCreateApi applies before storing: "&lt;b&gt;" comes back as
  // "<b>".
  return sys::UnescapeHTML(*text);
}

}  // namespace

// The rows come from the workspace's list of bots in the telegram module; the database adds only
// the welcome text, with one query per bot.
Status TgTableApi(web::Web& w) {
  if (auto st = ws::Access(w.User, "telegram", ws::kAccessRead); !st)
    return w.JSONError(st.error());
  auto db = api::Database(w);
  if (!db) return w.JSONError(db.error());
  api::TableResp resp;
  resp.Title = w.Lng("tgbots");
  // The first column carries the bot number under the name the client takes row ids from.
  resp.Columns = {{.Title = "", .Name = "id", .Type = 1, .Width = 6, .Grid = true},
                  {.Title = w.Lng("tgname"), .Type = 1, .Width = 20, .Grid = true},
                  {.Title = w.Lng("tgwelcome"), .Type = 1, .Width = 40, .Grid = true},
                  {.Title = w.Lng("status"), .Type = 1, .Width = 14, .Grid = true}};
  for (const auto& bot : telegram::WSBots(w.WS->ID)) {
    auto welcome = Welcome(**db, bot->ID);
    // A welcome that can't be read costs only its own cell: the bot is still listed, with an empty
    // text.
    if (!welcome) w.LogError(welcome.error());
    std::string shown = welcome.value_or("");
    // The cut counts characters, and the byte sizes then tell whether anything was dropped. A text
    // of 128 characters is shown whole; one of 130 becomes its first 128 and "...".
    std::string_view cut = sys::CutRunes(shown, kWelcomeShown);
    if (cut.size() < shown.size()) shown = std::string(cut) + "...";
    resp.Values.push_back({std::to_string(bot->ID), bot->Name, std::move(shown),
                           w.Lng(bot->IsActive() ? "tgon" : "tgoff")});
  }
  resp.Count = static_cast<std::int64_t>(resp.Values.size());
  // All bots go on one page. With no bots Count is 0, but the page size stays at 1 so that it is
  // never zero.
  resp.PerPage = std::max<std::int64_t>(resp.Count, 1);
  resp.Page = 1;
  resp.Pages = 1;
  // Reading the list needs less access than changing it, so a failed write check only marks the
  // table read-only.
  resp.ReadOnly = !ws::Access(w.User, "telegram", ws::kAccessWrite);
  return w.JSON(json(resp));
}

Status TgFormApi(web::Web& w) {
  api::FormReq req;
  if (auto st = w.Bind(req); !st) return st;
  if (auto st = ws::Access(w.User, "telegram", ws::kAccessRead); !st)
    return w.JSONError(st.error());
  json ctrls = json::array();
  // The token is asked for only when a bot is added; TgCreateApi does not look at it for an
  // existing one.
  if (IsNew(req.ID)) {
    db::Ctrl token{.Type = "input",
                   .Title = w.Lng("securetoken"),
                   .Field = "token",
                   .Width = kTokenWidth,
                   .Size = kTokenSize,
                   .Req = true,
                   .Virtual = true};
    ctrls.push_back(token);
  }
  db::Ctrl welcome{.Type = "text",
                   .Title = w.Lng("tgwelcome"),
                   .Field = "welcome",
                   .Size = kWelcomeLines,
                   .Virtual = true};
  ctrls.push_back(welcome);
  std::string stored;
  if (!IsNew(req.ID)) {
    auto bot = BotNumber(req.ID);
    if (!bot) return w.JSONError(bot.error());
    auto db = api::Database(w);
    if (!db) return w.JSONError(db.error());
    auto text = Welcome(**db, *bot);
    if (!text) w.LogError(text.error());
    stored = text.value_or("");
  }
  // The token value is sent empty for every card, so a stored token is not shown here.
  json reply = {{"table", "tgbots"},
                {"ctrls", std::move(ctrls)},
                {"values", {{"id", req.ID}, {"token", ""}, {"welcome", stored}}}};
  if (!ws::Access(w.User, "telegram", ws::kAccessWrite)) reply["readonly"] = true;
  return w.JSON(reply);
}

// Saves both new and existing bots. A new one is first registered by its token, which yields its
// number; an existing one is named by its id. The welcome is then stored under that number in
// either case.
Status TgCreateApi(web::Web& w) {
  api::UpdateReq req;
  if (auto st = w.Bind(req); !st) return st;
  if (auto st = ws::Access(w.User, "telegram", ws::kAccessWrite); !st)
    return w.JSONError(st.error());
  const json& values = req.Values;
  std::int32_t bot = 0;
  if (IsNew(req.ID)) {
    std::string token;
    // A token that is not a JSON string counts as missing and ends in the "etoken" answer.
    if (auto it = values.find("token"); it != values.end() && it->is_string())
      token = std::string(core::TrimSpace(it->get<std::string>()));
    if (token.empty()) return w.JSONErrorLang("etoken");
    // The last argument is false for a customer bot; TgNotifyCreateApi passes true.
    auto added = telegram::AddBot(w.WS->ID, token, false);
    if (!added) {
      // The log gets the real cause, the client only the general "ebot" text.
      w.LogError(added.error());
      return w.JSONErrorLang("ebot");
    }
    bot = *added;
  } else {
    auto number = BotNumber(req.ID);
    if (!number) return w.JSONError(number.error());
    bot = *number;
  }
  // Without the key the stored welcome stays as it is. A value that is not a string is saved as an
  // empty text.
  if (auto it = values.find("welcome"); it != values.end()) {
    std::string text = it->is_string() ? it->get<std::string>() : std::string();
    // Telegram takes at most 4096 characters in a message: a longer welcome could never be sent.
    text = std::string(sys::CutRunes(text, kWelcomeMax));
    // The lambda gathers every database failure into one status. By now a new bot is already
    // registered, so a failure is logged and the request still succeeds.
    Status saved = [&]() -> Status {
      auto db = api::Database(w);
      if (!db) return std::unexpected(db.error());
      // Finds the row id that the update needs. No row is expected for a bot without a welcome and
      // leaves the id empty; other errors stop the save.
      auto row = (*db)->QueryText("SELECT id\tFROM bots WHERE botid = ?", {bot});
      if (!row && !row.error().Is(ErrorKind::NoRows)) return std::unexpected(row.error());
      // Escaping comes after the cut, so the limit counts the characters of the text itself: "<"
      // is one, though it is stored as "&lt;".
      auto done = db::Update(**db, "bots", row.value_or(""),
                             {{"botid", bot}, {"welcome", sys::EscapeHTML(text)}});
      if (!done) return std::unexpected(done.error());
      return {};
    }();
    if (!saved) w.LogError(core::Sprintf("create bot: %v", saved.error().Message()));
  }
  return w.JSON(json::object());
}

Status TgDeleteApi(web::Web& w) {
  api::DeleteReq req;
  if (auto st = w.Bind(req); !st) return st;
  if (auto st = ws::Access(w.User, "telegram", ws::kAccessWrite); !st)
    return w.JSONError(st.error());
  auto number = BotNumber(req.ID);
  if (!number) return w.JSONError(number.error());
  telegram::TokenPtr entry = telegram::Get(*number);
  // The bot must exist, belong to this workspace and not be the notification bot, which
  // TgNotifyDeleteApi removes.
  if (!entry || entry->WS != w.WS->ID || entry->Notify) {
    w.LogError(kErrDelete);
    return w.JSONError(kErrDelete);
  }
  // The bot goes first and its welcome row second: if this step fails, the row is kept. Once it is
  // done, a database failure is only logged, because the bot is already gone.
  if (auto st = telegram::Delete(*number); !st) return w.JSONError(st.error());
  auto db = api::Database(w);
  if (!db)
    w.LogError(db.error());
  else if (auto gone = (*db)->Exec("DELETE FROM bots WHERE botid = ?", {*number}); !gone)
    w.LogError(gone.error());
  return w.JSON(json::object());
}

}  // namespace velmora::admin
