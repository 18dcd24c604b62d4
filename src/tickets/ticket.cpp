// Writing tickets and messages: NewTicket, NewTopic and the answer checks, each in one
// transaction, and what is told to Telegram after the commit.
#include <algorithm>
#include <cctype>
#include <optional>

#include "core/app.h"
#include "core/lang.h"
#include "db/base.h"
#include "sys/idkey.h"
#include "sys/text.h"
#include "telegram/notify.h"
#include "telegram/outbox.h"
#include "telegram/telegram.h"
#include "tickets/detail.h"
#include "tickets/tickets.h"
#include "ws/ws.h"

namespace velmora::tickets {

using detail::Database;
using detail::NotFoundTicket;
using detail::TicketInt;

namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kOpenTicketQuery =
    "SELECT id FROM tickets WHERE (state = ? OR state= ?) AND chatid = ? AND botid = ? ORDER BY "
    "last DESC";
constexpr std::string_view kLastOperatorQuery =
    "SELECT userid FROM topics\n\t\t\tWHERE ticket=? AND userid != 0 ORDER BY id DESC LIMIT 1";
constexpr std::string_view kAnswersQuery =
    "SELECT COUNT(id) FROM topics WHERE ticket=? AND userid != 0";
constexpr std::string_view kUserNameQuery = "SELECT name FROM users WHERE id = ?";

// The answer checks made again inside the transaction that stores the answer: the ticket row is
// touched only when they hold, so a lock or a message that came a moment earlier wins.
constexpr std::string_view kGuardedTouch =
    "UPDATE tickets SET lockid = 0 WHERE id = ? AND (? = 0 OR lockid < 1 OR lockid = ?) AND "
    "(SELECT count(id) FROM topics WHERE ticket = ?) <= ?";

// The channel the program runs with: answers go to the customer's chat through the ticket's
// bot, and the team is told through the workspace's notification bot, in the background.
class TelegramChannel : public Channel {
 public:
  bool CustomerBot(web::Web& w, int bot) override { return Client(w, bot) != nullptr; }
  Status SendAnswer(web::Web& w, int bot, std::int64_t chat, std::string_view text,
                    const std::vector<db::FileUpload>& files) override {
    auto client = Client(w, bot);
    if (!client) return Fail(w.Lng("tgnotrunning"));
    if (auto sent = client->SendText(chat, text); !sent) {
      w.LogError(core::Sprintf("send tg: %s", sent.error().Message()));
      return Fail(core::Sprintf(w.Lng("tgnotsent"), sent.error().Message()));
    }
    for (const db::FileUpload& file : files) {
      if (auto sent = client->SendDocument(chat, file); !sent) {
        w.LogError(core::Sprintf("send tg file: %s", sent.error().Message()));
        return Fail(core::Sprintf(w.Lng("tgnotsent"), sent.error().Message()));
      }
    }
    return {};
  }
  bool TeamBot(web::Web& w) override {
    if (!w.WS) return false;
    auto bot = telegram::WSNotify(w.WS->ID);
    return bot && bot->IsActive();
  }
  void NotifyTeam(web::Web& w, std::string_view ticket, std::string_view text, std::int64_t only,
                  std::int64_t except) override {
    if (!w.WS) return;
    const std::int32_t ws_id = w.WS->ID;
    // The notices of one ticket go out in order; those of different tickets side by side.
    std::string key = "team-" + std::to_string(ws_id) + "-" + std::string(ticket);
    bool queued = telegram::Queue(key, [ws_id, text = std::string(text), only, except] {
      ws::WS* ws = ws::GetByID(ws_id);
      if (!ws) return;
      if (only > 0)
        telegram::Only(*ws, text, {only});
      else if (except > 0)
        telegram::Except(*ws, text, {except});
      else
        telegram::TelegramUsers(*ws, text);
    });
    if (!queued) w.LogError(core::Sprintf("telegram queue full, not sent: %s", text));
  }

