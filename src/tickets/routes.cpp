// The operators' ticket routes below "tickets/" and the ticket lock.
#include <mutex>

#include "api/data.h"
#include "core/json.h"
#include "core/lang.h"
#include "tickets/detail.h"
#include "tickets/search.h"
#include "tickets/tickets.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::tickets {

namespace {

using json = nlohmann::ordered_json;

// Serialises every change of the ticket lock in the process, so that of two operators taking
// the same free ticket at once exactly one gets it.
std::mutex lock_mutex;

// The largest page of the ticket list: a page is held in memory whole.
constexpr std::int64_t kMaxPerPage = 1000;

// The ticket number of a request: a text, or a whole number the client sent as such.
void OptID(const json& j, std::string& out) {
  json id;
  core::ReadKey(j, "id", id);
  if (id.is_number_integer()) {
    out = id.dump();
  } else if (!id.is_null()) {
    out = id.get<std::string>();
  }
}

struct TicketsListReq {
  std::int64_t State = 0;
  std::int64_t Page = 0;
  std::int64_t PerPage = 0;
};
void from_json(const json& j, TicketsListReq& r) {
  core::ReadKey(j, "state", r.State);
  core::ReadKey(j, "page", r.Page);
  core::ReadKey(j, "perpage", r.PerPage);
}

struct LockTicketReq {
  std::string ID;
  bool Lock = false;
};
void from_json(const json& j, LockTicketReq& r) {
  OptID(j, r.ID);
  core::ReadKey(j, "lock", r.Lock);
}

struct CloseReq {
  std::string ID;
  bool Close = false;
};
void from_json(const json& j, CloseReq& r) {
  OptID(j, r.ID);
  core::ReadKey(j, "close", r.Close);
}

// The reply of a route that answers with the ticket, carrying a notice when one is given.
Status ReplyTicket(web::Web& w, std::string_view id, std::string message = {}) {
  TicketResp ticket;
  if (auto got = GetTicket(w, id, ticket); !got) return w.JSONError(got.error());
  ticket.Envelope.Message = std::move(message);
  return w.JSON(ticket);
}

}  // namespace

void from_json(const json& j, TicketReq& r) {
  OptID(j, r.ID);
  core::ReadKey(j, "key", r.Key);
}

void from_json(const json& j, AnswerReq& r) {
  OptID(j, r.ID);
  core::ReadKey(j, "key", r.Key);
  core::ReadKey(j, "value", r.Value);
  core::ReadKey(j, "count", r.Count);
}

Result<std::string> lock(db::DB& db, std::int64_t user, std::string_view id, bool take) {
  if (id.empty() && !take) {
    std::lock_guard guard(lock_mutex);
    auto released =
        db.Exec("UPDATE tickets SET lockid = 0 WHERE state < ? AND lockid=?", {kStateClosed, user});
    if (!released) return std::unexpected(released.error());
    return std::string();
  }
  auto ticket = TicketNumber(id);
  if (!ticket) return std::unexpected(ticket.error());
  std::lock_guard guard(lock_mutex);
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  if (auto released = tx->Exec("UPDATE tickets SET lockid = 0 WHERE state < ? AND lockid=?",
                               {kStateClosed, user});
      !released) {
    return std::unexpected(released.error());
  }
  // A ticket that does not exist changes nothing: the release above is rolled back.
  auto holder = detail::TicketInt(*tx, "SELECT lockid FROM tickets WHERE id=?", *ticket);
  if (!holder) return std::unexpected(holder.error());
  std::string message;
  if (*holder > 0) {
    message = core::DefaultLang().Get("islockticket");
  } else if (take) {
    db::UpdateOptions opts;
    opts.Tx = &*tx;
    auto taken = db::Update(db, "tickets", std::to_string(*ticket), {{"lockid", user}}, opts);
    if (!taken) return std::unexpected(taken.error());
  }
  if (auto committed = tx->Commit(); !committed) return std::unexpected(committed.error());
  return message;
}

Status ListApi(web::Web& w) {
  TicketsListReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  if (req.PerPage < 0 || req.PerPage > kMaxPerPage)
    return w.JSONError(core::Sprintf("perpage must be from 0 to %d", kMaxPerPage));
  api::TableReq table;
  table.Table = "tickets";
  table.Sort = "last";
  table.SortDesc = "desc";
  table.Page = req.Page;
  table.PerPage = req.PerPage;
  table.Filter.push_back(
      {.Column = "state", .Type = db::FilterEqual, .Value = std::to_string(req.State)});
  auto list = api::TableSelect(w, table);
  if (!list) return w.JSONError(list.error());
  api::RememberView(w, table.Table, *list);
  return w.JSON(*list);
}

Status TicketApi(web::Web& w) {
  TicketReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  if (auto st = ws::Access(w.User, "tickets", ws::kAccessRead); !st) return w.JSONError(st.error());
  return ReplyTicket(w, req.ID);
}

