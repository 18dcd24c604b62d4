// Reading a ticket for display: its messages as HTML, their files, and the polling counters.
#include <ctime>

#include "core/lang.h"
#include "core/platform.h"
#include "sys/mdescape.h"
#include "sys/text.h"
#include "tickets/detail.h"
#include "tickets/markdown.h"
#include "tickets/render_cache.h"
#include "tickets/tickets.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::tickets {

namespace {

using json = nlohmann::ordered_json;

// The LEFT JOIN keeps a ticket whose lockid matches no user, with an empty name instead of NULL,
// so no row means that the ticket itself does not exist. GetTicket reads the columns by position:
// a change of their order must be made there too.
constexpr std::string_view kTicketQuery =
    "SELECT t.id, title, rand, username, state, IFNULL(u.name, '') as locked, lockid FROM "
    "tickets as t \n\tLEFT JOIN users as u ON u.id = t.lockid\n\tWHERE t.id=?";
// The order by id matters beyond display: GetTicket takes the last row as the newest message when
// it sets the polling counters.
constexpr std::string_view kTopicsQuery =
    "SELECT t.id, text, (select count(*) from storage as s where s.tbl='topics' AND "
    "s.col='files'\n\tAND s.iditem=t.id) as attached, userid, IFNULL(u.name, '') as user, time "
    "FROM topics as t LEFT JOIN users as u ON u.id = t.userid\n\t\tWHERE ticket=? ORDER BY t.id";

// Rendering is most of the cost of reading a ticket, and a message is read far more often than
// it is written: the HTML is kept for the next reading.
std::string CachedMessageHTML(std::int32_t ws, std::string_view stored) {
  // StoredTextHTML runs only when the cache has no entry for this workspace and text, or the text
  // is over the cache's size limit.
  return Rendered().Get(ws, stored, StoredTextHTML);
}

}  // namespace

void to_json(json& j, const TopicData& t) {
  j = json::object();
  j["id"] = t.ID;
  j["text"] = t.Text;
  j["time"] = t.Time;
  j["user"] = t.User;
  j["isanswer"] = t.IsAnswer;
  if (!t.Files.empty()) j["files"] = t.Files;
}

void to_json(json& j, const TicketResp& t) {
  // This assignment replaces the whole object, so it has to come before the keys below.
  j = t.Envelope;
  j["id"] = t.ID;
  j["open"] = t.IsOpen;
  j["title"] = t.Title;
  j["username"] = t.Username;
  j["locked"] = t.Locked;
  j["lockid"] = t.Lockid;
  j["lockme"] = t.LockMe;
  j["topics"] = t.Topics;
}

// Reads the header and the messages raw, then converts them in place to their display form, and
// last updates the counters that CheckApi answers from. An error return can leave out partly
// filled.
Status GetTicket(web::Web& w, std::string_view id, TicketResp& out) {
  auto number = TicketNumber(id);
  if (!number) return std::unexpected(number.error());
  auto db = detail::Database(w);
  if (!db) return std::unexpected(db.error());

  {
    auto rows = (*db)->Query(kTicketQuery, {*number});
    if (!rows) return std::unexpected(rows.error());
    auto next = rows->Next();
    // Next fails in two ways: an error means that the read broke, while a false value means only
    // that there are no more rows.
    if (!next) return std::unexpected(next.error());
    if (!*next) return std::unexpected(detail::NotFoundTicket(id));
    out.ID = rows->Int(0);
    out.Title = rows->Text(1);
    out.Rand = rows->Text(2);
    out.Username = rows->Text(3);
    out.State = static_cast<int>(rows->Int(4));
    out.Locked = rows->Text(5);
    out.Lockid = rows->Int(6);
  }
  // A response object used again would otherwise keep its earlier messages.
  out.Topics.clear();
  {
    auto rows = (*db)->Query(kTopicsQuery, {*number});
    if (!rows) return std::unexpected(rows.error());
    for (;;) {
      auto next = rows->Next();
      if (!next) return std::unexpected(next.error());
      if (!*next) break;
      TopicData topic;
      topic.ID = rows->Text(0);
      topic.Text = rows->Text(1);
      topic.Attached = rows->Int(2);
      topic.UserID = rows->Int(3);
      topic.User = rows->Text(4);
      topic.Time = rows->Text(5);
      out.Topics.push_back(std::move(topic));
    }
  }
  // Rendering and file reads happen after the cursor has gone back to the pool.
  for (TopicData& topic : out.Topics) {
    topic.Text = CachedMessageHTML(w.WS->ID, topic.Text);
    topic.Time = detail::StoredTime(topic.Time);
    topic.IsAnswer = topic.UserID != 0;
    if (topic.Attached > 0) {
      auto files = db::GetFiles(**db, "topics", "files", topic.ID);
      if (files) {
        topic.Files = std::move(*files);
      } else {
        // Failing to read the files does not fail the ticket: the message is shown without them.
        w.LogError(files.error());
      }
    }
  }
  out.Title = sys::MDEscape(out.Title);
  out.IsOpen = out.State != kStateClosed;
  out.LockMe = w.User != nullptr && w.User->ID == out.Lockid;

  if (out.IsOpen && !out.Topics.empty()) {
    // Three messages, the last with user id 0, store a count of 3 and user 0. A closed or empty
    // ticket has its entry removed instead.
    w.WS->Notify.Set(
        out.ID, {static_cast<std::int64_t>(out.Topics.size()), out.Topics.back().UserID, out.Rand});
  } else {
    w.WS->Notify.Delete(out.ID);
  }
  return {};
}

namespace detail {

// Turns decimal Unix seconds into local time, so "0" gives "01.01.1970 00:00:00" where local time
// is UTC. Text that is not a number, or a time that cannot be converted, gives an empty string.
std::string StoredTime(std::string_view seconds) {
  auto n = sys::ParseDecimal<std::int64_t>(seconds);
  if (!n) return "";
  std::time_t t = static_cast<std::time_t>(*n);
  auto tm = core::platform::LocalTime(t);
  if (!tm) return "";
  char buf[32];
  std::size_t len = std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &*tm);
  return std::string(buf, len);
}

}  // namespace detail

}  // namespace velmora::tickets