 private:
  // The running client of the workspace's customer bot with the number; a number that now
  // belongs to another workspace's bot, or to a notification bot, has none.
  static std::shared_ptr<telegram::Bot> Client(web::Web& w, int bot) {
    telegram::TokenPtr entry = telegram::Get(bot);
    if (!entry || entry->Notify || !w.WS || entry->WS != w.WS->ID) return nullptr;
    return entry->Bot();
  }
};

TelegramChannel default_channel;
Channel* channel = &default_channel;

struct Guard {
  std::int64_t seen = 0;
  bool check_lock = false;
  // Where a failed delivery to Telegram is told instead of failing the call.
  std::string* undelivered = nullptr;
};

// Which answer check failed, read inside the transaction after the guarded touch changed
// nothing.
Result<Refusal> WhyRefused(db::Tx& tx, std::int64_t ticket, int user, const Guard& guard) {
  auto holder = TicketInt(tx, "SELECT lockid FROM tickets WHERE id=?", ticket);
  if (!holder) return std::unexpected(holder.error());
  if (guard.check_lock && *holder >= 1 && *holder != user) return Refusal::Locked;
  return Refusal::Changed;
}

// The team notification a stored message makes, if any: who is told what.
struct TeamNotice {
  std::string text;
  std::int64_t only = 0;
  std::int64_t except = 0;
};

// Decides the team notification of a message inside the transaction that stores it, after the
// message's insert: the writer reads the ticket's rows from its warm cache, where a reader after
// the commit would start a read of its own, and concurrent first answers cannot both count one.
std::optional<TeamNotice> TeamNoticeOf(web::Web& w, db::Querier& tx, std::string_view id,
                                       int user) {
  if (!channel->TeamBot(w)) return std::nullopt;
  if (user < 1) {
    auto last = tx.QueryInt(kLastOperatorQuery, {id});
    if (!last) {
      if (!last.error().Is(ErrorKind::NoRows)) w.LogError(last.error());
      return std::nullopt;
    }
    return TeamNotice{core::Sprintf("Пришло сообщение в тикет #%s", id), *last, 0};
  }
  auto answers = tx.QueryInt(kAnswersQuery, {id});
  if (!answers) {
    if (!answers.error().Is(ErrorKind::NoRows)) w.LogError(answers.error());
    return std::nullopt;
  }
  if (*answers != 1) return std::nullopt;
  auto name = tx.QueryText(kUserNameQuery, {user});
  if (!name) {
    if (!name.error().Is(ErrorKind::NoRows)) w.LogError(name.error());
    return std::nullopt;
  }
  return TeamNotice{core::Sprintf("%s ответил(а) на #%s", *name, id), 0, user};
}

// Delivery of an operator's answer to the customer's chat, then the team notification.
Status AfterTopic(web::Web& w, const NewTopicReq& req, const std::optional<TeamNotice>& notice) {
  if (IsLocalHost() || req.StateOnly) return {};
  if (req.UserID > 0) {
    // An answer to a Telegram ticket that cannot reach the chat is stored all the same, and
    // the operator is told that the customer did not get it.
    TicketBot bot;
    if (IsTicketBot(w, req.ID, bot) && bot.BotID > 0) {
      if (!channel->CustomerBot(w, bot.BotID)) {
        w.LogError(core::Sprintf("send tg: bot %d is not running", bot.BotID));
        return Fail(w.Lng("tgnotrunning"));
      }
      if (auto sent = channel->SendAnswer(w, bot.BotID, bot.ChatID, req.Text, req.Files); !sent)
        return sent;
    }
  }
  if (notice) channel->NotifyTeam(w, req.ID, notice->text, notice->only, notice->except);
  return {};
}

// A topic written inside the open transaction `tx`, then committed (shared with writers that
// wait), then delivered and told: the guarded touch when a guard is given, the ticket's state
// and the message. Any failure before the commit leaves `tx` to be rolled back whole by its
// owner, so the updates in it need no savepoints of their own.
Result<Refusal> FinishTopic(web::Web& w, db::DB& db, db::Tx& tx, std::int64_t ticket,
                            const NewTopicReq& req, const Guard* guard) {
  if (guard) {
    auto touched = tx.Exec(kGuardedTouch,
                           {ticket, guard->check_lock ? 1 : 0, req.UserID, ticket, guard->seen});
    if (!touched) return std::unexpected(touched.error());
    if (touched->Changes == 0) return WhyRefused(tx, ticket, req.UserID, *guard);
  }

  json ticket_values;
  if (req.StateOnly) {
    ticket_values = {{"state", req.State}};
  } else {
    ticket_values = {{"last", 0}, {"userid", req.UserID}, {"lockid", 0}};
    // A state named in the update has its index entries written again even when it stays, a
    // page of the log for every message: it is named only when it changes.
    const int state = req.UserID != 0 ? kStateAnswered : kStateWaiting;
    auto current = tx.QueryInt("SELECT state FROM tickets WHERE id=?", {ticket});
    if (!current || *current != state) ticket_values["state"] = state;
  }
  db::UpdateOptions opts;
  opts.Tx = &tx;
  opts.Savepoint = false;
  const std::string id = std::to_string(ticket);
  if (auto updated = db::Update(db, "tickets", id, ticket_values, opts); !updated) {
    if (updated.error().Is(ErrorKind::NoRows)) return std::unexpected(NotFoundTicket(req.ID));
    return std::unexpected(updated.error());
  }

  json topic = {
      {"ticket", ticket}, {"text", EscapeHTML(req.Text)}, {"time", 0}, {"userid", req.UserID}};
  if (!req.Files.empty()) opts.Files["files"] = req.Files;
  if (auto inserted = db::Update(db, "topics", "", topic, opts); !inserted)
    return std::unexpected(inserted.error());
  std::optional<TeamNotice> notice;
  if (!IsLocalHost() && !req.StateOnly) notice = TeamNoticeOf(w, tx, id, req.UserID);
  if (auto committed = tx.CommitShared(); !committed) return std::unexpected(committed.error());

  NewTopicReq stored = req;
  stored.ID = id;
  if (auto after = AfterTopic(w, stored, notice); !after) {
    if (!guard || !guard->undelivered) return std::unexpected(after.error());
    *guard->undelivered = after.error().Message();
  }
  return Refusal::None;
}

// The number of the ticket a topic goes to, once the topic is known to have a text.
Result<std::int64_t> TopicTicket(const NewTopicReq& req) {
  if (req.Text.empty()) return Fail(std::string(kErrEmptyTopic));
  return TicketNumber(req.ID);
}

// NewTopic with the answer checks when a guard is given.
Result<Refusal> StoreTopic(web::Web& w, const NewTopicReq& req, const Guard* guard) {
  auto ticket = TopicTicket(req);
  if (!ticket) return std::unexpected(ticket.error());
  auto db = Database(w);
  if (!db) return std::unexpected(db.error());
  auto tx = (*db)->Begin();
  if (!tx) return std::unexpected(tx.error());
  return FinishTopic(w, **db, *tx, *ticket, req, guard);
}

// The declared size of a ticket title, in characters.
std::size_t TitleSize() {
  const db::Table* tickets = db::GetBase().Schema("tickets");
  const db::Field* title = tickets ? tickets->GetField("title") : nullptr;
  return title && title->Size > 0 ? static_cast<std::size_t>(title->Size) : 128;
}

}  // namespace

