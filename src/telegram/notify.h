// Team notifications: who of a workspace's users is on the team list, how a Telegram account is
// matched to a user, and sending a text to team members through the notification bot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/db.h"
#include "ws/ws.h"

namespace velmora::telegram {

//! The sender of a message to the notification bot.
struct Sender {
  //! The sender's numeric Telegram id (also the id of the private chat with the bot).
  std::int64_t ID = 0;
  //! The sender's user name, with or without the at sign; may be empty.
  std::string Username;
};

//! Sets the user's chat id; 0 takes the user off the team list.
Status TeamChat(db::DB& db, std::int64_t user, std::int64_t chat);

//! The workspace user of a Telegram sender, 0 for none. A user with a chat id is matched by the
//! sender's id alone; a user name (compared without regard to Latin letter case, at sign or not)
//! binds a sender only to the one user without a chat id who holds it, and stores the chat id.
std::int32_t TelegramAccess(db::DB& db, const Sender& sender);

//! Sends the text to every team member.
void TelegramUsers(ws::WS& ws, std::string_view text);
//! Sends the text to every team member whose id is not in the list; nothing for an empty list.
void Except(ws::WS& ws, std::string_view text, const std::vector<std::int64_t>& users);
//! Sends the text to the team members whose id is in the list; nothing for an empty list.
void Only(ws::WS& ws, std::string_view text, const std::vector<std::int64_t>& users);

}  // namespace velmora::telegram
