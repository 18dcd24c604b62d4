// The customer's routes below "pub/": reading and answering a ticket, polling it, and the list
// of the customer's open tickets.
#include <ctime>
#include <map>

#include "api/data.h"
#include "core/format.h"
#include "core/json.h"
#include "core/lang.h"
#include "crypto/crypto.h"
#include "form/form.h"
#include "sys/idkey.h"
#include "tickets/postlimit.h"
#include "tickets/tickets.h"
#include "ws/ws.h"

namespace velmora::form {

namespace {

using json = nlohmann::ordered_json;
using tickets::AnswerReq;
using tickets::TicketReq;

// The first placeholder is the state limit and the ticket numbers follow, so the arguments must be
// bound in that order. Although this is a LEFT JOIN, a topic without its ticket drops out, because
// NULL < ? is not true. Rows are read by position: 0 id, 1 rand, 2 title, 3 last.
constexpr std::string_view kHistoryQuery =
    "SELECT j.id, j.rand, j.title, j.last as time FROM topics as t LEFT JOIN tickets as j ON\n\t "
    "t.ticket = j.id WHERE j.state < ? AND t.ticket IN (";
// A ticket has a row for each of its topics; the grouping folds them into one.
constexpr std::string_view kHistoryTail = ") GROUP BY t.ticket ORDER BY t.id";

struct HistoryReq {
  std::vector<std::string> History;
};
void from_json(const json& j, HistoryReq& r) { core::ReadKey(j, "history", r.History); }

// Query fills ID, Title, Rand and Time; Link and Date are set only for rows whose key half
// matched.
struct HistoryTicket {
  std::int64_t ID = 0;
  std::string Title;
  std::string Link;
  std::string Date;
  std::string Rand;
  std::int64_t Time = 0;
};

// Unix seconds as local "DD.MM.YYYY HH:MM".
std::string ShortTime(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // localtime_r fails when the year does not fit into tm; the date is then left empty.
  if (!localtime_r(&t, &tm)) return "";
  char buf[32];
  // "31.12.2024 23:59" takes 16 characters, well within the buffer. strftime returns 0 if the text
  // does not fit, which would also give an empty string.
  std::size_t len = std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M", &tm);
  return std::string(buf, len);
}

// The ticket as the customer sees it: read, its files keyed, and sent with the notice.
Status ReplyTicket(web::Web& w, std::string_view id, std::string message = {}) {
  tickets::TicketResp ticket;
  // No access check is made here: callers must have passed pubTicketAccess for this id first.
  if (auto got = tickets::GetTicket(w, id, ticket); !got) return w.JSONError(got.error());
  SetFileKeys(w, ticket);
  ticket.LockMe = false;
  ticket.Envelope.Message = std::move(message);
  return w.JSON(ticket);
}

}  // namespace

Status PubTicketApi(web::Web& w) {
  TicketReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  if (auto st = pubTicketAccess(w, req.ID, req.Key); !st) return w.JSONError(st.error());
  return ReplyTicket(w, req.ID);
}

Status PubAnswerApi(web::Web& w) {
  AnswerReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  if (auto st = pubTicketAccess(w, req.ID, req.Key); !st) return w.JSONError(st.error());
  // The slot is taken after the access check, so requests with a wrong key never reach the limit
  // of the address. Keep is called only once the message is stored; on the other paths the slot
  // goes out of scope without it.
  tickets::PostSlot slot(w.RealIP);
  if (!slot.Admitted()) return w.JSONErrorLang("postlimit");
  auto number = tickets::TicketNumber(req.ID);
  if (!number) return w.JSONError(number.error());
  const std::string id = std::to_string(*number);
  // Tested before the upload is read, so files without a text are refused too.
  if (req.Value.empty()) return w.JSONError(tickets::kErrEmptyTopic);

  tickets::NewTopicReq topic{.ID = id, .Text = req.Value, .UserID = 0};
  // Only a multipart body can carry files, and of its file fields only "attach" is used.
  if (w.Req.Header("Content-Type").find("multipart/form-data") != std::string_view::npos) {
    auto files = api::UploadFiles(w);
    if (!files) return w.JSONError(files.error());
    if (auto it = files->find("attach"); it != files->end()) topic.Files = std::move(it->second);
  }
  // The history check is made inside the transaction that stores the message.
  auto stored = tickets::AnswerTopic(w, topic, req.Count, false);
  // Two outcomes are kept apart: an error ends the request, while a refusal still sends the
  // current ticket, with a notice, so the customer sees what changed.
  if (!stored) return w.JSONError(stored.error());
  std::string message;
  if (*stored == tickets::Refusal::None) {
    slot.Keep();
  } else {
    message = w.Lng("updticket");
  }
  return ReplyTicket(w, id, std::move(message));
}

// Runs on the I/O thread (see Mod::Init), so nothing here may block: the counters come from
// Notify, without the database or pubTicketAccess.
Status PubCheckApi(web::Web& w) {
  TicketReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  auto number = tickets::TicketNumber(req.ID);
  if (!number) return w.JSONError(number.error());
  if (!w.WS) return w.JSONError(ErrNotFound());
  ws::NfyItem item = w.WS->Notify.Get(*number);
  // The key is compared only when there is a counter to report; otherwise the reply is zeros
  // whatever key was sent.
  if (item.Counter > 0) {
    if (!crypto::ConstantTimeEqual(item.Key, req.Key)) return w.JSONError("incorrect notify key");
    return w.JSON({{"counter", item.Counter}, {"user", item.User}});
  }
  return w.JSON({{"counter", 0}, {"user", 0}});
}

Status PubHistoryApi(web::Web& w) {
  HistoryReq req;
  if (auto st = w.Bind(req); !st) return w.JSONError(st.error());
  if (req.History.size() > kMaxHistory)
    return w.JSONError(core::Sprintf("too many ticket keys: at most %d", kMaxHistory));
  // Both fields stay null, not empty lists, unless at least one ticket is listed.
  json reply = {{"tickets", nullptr}, {"history", nullptr}};
  // Every key is read before any SQL is made; one that names nothing is simply left out.
  std::multimap<std::int64_t, std::string> keys;
  for (const std::string& text : req.History)
    if (auto key = ReadTicketKey(text)) keys.emplace(key->ID, std::move(key->Rand));
  if (keys.empty()) return w.JSON(reply);

  if (!w.WS) return w.JSONError(ErrNotFound());
  auto db = w.WS->GetDB();
  if (!db) return w.JSONError(db.error());
  std::string sql(kHistoryQuery);
  db::Args args{tickets::kStateClosed};
  // upper_bound jumps over further keys with the same number, so each number is bound once: keys
  // for 5, 5 and 9 give "?,?" with 5 and 9.
  for (auto it = keys.begin(); it != keys.end(); it = keys.upper_bound(it->first)) {
    // args already holds the state, so a size of 1 means no number has been added and no comma is
    // due.
    if (args.size() > 1) sql += ",";
    sql += "?";
    args.emplace_back(it->first);
  }
  sql += kHistoryTail;

  std::vector<HistoryTicket> rows;
  {
    auto found = (*db)->Query(sql, args);
    if (!found) return w.JSONError(found.error());
    for (;;) {
      auto next = found->Next();
      if (!next) return w.JSONError(next.error());
      if (!*next) break;
      rows.push_back({.ID = found->Int(0),
                      .Title = found->Text(2),
                      .Rand = found->Text(1),
                      .Time = found->Int(3)});
    }
  }
  json listed = json::array();
  json history = json::array();
  for (HistoryTicket& row : rows) {
    // One number may have been sent with several key halves, which is why keys is a multimap; a
    // single matching half is enough. The query selects by number alone, so this comparison is
    // what grants access to the row.
    auto [from, to] = keys.equal_range(row.ID);
    bool known = false;
    for (auto it = from; it != to && !known; ++it)
      known = !row.Rand.empty() && crypto::ConstantTimeEqual(it->second, row.Rand);
    if (!known) continue;
    std::string key = sys::SetIDHash(static_cast<std::uint64_t>(row.ID), row.Rand);
    row.Link = tickets::TicketLink(w, key);
    row.Date = ShortTime(row.Time);
    listed.push_back({{"title", row.Title}, {"link", row.Link}, {"date", row.Date}});
    // The returned history holds only keys that matched a ticket still listed, so closed, unknown
    // and mismatched ones fall out of it. The key is moved last, after the link has used it.
    history.push_back(std::move(key));
  }
  if (!listed.empty()) {
    reply["tickets"] = std::move(listed);
    reply["history"] = std::move(history);
  }
  return w.JSON(reply);
}

}  // namespace velmora::form