namespace detail {

Error NotFoundTicket(std::string_view id) {
  return Error(core::GetPars("notfoundrow", id), ErrorKind::NoRows);
}

Result<std::int64_t> TicketInt(db::Querier& q, std::string_view sql, std::int64_t ticket) {
  auto n = q.QueryInt(sql, {ticket});
  if (!n && n.error().Is(ErrorKind::NoRows))
    return std::unexpected(NotFoundTicket(std::to_string(ticket)));
  return n;
}

}  // namespace detail

std::string EscapeHTMLWithin(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // One character: its lead byte and the continuation bytes after it.
    std::size_t end = i + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    std::string piece = EscapeHTML(text.substr(i, end - i));
    // An entity is plain ASCII, one character a byte; anything else is a single character.
    std::size_t width = piece.size() == end - i ? 1 : piece.size();
    if (chars + width > max_chars) break;
    chars += width;
    out += piece;
    i = end;
  }
  return out;
}

Result<std::int64_t> TicketNumber(std::string_view text) {
  bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
  if (!digits) return Failf("parsing \"%s\": invalid syntax", text);
  auto n = sys::ParseDecimal<std::int64_t>(text);
  if (!n) return std::unexpected(n.error());
  if (*n < 1) return std::unexpected(NotFoundTicket(text));
  return *n;
}