Status AnswerApi(web::Web& w) {
  AnswerReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  if (auto st = ws::Access(w.User, "tickets", ws::kAccessWrite); !st)
    return w.JSONError(st.error());
  auto ticket = TicketNumber(req.ID);
  if (!ticket) return w.JSONError(ticket.error());
  auto db = detail::Database(w);
  if (!db) return w.JSONError(db.error());

  // The checks before anything is read from the body; the transaction makes them again.
  auto holder = detail::TicketInt(**db, "SELECT lockid FROM tickets WHERE id=?", *ticket);
  if (!holder) return w.JSONError(holder.error());
  auto stored = detail::TicketInt(**db, "SELECT count(id) FROM topics WHERE ticket=?", *ticket);
  if (!stored) return w.JSONError(stored.error());
  const std::int32_t user = w.User->ID;
  Refusal refusal = Refusal::None;
  // An answer stored but not delivered to a Telegram customer comes back with the ticket, so
  // the operator sees it stored, and the reason as the notice.
  std::string undelivered;
  if (*holder >= 1 && *holder != user) {
    refusal = Refusal::Locked;
  } else if (req.Count < *stored) {
    refusal = Refusal::Changed;
  } else {
    NewTopicReq topic{.ID = std::to_string(*ticket), .Text = req.Value, .UserID = user};
    if (w.Req.Header("Content-Type").find("multipart/form-data") != std::string_view::npos) {
      auto files = api::UploadFiles(w);
      if (!files) return w.JSONError(files.error());
      if (auto it = files->find("attach"); it != files->end()) topic.Files = std::move(it->second);
    }
    auto answered = AnswerTopic(w, topic, req.Count, true, &undelivered);
    if (!answered) return w.JSONError(answered.error());
    refusal = *answered;
  }
  std::string message = std::move(undelivered);
  if (refusal == Refusal::Locked) message = w.Lng("islockticket");
  if (refusal == Refusal::Changed) message = w.Lng("updticket");
  return ReplyTicket(w, std::to_string(*ticket), std::move(message));
}

Status LockApi(web::Web& w) {
  LockTicketReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  if (auto st = ws::Access(w.User, "tickets", ws::kAccessWrite); !st)
    return w.JSONError(st.error());
  auto db = detail::Database(w);
  if (!db) return w.JSONError(db.error());
  auto message = tickets::lock(**db, w.User->ID, req.ID, req.Lock);
  if (!message) return w.JSONError(message.error());
  return ReplyTicket(w, req.ID, std::move(*message));
}

Status CloseApi(web::Web& w) {
  CloseReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  if (auto st = ws::Access(w.User, "tickets", ws::kAccessWrite); !st)
    return w.JSONError(st.error());
  auto ticket = TicketNumber(req.ID);
  if (!ticket) return w.JSONError(ticket.error());
  auto db = detail::Database(w);
  if (!db) return w.JSONError(db.error());
  auto state = detail::TicketInt(**db, "SELECT state FROM tickets WHERE id=?", *ticket);
  if (!state) return w.JSONError(state.error());
  NewTopicReq topic{.ID = std::to_string(*ticket), .UserID = w.User->ID, .StateOnly = true};
  if (req.Close && *state != kStateClosed) {
    topic.Text = w.Lng("tikclose");
    topic.State = kStateClosed;
  } else if (!req.Close && *state == kStateClosed) {
    topic.Text = w.Lng("tikopen");
    topic.State = kStateAnswered;
  }
  if (!topic.Text.empty()) {
    if (auto changed = NewTopic(w, topic); !changed) return w.JSONError(changed.error());
  }
  return ReplyTicket(w, topic.ID);
}

Status CheckApi(web::Web& w) {
  // Memory only: the counters are whatever the last reading of the ticket left.
  TicketReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  if (auto st = ws::Access(w.User, "tickets", ws::kAccessRead); !st) return w.JSONError(st.error());
  auto ticket = TicketNumber(req.ID);
  if (!ticket) return w.JSONError(ticket.error());
  ws::NfyItem item = w.WS->Notify.Get(*ticket);
  if (item.Counter <= 0) item = {};
  return w.JSON({{"counter", item.Counter}, {"user", item.User}});
}

Status Mod::Init(web::WebHandler& router) {
  router.Handlers(
      {
          {"list", ListApi},
          {"ticket", TicketApi},
          {"answer", AnswerApi},
          {"lock", LockApi},
          {"close", CloseApi},
          {"search", SearchApi},
      },
      "tickets", {web::Post, web::Auth, web::Json});
  // The session check may load the user from the database on a cache miss, so the polling
  // route stays on the worker pool like the others; it writes no access line.
  router.Handler("tickets/check", CheckApi, {web::Post, web::Auth, web::Json, web::LogOff});
  // The public form's submission: open to anyone, limited per client address.
  router.Handler("tickets/post", PostApi, {web::Post});
  // The Telegram webhooks: customer bots and the operators' notification bot.
  router.Prefix("tg", TelegramHook, {web::Post, web::Json});
  router.Prefix("tgcmd", CmdTelegramHook, {web::Post, web::Json});
  return {};
}

}  // namespace velmora::tickets
