// The updates Telegram delivers to a webhook: the fields the program reads, decoded with limits,
// and the memory of update ids that lets a repeated delivery be handled once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "telegram/telegram.h"

namespace velmora::telegram {

//! The largest update body read; Telegram's are a few kilobytes.
inline constexpr std::size_t kMaxUpdate = 1 << 20;
//! How long an update id is remembered.
inline constexpr std::chrono::minutes kUpdateMemory{10};
//! The most update ids remembered per bot; the oldest are forgotten first.
inline constexpr std::size_t kMaxRemembered = 20'000;

//! The sender of a message.
struct TgUser {
  std::int64_t ID = 0;
  bool IsBot = false;
  std::string FirstName;
  std::string LastName;
  std::string Username;
};

//! A received message, with the attachments a customer may send.
struct TgMessage {
  std::optional<TgUser> From;
  std::int64_t ChatID = 0;
  //! "private", "group", "supergroup" or "channel".
  std::string ChatType;
  std::string Text;
  std::string Caption;
  std::vector<PhotoSize> Photo;
  std::optional<telegram::Document> Document;
  std::optional<telegram::Audio> Audio;
  std::optional<telegram::Voice> Voice;

  //! True when the message carries a file.
  bool HasFiles() const { return !Photo.empty() || Document || Audio || Voice; }
};

//! One update; only "message" is read, every other kind leaves Message empty.
struct TgUpdate {
  std::int64_t UpdateID = 0;
  std::optional<TgMessage> Message;
};

//! Decodes an update body: at most kMaxUpdate bytes, JSON nested at most 32 levels, the fields
//! of the types the Bot API gives them. Anything else is an error.
Result<TgUpdate> ParseUpdate(std::string_view body);

//! True the first time the update id of the bot arrives within kUpdateMemory, false for a
//! repeat. An id of 0 (none given) is always new.
bool FirstDelivery(std::int32_t bot, std::int64_t update_id);
//! Forgets every remembered update id (tests).
void ForgetUpdatesForTests();

}  // namespace velmora::telegram