bool IsLocalHost() { return core::Cfg().host.starts_with("localhost"); }

void SetChannel(Channel* c) { channel = c ? c : &default_channel; }

Status NewTicket(web::Web& w, NewTicketReq& req) {
  auto db = Database(w);
  if (!db) return std::unexpected(db.error());
  req.Hash.clear();

  auto tx = (*db)->Begin();
  if (!tx) return std::unexpected(tx.error());
  // A customer writing again to the same bot continues the open ticket of that chat. Looked up
  // inside the transaction, so two messages of one chat arriving together cannot both open a
  // ticket.
  if (req.ChatID != 0) {
    auto open =
        tx->QueryText(kOpenTicketQuery, {kStateWaiting, kStateAnswered, req.ChatID, req.BotID});
    if (!open && !open.error().Is(ErrorKind::NoRows)) w.LogError(open.error());
    if (open && !open->empty() && *open != "0") {
      NewTopicReq topic{.ID = *open, .Text = req.Text, .UserID = 0, .Files = req.Files};
      auto ticket = TopicTicket(topic);
      if (!ticket) return std::unexpected(ticket.error());
      if (auto stored = FinishTopic(w, **db, *tx, *ticket, topic, nullptr); !stored)
        return std::unexpected(stored.error());
      return {};
    }
  }
  std::string rand = sys::RandStr(12);
  json ticket = {{"last", 0},
                 {"title", EscapeHTMLWithin(req.Title, TitleSize())},
                 {"state", kStateWaiting},
                 {"username", req.Username},
                 {"email", req.Email},
                 {"chatid", req.ChatID},
                 {"source", req.Source},
                 {"botid", req.BotID},
                 {"rand", rand},
                 {"userid", 0}};
  db::UpdateOptions opts;
  opts.Tx = &*tx;
  // Any failure below returns and so rolls the whole transaction back.
  opts.Savepoint = false;
  auto id = db::Update(**db, "tickets", "", ticket, opts);
  if (!id) return std::unexpected(id.error());
  auto number = sys::ParseDecimal<std::int64_t>(*id);
  if (!number) return std::unexpected(number.error());
  std::string hash = sys::SetIDHash(static_cast<std::uint64_t>(*number), rand);

  json topic = {{"ticket", *number}, {"text", EscapeHTML(req.Text)}, {"time", 0}, {"userid", 0}};
  if (!req.Files.empty()) opts.Files["files"] = req.Files;
  if (auto inserted = db::Update(**db, "topics", "", topic, opts); !inserted)
    return std::unexpected(inserted.error());
  if (auto committed = tx->CommitShared(); !committed) return std::unexpected(committed.error());
  req.Hash = std::move(hash);

  if (!IsLocalHost() && channel->TeamBot(w))
    channel->NotifyTeam(w, *id, core::Sprintf("Новый тикет #%s (%s)", *id, req.Source), 0, 0);
  return {};
}

Status NewTopic(web::Web& w, const NewTopicReq& req) {
  auto stored = StoreTopic(w, req, nullptr);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

Result<Refusal> AnswerTopic(web::Web& w, const NewTopicReq& req, std::int64_t seen, bool check_lock,
                            std::string* undelivered) {
  Guard guard{seen, check_lock, undelivered};
  return StoreTopic(w, req, &guard);
}

bool IsTicketBot(web::Web& w, std::string_view id, TicketBot& out) {
  auto db = Database(w);
  if (!db) {
    w.LogError(db.error());
    return false;
  }
  auto rows = (*db)->Query("SELECT chatid, botid FROM tickets WHERE id=?", {id});
  if (!rows) {
    w.LogError(rows.error());
    return false;
  }
  auto next = rows->Next();
  if (!next) {
    w.LogError(next.error());
    return false;
  }
  if (*next) {
    out.ChatID = rows->Int(0);
    out.BotID = static_cast<int>(rows->Int(1));
  }
  return true;
}

}  // namespace velmora::tickets
