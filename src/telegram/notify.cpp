// Team notifications: matching senders to users and sending texts to the team members, with
// every value bound as a statement argument.
#include "telegram/notify.h"

#include "core/log.h"
#include "telegram/telegram.h"
#include "ws/user.h"

namespace velmora::telegram {
namespace {

// Sends a text to the users of a workspace who have a positive chatid, and maintains that column.
// TelegramUsers, Except and Only differ just in the id filter they hand to Send, which selects the
// users and then writes to them one at a time through the notification bot. TeamChat sets a chatid
// outright, while TelegramAccess looks a sender up by it and fills it in on a first match by user
// name. Send logs its failures and returns nothing.
constexpr std::string_view kRecipients = "SELECT id, telegram, chatid FROM users WHERE chatid > 0";

struct Recipient {
  std::int64_t id = 0;
  std::int64_t chat = 0;
};

// Sends to the team members the filter keeps: "" for all, else " AND id [NOT] IN (?, ...)" over
// the ids. Only private chats (positive ids) and users who may read tickets are written to.
void Send(ws::WS& ws, std::string_view text, std::string_view label, std::string_view in,
          const std::vector<std::int64_t>& ids) {
  auto db = ws.GetDB();
  if (!db) {
    core::ErrFunc(label, db.error().Message());
    return;
  }
  // A workspace without a notification bot, or with one that has no client, ends the call
  // silently.
  TokenPtr entry = WSNotify(ws.ID);
  auto client = entry ? entry->Bot() : nullptr;
  if (!client) return;

  std::string sql(kRecipients);
  db::Args args;
  if (!in.empty()) {
    sql += " AND id ";
    sql += in;
    sql += " (";
    // Ids {4, 9} with NOT IN give " AND id NOT IN (?, ?)", with 4 and 9 bound in that order.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      sql += i ? ", ?" : "?";
      args.emplace_back(ids[i]);
    }
    sql += ")";
  }
  // The rows are copied out first, so the query is closed before the slow sends begin, and a read
  // error halfway means nobody is written to.
  std::vector<Recipient> recipients;
  {
    auto rows = (*db)->Query(sql, args);
    if (!rows) {
      core::ErrFunc(label, rows.error().Message());
      return;
    }
    for (;;) {
      auto more = rows->Next();
      if (!more) {
        core::ErrFunc(label, more.error().Message());
        return;
      }
      if (!*more) break;
      recipients.push_back({rows->Int(0), rows->Int(2)});
    }
  }
  for (const auto& r : recipients) {
    auto user = ws.User(static_cast<std::int32_t>(r.id));
    if (!user || !(*user)->Access("tickets", ws::kAccessRead)) continue;
    if (auto sent = client->SendMessage(r.chat, text); !sent)
      core::ErrFunc("telegramMsg", sent.error().Message());
  }
}

// Strips each leading sign, so "@@ann" gives "ann" and "@" gives an empty name.
std::string_view WithoutAt(std::string_view name) {
  while (name.starts_with('@')) name.remove_prefix(1);
  return name;
}

}  // namespace

Status TeamChat(db::DB& db, std::int64_t user, std::int64_t chat) {
  auto done = db.Exec("UPDATE users SET chatid = ? WHERE id = ?", {chat, user});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::int32_t TelegramAccess(db::DB& db, const Sender& sender) {
  // A chatid of 0 marks a user without a chat, so a sender id of 0 would match such a user.
  if (sender.ID <= 0) return 0;
  auto known =
      db.QueryInt("SELECT id FROM users WHERE chatid = ? ORDER BY id LIMIT 1", {sender.ID});
  if (known) return static_cast<std::int32_t>(*known);
  // Only a missing row leads on to the name; a database error must not end in a binding.
  if (!known.error().Is(ErrorKind::NoRows)) {
    core::ErrFunc("TelegramAccess", known.error().Message());
    return 0;
  }

  std::string_view name = WithoutAt(sender.Username);
  if (name.empty()) return 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> holders;
  {
    // Two rows are enough to tell a single holder from several.
    auto rows = db.Query(
        "SELECT id, chatid FROM users WHERE telegram != '' AND lower(ltrim(telegram, '@')) = "
        "lower(?) ORDER BY id LIMIT 2",
        {name});
    if (!rows) {
      core::ErrFunc("TelegramAccess", rows.error().Message());
      return 0;
    }
    for (;;) {
      auto more = rows->Next();
      if (!more) {
        core::ErrFunc("TelegramAccess", more.error().Message());
        return 0;
      }
      if (!*more) break;
      holders.emplace_back(rows->Int(0), rows->Int(1));
    }
  }
  // A name held by several users names nobody; a user already bound answers to its id alone.
  if (holders.size() != 1 || holders[0].second != 0) return 0;
  // The chatid test is repeated in the update: if another call binds the user after the read, no
  // row changes and the answer is 0.
  auto bound = db.Exec("UPDATE users SET chatid = ? WHERE id = ? AND chatid = 0",
                       {sender.ID, holders[0].first});
  if (!bound) {
    core::ErrFunc("TelegramAccess", bound.error().Message());
    return 0;
  }
  return bound->Changes == 1 ? static_cast<std::int32_t>(holders[0].first) : 0;
}

void TelegramUsers(ws::WS& ws, std::string_view text) { Send(ws, text, "TelegramUsers", "", {}); }

void Except(ws::WS& ws, std::string_view text, const std::vector<std::int64_t>& users) {
  if (!users.empty()) Send(ws, text, "Except", "NOT IN", users);
}

void Only(ws::WS& ws, std::string_view text, const std::vector<std::int64_t>& users) {
  if (!users.empty()) Send(ws, text, "Only", "IN", users);
}

}  // namespace velmora::telegram
