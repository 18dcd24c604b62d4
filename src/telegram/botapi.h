// The Bot API client: one client per bot token, over libcurl, with the token kept out of every
// error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/rows.h"

namespace velmora::telegram {

//! How long an ordinary request may take.
inline constexpr std::chrono::milliseconds kRequestTimeout{60'000};
//! How long the check that creates a client may take.
inline constexpr std::chrono::milliseconds kCheckTimeout{5'000};
//! The longest wait a 429 answer is honoured with before its one retry.
inline constexpr std::chrono::seconds kMaxRetryWait{10};
//! The largest file the client downloads (the Bot API serves at most 20 MB to bots).
inline constexpr std::int64_t kMaxDownload = 20ll << 20;
//! The largest JSON answer the client reads.
inline constexpr std::int64_t kMaxAnswer = 4ll << 20;
//! The longest text of one message, in UTF-16 code units as Telegram counts them.
inline constexpr std::size_t kMaxMessage = 4096;

//! The bot's own user as getMe reports it.
struct BotUser {
  std::int64_t ID = 0;
  //! The user name, without the at sign.
  std::string Name;
};

//! A client of the Bot API for one token. Safe to use from many threads at once.
class Bot {
 public:
  //! A client for the token, checked at once with getMe (at most kCheckTimeout). An empty or
  //! malformed token, a rejected token and a bot without a user name are errors.
  static Result<std::shared_ptr<Bot>> New(std::string_view token);
  //! A client for the token without the check (fetching files of a registered bot).
  static Result<std::shared_ptr<Bot>> Open(std::string_view token);

  //! The bot as the creation check reported it (empty for Open).
  const BotUser& Me() const { return me_; }

  //! getMe.
  Result<BotUser> GetMe(std::chrono::milliseconds timeout = kRequestTimeout) const;
  //! setWebhook with the url (an empty url removes the webhook) and the secret token.
  Status SetWebhook(std::string_view url, std::string_view secret) const;
  //! sendMessage as plain text; gives the new message's id.
  Result<std::int64_t> SendMessage(std::int64_t chat, std::string_view text) const;
  //! The text as one message, or as several in order when it is longer than kMaxMessage
  //! (SplitText); the first failure ends the sending.
  Status SendText(std::int64_t chat, std::string_view text) const;
  //! sendDocument with the file's bytes uploaded under its name.
  Status SendDocument(std::int64_t chat, const db::FileUpload& file) const;
  //! getFile: the file's path on the Bot API server.
  Result<std::string> GetFile(std::string_view file_id) const;
  //! The bytes of a file path from getFile; a status other than 2xx or more than kMaxDownload
  //! bytes is a failure.
  Result<std::string> Download(std::string_view file_path) const;

  //! Replaces the request and check time-outs (tests); zero restores the defaults.
  static void SetTimeoutsForTests(std::chrono::milliseconds request,
                                  std::chrono::milliseconds check);

 private:
  explicit Bot(std::string token, std::string base)
      : token_(std::move(token)), base_(std::move(base)) {}
  std::string token_;
  std::string base_;  // the tgapi setting without a trailing slash
  BotUser me_;

  friend struct Call;
};

//! True when the token can be put into a request path: printable ASCII without white space and
//! without "/", "?", "#", "%" or "\".
bool TokenUsable(std::string_view token);

//! The text cut into pieces of at most `limit` UTF-16 code units: each cut at the last line
//! break that fits, else the last space, else the last whole character. White space at a cut
//! is dropped (the end of a piece, the line breaks after it); nothing else is.
std::vector<std::string> SplitText(std::string_view text, std::size_t limit = kMaxMessage);

//! The text with every occurrence of the token replaced by "<token>".
std::string Redact(std::string text, std::string_view token);

}  // namespace velmora::telegram
