// Running bots: webhooks set and removed, the bulk start and stop, and fetching the files that
// customers send.
#include <algorithm>
#include <cctype>

#include "core/app.h"
#include "core/log.h"
#include "sys/idkey.h"
#include "telegram/telegram.h"

namespace velmora::telegram {
namespace {

bool HostIsLocal() { return core::Cfg().host.starts_with("localhost"); }

// The client a file is fetched with: the running one, else one for the registered token.
Result<std::shared_ptr<telegram::Bot>> FetchClient(std::int32_t id) {
  TokenPtr entry = Get(id);
  if (!entry) return Failf("unknown botID %d", id);
  if (auto bot = entry->Bot()) return bot;
  return Bot::Open(entry->Token);
}

std::string LastElement(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// getFile, the download, and the record with the received size.
Result<db::FileUpload> Fetch(const telegram::Bot& bot, std::string_view file_id,
                             std::int64_t reported) {
  auto path = bot.GetFile(file_id);
  if (!path) return std::unexpected(path.error());
  auto bytes = bot.Download(*path);
  if (!bytes) return std::unexpected(bytes.error());
  db::FileUpload file;
  file.Name = LastElement(*path);
  file.Size = static_cast<std::int64_t>(bytes->size());
  if (reported != file.Size)
    core::ErrFunc("telegram.download", core::Sprintf("Size %d != %d", reported, file.Size));
  file.Bytes = std::move(*bytes);
  return file;
}

Status Stopped(const TokenPtr& entry) {
  if (!entry->IsActive()) return {};
  auto fresh = Bot::New(entry->Token);
  if (!fresh) return std::unexpected(fresh.error());
  entry->SetBot(nullptr);
  return (*fresh)->SetWebhook("", entry->Secret());
}

}  // namespace

std::string WebhookPath(std::int32_t ws, std::int32_t id, bool notify) {
  return std::string(notify ? "/tgcmd/" : "/tg/") + sys::URLKey(static_cast<std::uint32_t>(ws)) +
         "-" + sys::URLKey(static_cast<std::uint32_t>(id));
}

std::string WebhookURL(const telegram::Token& entry) {
  return "https://" + core::Cfg().host + WebhookPath(entry.WS, entry.ID, entry.Notify);
}

Status RunBot(const TokenPtr& entry, bool start) {
  if (HostIsLocal() || !entry) return {};
  if (!start) return Stopped(entry);
  if (entry->IsActive()) (void)Stopped(entry);
  auto client = Bot::New(entry->Token);
  if (!client) {
    // A token Telegram no longer accepts leaves no client behind that would count as running.
    entry->SetBot(nullptr);
    return std::unexpected(client.error());
  }
  entry->SetBot(*client);
  return (*client)->SetWebhook(WebhookURL(*entry), entry->Secret());
}

// The bulk start and stop work on a copy of the entries: no lock is held while the Bot API is
// called, so connecting and disconnecting bots never waits for a slow Telegram.
void Start() {
  const auto entries = Entries();
  std::size_t running = 0;
  for (const auto& entry : entries) {
    if (auto st = RunBot(entry, true); !st) core::ErrFunc("bot.Start", st.error().Message());
    running += entry->IsActive() ? 1 : 0;
  }
  // The console says when the bots are up, and how many of them run.
  if (!HostIsLocal())
    core::PrintLine(core::Sprintf("telegram bots started: %d of %d", running, entries.size()));
}

void Stop() {
  for (const auto& entry : Entries())
    if (auto st = RunBot(entry, false); !st) core::ErrFunc("bot.Stop", st.error().Message());
}

int PickPhotoSize(const std::vector<PhotoSize>& sizes) {
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i].FileSize > kMaxFetch) return static_cast<int>(i) - 1;
    if (sizes[i].Width > kPhotoSide || sizes[i].Height > kPhotoSide) return static_cast<int>(i);
  }
  return static_cast<int>(sizes.size()) - 1;
}

std::string PhotoMime(std::string_view name) {
  auto dot = name.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos && name.find('/', dot) == std::string_view::npos)
    for (char c : name.substr(dot))
      ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

Status GetImages(std::int32_t bot, const std::vector<PhotoSize>& sizes, const FileSink& sink) {
  auto client = FetchClient(bot);
  if (!client) return std::unexpected(client.error());
  int pick = PickPhotoSize(sizes);
  if (pick < 0) return {};
  auto file = Fetch(**client, sizes[pick].FileID, sizes[pick].FileSize);
  if (!file) return std::unexpected(file.error());
  file->Mime = PhotoMime(file->Name);
  sink(std::move(*file));
  return {};
}

Status GetDocument(std::int32_t bot, const Document& doc, const FileSink& sink) {
  auto client = FetchClient(bot);
  if (!client) return std::unexpected(client.error());
  if (doc.FileSize > kMaxFetch) return Failf("too big file %s", doc.FileName);
  auto file = Fetch(**client, doc.FileID, doc.FileSize);
  if (!file) return std::unexpected(file.error());
  file->Name = doc.FileName;
  file->Mime = doc.MimeType.empty() ? "application/octet-stream" : doc.MimeType;
  sink(std::move(*file));
  return {};
}

Status GetAudio(std::int32_t bot, const Audio& audio, const FileSink& sink) {
  return GetDocument(bot, audio, sink);
}

Status GetVoice(std::int32_t bot, const Voice& voice, const FileSink& sink) {
  auto client = FetchClient(bot);
  if (!client) return std::unexpected(client.error());
  if (voice.FileSize > kMaxFetch) return Fail("too big voice file");
  auto file = Fetch(**client, voice.FileID, voice.FileSize);
  if (!file) return std::unexpected(file.error());
  file->Mime = voice.MimeType.empty() ? "application/octet-stream" : voice.MimeType;
  sink(std::move(*file));
  return {};
}

}  // namespace velmora::telegram
