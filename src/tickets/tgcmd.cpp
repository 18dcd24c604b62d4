// The notification bot's webhook ("tgcmd"): operators join the team list, stop notifications,
// take a ticket and read its latest messages, and answer it, from their Telegram chat. Commands
// are taken from private chats only and need the ticket rights the browser needs.
#include <algorithm>
#include <limits>

#include "core/format.h"
#include "core/lang.h"
#include "core/log.h"
#include "sys/text.h"
#include "telegram/notify.h"
#include "tickets/detail.h"
#include "tickets/tickets.h"
#include "ws/user.h"
#include "ws/ws.h"

namespace velmora::tickets {

namespace {

constexpr std::string_view kUnknownSender =
    "Укажите ваш @username в настройках профиля в системе поддержки";
constexpr std::string_view kStarted =
    "Вы добавлены в список рассылки уведомлений.\nКоманда /off удалит вас из списка рассылки\n";
constexpr std::string_view kOff =
    "Получение уведомлений отключено. Для его возобновления выполните /start";

constexpr std::string_view kDigestTicket =
    "SELECT t.id, title, username, state, IFNULL(u.name, '') as locked, lockid FROM tickets as "
    "t \n\tLEFT JOIN users as u ON u.id = t.lockid\n\tWHERE t.id=?";
constexpr std::string_view kDigestTopics =
    "SELECT text, userid, IFNULL(u.name, '') as user, time FROM topics as t LEFT JOIN users as u "
    "ON u.id = t.userid\n\t\tWHERE ticket=? ORDER BY t.id DESC";
constexpr std::string_view kDigestSeparator = "\n--------\n";

// The answer to "#N text": stored when the operator holds the ticket.
std::string AnswerTicket(web::Web& w, db::DB& db, std::int32_t user, std::string_view number,
                         std::string_view text) {
  auto ticket = TicketNumber(number);
  if (!ticket) return w.Lng("ticketnotfound");
  auto holder = detail::TicketInt(db, "SELECT lockid FROM tickets WHERE id = ?", *ticket);
  if (!holder) return w.Lng("ticketnotfound");
  if (*holder < 1) return w.Lng("opencmd");
  if (*holder != user) return w.Lng("islockticket");
  NewTopicReq topic{.ID = std::to_string(*ticket), .Text = std::string(text), .UserID = user};
  // The lock is checked again inside the transaction: an operator who took the ticket a moment
  // ago in the browser wins.
  std::string undelivered;
  auto stored = AnswerTopic(w, topic, std::numeric_limits<std::int64_t>::max(), true, &undelivered);
  if (!stored) {
    w.LogError(stored.error());
    return stored.error().Message();
  }
  if (*stored != Refusal::None) return w.Lng("islockticket");
  return undelivered.empty() ? w.Lng("msgsent") : undelivered;
}

// One command of a team member, after the sender was matched to the user.
std::string Command(web::Web& w, db::DB& db, const ws::User& user, std::string_view text) {
  auto space = text.find(' ');
  std::string_view command = text.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? "" : text.substr(space + 1);
  const bool full = user.Access("tickets", ws::kAccessWrite).has_value();

  if (command == "/off") {
    if (auto off = telegram::TeamChat(db, user.ID, 0); !off) {
      w.LogError(off.error());
      return "";
    }
    return std::string(kOff);
  }
  if (command == "/start") return std::string(kStarted);
  if (command == "/open") {
    if (!full) return w.Lng("tgnoaccess");
    std::string number(core::TrimSpace(rest));
    auto locked = lock(db, user.ID, number, !number.empty());
    if (!locked) {
      w.LogError(locked.error());
      return number.empty() ? "" : w.Lng("ticketnotfound");
    }
    if (!locked->empty() || number.empty()) return *locked;
    auto digest = latestTopics(db, user.ID, number);
    if (!digest.second) w.LogError(digest.second.error());
    return digest.first;
  }
  if (command.starts_with('#') && !rest.empty()) {
    if (!full) return w.Lng("tgnoaccess");
    return AnswerTicket(w, db, user.ID, command.substr(1), rest);
  }
  return "";
}

void TeamMessage(web::Web& w, const telegram::TokenPtr& bot, const telegram::TgMessage& m) {
  auto db = detail::Database(w);
  if (!db) {
    w.LogError(db.error());
    return;
  }
  std::int32_t id = telegram::TelegramAccess(**db, {m.From->ID, m.From->Username});
  std::shared_ptr<ws::User> user;
  if (id > 0) {
    auto found = w.WS->User(id);
    if (found)
      user = *found;
    else
      w.LogError(found.error());
  }
  if (!user) {
    detail::Answer(w, bot, m.ChatID, std::string(kUnknownSender));
    return;
  }
  w.User = user.get();
  w.UserRef = user;
  w.UserID = id;
  detail::Answer(w, bot, m.ChatID, Command(w, **db, *user, m.Text));
}

}  // namespace

std::pair<std::string, Status> latestTopics(db::DB& db, std::int64_t user, std::string_view id) {
  const core::Lng& lang = core::DefaultLang();
  auto not_found = [&](const Error& e) {
    return std::pair<std::string, Status>{lang.Get("ticketnotfound"), std::unexpected(e)};
  };
  auto ticket = TicketNumber(id);
  if (!ticket) return not_found(ticket.error());
  std::string username, holder_name;
  std::int64_t holder = 0;
  {
    auto rows = db.Query(kDigestTicket, {*ticket});
    if (!rows) return not_found(rows.error());
    auto found = rows->Next();
    if (!found) return not_found(found.error());
    if (!*found) return not_found(detail::NotFoundTicket(id));
    username = rows->Text(2);
    holder_name = rows->Text(4);
    holder = rows->Int(5);
  }
  if (holder > 0 && holder != user)
    return {lang.Get("lockedticket") + "(" + holder_name + ")", Status{}};

  // The newest run of messages by one writer and the run before it.
  std::vector<std::string> taken;
  {
    auto rows = db.Query(kDigestTopics, {*ticket});
    if (!rows) return not_found(rows.error());
    int runs = 0;
    std::int64_t writer = -1;
    for (;;) {
      auto more = rows->Next();
      if (!more) return not_found(more.error());
      if (!*more) break;
      std::int64_t userid = rows->Int(1);
      if (runs == 0 || userid != writer) {
        if (++runs > 2) break;
        writer = userid;
      }
      std::string author = rows->Text(2);
      if (author.empty()) author = username;
      // Telegram shows plain text: the escaping the message is stored with is taken off.
      taken.push_back(detail::StoredTime(rows->Text(3)) + " " + author + "\n" +
                      sys::UnescapeHTML(core::TrimSpace(rows->Text(0))));
    }
  }
  std::reverse(taken.begin(), taken.end());
  return {core::Join(taken, kDigestSeparator), Status{}};
}

Status CmdTelegramHook(web::Web& w) {
  auto in = detail::ReceiveUpdate(w, "tgcmd", true);
  if (!in) return {};
  const telegram::TgMessage& m = in->Message;
  if (!m.From) return {};
  // The team talks to the bot in private: a group's members are not who the profiles name.
  if (m.ChatType != "private" || m.ChatID != m.From->ID) {
    w.LogError(core::Sprintf("tgcmd: message from chat %d that is not private", m.ChatID));
    return {};
  }
  if (m.From->IsBot) {
    detail::Answer(w, in->Bot, m.ChatID, std::string(detail::kNoBots));
    return {};
  }
  // An answer to a ticket goes on to the customer's chat: all of it runs after the reply.
  detail::InOrder(w, detail::ChatKey(in->Bot->ID, m.ChatID), true,
                  [bot = in->Bot, m](web::Web& later) { TeamMessage(later, bot, m); });
  return {};
}

}  // namespace velmora::tickets
