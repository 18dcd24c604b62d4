// The bot registry: every Telegram bot connected to any workspace, kept in memory and sealed in
// the file "tgbots"; the runtime that sets the bots' webhooks and fetches their files.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/rows.h"
#include "telegram/botapi.h"

namespace velmora::telegram {

//! The registry file below AppDir.
inline constexpr std::string_view kRegistryFile = "tgbots";
//! The shortest salt setting the registry accepts to seal its file with.
inline constexpr std::size_t kMinSalt = 16;

//! One registry entry. Entries are shared: a lookup hands out the entry itself. The fields do not
//! change once the entry is registered; only the running client does.
class Token {
 public:
  //! Registry number, unique across all workspaces.
  std::int32_t ID = 0;
  //! The owning workspace.
  std::int32_t WS = 0;
  //! The bot's user name as getMe reported it.
  std::string Name;
  //! The bot token.
  std::string Token;
  //! The workspace's notification bot (else a customer bot).
  bool Notify = false;

  //! The running client, or nullptr while stopped.
  std::shared_ptr<telegram::Bot> Bot() const { return client_.load(); }
  //! Sets (or clears, with nullptr) the running client.
  void SetBot(std::shared_ptr<telegram::Bot> bot) { client_.store(std::move(bot)); }
  //! True while the bot has a running client.
  bool IsActive() const { return client_.load() != nullptr; }
  //! The webhook secret token: a keyed hash of the workspace and the bot's user name. Made once
  //! per configuration: every webhook request compares against it.
  std::string Secret() const;

 private:
  struct SecretCache {
    std::uint64_t config = 0;
    std::string secret;
  };
  std::atomic<std::shared_ptr<telegram::Bot>> client_;
  mutable std::atomic<std::shared_ptr<const SecretCache>> secret_;
};

using TokenPtr = std::shared_ptr<telegram::Token>;

//! Loads the registry file (a missing file is an empty registry). A salt setting shorter than
//! kMinSalt, an unreadable or tampered file, or a line with a non-numeric number is an error.
Status Init();
//! Writes the whole registry to its file.
Status Save();
//! The entry with the number, or nullptr.
TokenPtr Get(std::int32_t id);
//! The workspace's notification bot, or nullptr.
TokenPtr WSNotify(std::int32_t ws);
//! The workspace's customer bots, sorted by name in byte order.
std::vector<TokenPtr> WSBots(std::int32_t ws);
//! Connects a bot (checked with getMe) to the workspace: a bot already registered under the same
//! token or user name keeps its number and moves here. Starts it in the background, saves.
Result<std::int32_t> AddBot(std::int32_t ws, std::string_view token, bool notify);
//! Disconnects a bot (stopping it first); an unknown number is success and writes nothing.
Status Delete(std::int32_t id);

//! The plain text of the registry file for the entries.
std::string FormatRegistry(const std::vector<TokenPtr>& entries);
//! Every entry, in number order (tests and the bulk start).
std::vector<TokenPtr> Entries();
//! Waits until the background starts launched by AddBot have ended (tests, shutdown).
void WaitBackground();
//! Forgets every entry without touching the file (tests).
void ResetForTests();

//! The webhook path of an entry: "/tg/" or "/tgcmd/", the workspace's URL key, "-", the bot's.
std::string WebhookPath(std::int32_t ws, std::int32_t id, bool notify);
//! "https://" + the host setting + WebhookPath.
std::string WebhookURL(const telegram::Token& entry);

//! Starts (sets the webhook of) or stops (removes it) one bot.
Status RunBot(const TokenPtr& entry, bool start);
//! Starts every registered bot; failures are logged and the loop goes on. Then, unless the host
//! is local, the console gets "telegram bots started: N of M".
void Start();
//! Stops every registered bot; failures are logged and the loop goes on.
void Stop();

//! One size of a photo as an update delivers it.
struct PhotoSize {
  std::string FileID;
  std::int64_t FileSize = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
};
//! A document or an audio file as an update delivers it.
struct Document {
  std::string FileID;
  std::string FileName;
  std::string MimeType;
  std::int64_t FileSize = 0;
};
using Audio = Document;
//! A voice message as an update delivers it.
struct Voice {
  std::string FileID;
  std::string MimeType;
  std::int64_t FileSize = 0;
};

//! The largest file fetched from Telegram.
inline constexpr std::int64_t kMaxFetch = 6'000'000;
//! A photo size larger than this on a side is the last one considered.
inline constexpr std::int64_t kPhotoSide = 2000;

//! Receives a fetched file.
using FileSink = std::function<void(db::FileUpload)>;

//! The index of the photo size to fetch by the size and side rules, or -1 for none.
int PickPhotoSize(const std::vector<PhotoSize>& sizes);
//! The MIME type of a photo by the extension of its name.
std::string PhotoMime(std::string_view name);

//! Fetches the chosen size of a photo (nothing, and success, when even the first is too big).
Status GetImages(std::int32_t bot, const std::vector<PhotoSize>& sizes, const FileSink& sink);
//! Fetches a document.
Status GetDocument(std::int32_t bot, const Document& doc, const FileSink& sink);
//! Fetches an audio file.
Status GetAudio(std::int32_t bot, const Audio& audio, const FileSink& sink);
//! Fetches a voice message.
Status GetVoice(std::int32_t bot, const Voice& voice, const FileSink& sink);

}  // namespace velmora::telegram
