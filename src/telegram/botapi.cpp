// The Bot API client: requests as forms or multipart over libcurl, the answer envelope, one
// retry after a 429, and file downloads.
#include "telegram/botapi.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "sys/download.h"

namespace velmora::telegram {

using json = nlohmann::json;
using std::chrono::milliseconds;

namespace {

// Talks to the Bot API over libcurl. A request passes from a Bot method to Call::Run, which builds
// the address and the body, then to Perform for one HTTP exchange, and to the envelope reader,
// which turns the JSON answer into a result or an error. File downloads go straight to Perform,
// since their body is the file itself. The two timeouts here are shared by all bots in the process
// and are read when a request starts. Long texts are split before sending, and the token is
// replaced in error texts.
std::atomic<long> request_timeout_ms{kRequestTimeout.count()};
std::atomic<long> check_timeout_ms{kCheckTimeout.count()};
constexpr long kConnectTimeoutMs = 10'000;

// libcurl's global setup has to precede the first handle. call_once makes threads that arrive
// together wait until it has finished.
void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lets unique_ptr release the handle on whichever path Perform returns.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// Where Collect gathers an answer. The flag over tells an answer stopped for its size from other
// failed transfers, which curl reports alike as a write error.
struct Sink {
  std::string body;
  std::size_t limit = 0;
  bool over = false;
};

// The write callback of curl. Returning a number other than the bytes offered makes curl end the
// transfer with an error.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  // Tested before appending, so the body never grows past the limit; an answer of exactly limit
  // bytes still passes.
  if (sink->body.size() + n > sink->limit) {
    sink->over = true;
    return 0;  // aborts the transfer
  }
  // An exception must not travel through curl's C code, so running out of memory becomes a failed
  // transfer.
  try {
    sink->body.append(data, n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

// A completed exchange, whatever its HTTP status; judging the status is left to the callers of
// Perform.
struct Answer {
  long status = 0;
  std::string body;
};

// One exchange. `prepare` adds the body (form or multipart) to the handle; it may keep what
// it allocates in `mime`.
Result<Answer> Perform(
    const std::string& url, std::string_view label, std::string_view token, long timeout_ms,
    std::size_t limit,
    const std::function<void(CURL*, std::unique_ptr<curl_mime, MimeDeleter>&)>& prepare) {
  EnsureCurl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Failf("%s: cannot create a transfer", label);
  CURL* c = curl.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Sink sink{.limit = limit};
  static const std::string user_agent =
      std::string(core::AppName) + "/" + std::string(core::AppVersion);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The address carries the token, so a redirect is not followed; a 3xx status comes back as an
  // ordinary answer.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Connecting may take ten seconds at most, and less when the whole request has less: a timeout
  // of 3000 ms gives 3000 for both.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout_ms, kConnectTimeoutMs));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Declared after the handle, so it is freed before it, yet it lives through the transfer that
  // reads from it.
  std::unique_ptr<curl_mime, MimeDeleter> mime;
  prepare(c, mime);

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    // Checked first, because curl's own message would speak only of a failed write.
    if (sink.over) return Failf("%s: the answer is larger than %d bytes", label, limit);
    std::string reason =
        error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    // Both parts can hold the token: the address in its path, and curl's reason where it quotes
    // the address.
    return Failf("%s: %s \"%s\": %s", label, label == "download" ? "Get" : "Post",
                 sys::RedactURL(url), Redact(reason, token));
  }
  Answer answer;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(sink.body);
  return answer;
}

// The envelope of an answer: the result, or the error with the wait a 429 asks for.
struct Envelope {
  json result;
  std::optional<Error> error;
  // In seconds; -1 means that the error does not call for a second attempt.
  long retry_after = -1;
};

Envelope Open(const Answer& answer, std::string_view label, std::string_view token) {
  Envelope env;
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so takes
  // the branch below.
  json j = json::parse(answer.body, nullptr, false);
  if (!j.is_object() || !j.contains("ok") || !j["ok"].is_boolean()) {
    // A proxy or an HTML error page: only the status says what happened.
    env.error = Error(core::Sprintf("%s: HTTP %d", label, answer.status));
    // Without an envelope no wait is named, so one second is assumed.
    if (answer.status == 429) env.retry_after = 1;
    return env;
  }
  if (j["ok"].get<bool>()) {
    // A missing result becomes null; the callers test the type before they read fields.
    env.result = j.contains("result") ? j["result"] : json();
    return env;
  }
  // The code inside the envelope takes precedence over the HTTP status, also for recognising a
  // 429.
  long code = answer.status;
  if (j.contains("error_code") && j["error_code"].is_number_integer())
    code = j["error_code"].get<long>();
  std::string description;
  if (j.contains("description") && j["description"].is_string())
    description = j["description"].get<std::string>();
  if (description.size() > 512) description.resize(512);
  env.error = Error(Redact(core::Sprintf("%s: %d %s", label, code, description), token));
  if (code == 429) {
    env.retry_after = 1;
    // The two arms yield a temporary copy, which the reference keeps alive. If the wait is missing
    // or not an integer, the one second set above stays.
    const json& p = j.contains("parameters") ? j["parameters"] : json();
    if (p.is_object() && p.contains("retry_after") && p["retry_after"].is_number_integer())
      env.retry_after = p["retry_after"].get<long>();
  }
  return env;
}

// Percent-encodes a form value; a failure in curl gives an empty text. For length 0 curl measures
// the text itself, so even an empty one must point at a terminated string, as the values in
// Call::Run do.
std::string Escape(CURL* c, std::string_view text) {
  char* e = curl_easy_escape(c, text.data(), static_cast<int>(text.size()));
  if (!e) return {};
  std::string out(e);
  curl_free(e);
  return out;
}

}  // namespace

// The position of curl in a document sent from a file.
struct SliceReader {
  core::FileSlice slice;
  // Counted from the start of the slice; moved by reading and seeking.
  std::int64_t pos;
};

// Supplies the next bytes of the slice. A short read is fine, as the position advances by what was
// really read; 0 bytes tells curl that the data has ended, and a read error aborts the transfer.
std::size_t ReadSlice(char* buffer, std::size_t size, std::size_t count, void* arg) {
  auto* r = static_cast<SliceReader*>(arg);
  auto n = r->slice.ReadAt(r->pos, buffer, size * count);
  if (!n) return CURL_READFUNC_ABORT;
  r->pos += static_cast<std::int64_t>(*n);
  return *n;
}

// Lets curl rewind the document when it has to send it again. Offsets count from the start, and
// the one just past the last byte is allowed.
int SeekSlice(void* arg, curl_off_t offset, int origin) {
  auto* r = static_cast<SliceReader*>(arg);
  if (origin != SEEK_SET || offset < 0 || offset > r->slice.length) return CURL_SEEKFUNC_FAIL;
  r->pos = offset;
  return CURL_SEEKFUNC_OK;
}

// One Bot API method call with the retry after a 429.
struct Call {
  static Result<json> Run(const Bot& bot, std::string_view method,
                          const std::vector<std::pair<std::string, std::string>>& params,
                          const db::FileUpload* document, long timeout_ms) {
    // Lives outside prepare because curl keeps its address until the transfer ends. Without a
    // document it holds an empty slice and is not used.
    SliceReader reader{document ? document->Source : core::FileSlice{}, 0};
    std::string url = bot.base_ + "/bot" + bot.token_ + "/" + std::string(method);
    std::string label(method);
    // Runs once per attempt: Perform creates a new handle each time, so a retry needs its body
    // built again.
    auto prepare = [&](CURL* c, std::unique_ptr<curl_mime, MimeDeleter>& mime) {
      if (document) {
        mime.reset(curl_mime_init(c));
        for (const auto& [name, value] : params) {
          curl_mimepart* part = curl_mime_addpart(mime.get());
          curl_mime_name(part, name.c_str());
          // curl copies these bytes, in contrast to the spooled file below, which is read during
          // the transfer.
          curl_mime_data(part, value.data(), value.size());
        }
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, "document");
        if (document->Source) {
          // A file spooled to disk is read from it as curl sends it.
          reader.pos = 0;
          curl_mime_data_cb(part, document->Source.length, ReadSlice, SeekSlice, nullptr, &reader);
        } else {
          curl_mime_data(part, document->Bytes.data(), document->Bytes.size());
        }
        curl_mime_filename(part, document->Name.empty() ? "file" : document->Name.c_str());
        if (!document->Mime.empty()) curl_mime_type(part, document->Mime.c_str());
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
        return;
      }
      std::string form;
      for (const auto& [name, value] : params) {
        if (!form.empty()) form += '&';
        // Names go in unescaped and must therefore be plain words, as those passed by the methods
        // below are.
        form += name + "=" + Escape(c, value);
      }
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      // The form is gone when this lambda returns, before the transfer starts, so curl has to take
      // a copy. Measuring it as a C string is right because Escape writes a zero byte as %00.
      curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, form.c_str());
    };
    // Makes at most two exchanges: on the second pass attempt is 1, wait is false and the error is
    // returned. A transport failure ends the call at once.
    for (int attempt = 0;; ++attempt) {
      auto answer = Perform(url, label, bot.token_, timeout_ms, kMaxAnswer, prepare);
      if (!answer) return std::unexpected(answer.error());
      Envelope env = Open(*answer, label, bot.token_);
      if (!env.error) return std::move(env.result);
      // A negative wait, or one longer than kMaxRetryWait, is not sat out: the error goes back
      // directly. Otherwise the calling thread sleeps.
      bool wait = env.retry_after >= 0 && attempt == 0 &&
                  env.retry_after <= static_cast<long>(kMaxRetryWait.count());
      if (!wait) return std::unexpected(*env.error);
      std::this_thread::sleep_for(std::chrono::seconds(env.retry_after));
    }
  }
};

// The token becomes part of a URL path, so characters that would end the segment, open a query or
// fragment, or start an escape are refused, as are blanks, control characters and bytes outside
// ASCII.
bool TokenUsable(std::string_view token) {
  if (token.empty() || token.size() > 256) return false;
  for (char c : token) {
    if (c <= ' ' || c > '~') return false;
    if (c == '/' || c == '?' || c == '#' || c == '%' || c == '\\') return false;
  }
  return true;
}

// The search resumes seven characters on, the length of "<token>", so inserted text is not matched
// again. Otherwise a token such as "token" would be replaced without end. An empty token matches
// everywhere and is sorted out first.
std::string Redact(std::string text, std::string_view token) {
  if (token.empty()) return text;
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 7))
    text.replace(at, token.size(), "<token>");
  return text;
}

// Checks the form of the token without asking the server. Trailing slashes are taken off the base
// because the request addresses begin their own part with one.
Result<std::shared_ptr<Bot>> Bot::Open(std::string_view token) {
  if (token.empty()) return Fail("telegram: empty token");
  if (!TokenUsable(token)) return Fail("telegram: malformed token");
  std::string base = core::Cfg().tgapi;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return std::shared_ptr<Bot>(new Bot(std::string(token), std::move(base)));
}

// Open followed by a getMe under the check timeout, so a token the server rejects fails here; on
// success the bot also holds its own user data.
Result<std::shared_ptr<Bot>> Bot::New(std::string_view token) {
  auto bot = Open(token);
  if (!bot) return bot;
  auto me = (*bot)->GetMe(milliseconds(check_timeout_ms.load()));
  if (!me) return std::unexpected(me.error());
  (*bot)->me_ = std::move(*me);
  return bot;
}

Result<BotUser> Bot::GetMe(milliseconds timeout) const {
  auto r = Call::Run(*this, "getMe", {}, nullptr, static_cast<long>(timeout.count()));
  if (!r) return std::unexpected(r.error());
  BotUser me;
  // Indexing adds a null for a missing key, so the type test simply fails. The is_object test has
  // to come first, since indexing a number or a string throws.
  if (r->is_object() && (*r)["id"].is_number_integer()) me.ID = (*r)["id"].get<std::int64_t>();
  if (r->is_object() && (*r)["username"].is_string()) me.Name = (*r)["username"].get<std::string>();
  // A user name goes into the registry file and the secret: Telegram's own alphabet only.
  bool good = !me.Name.empty() && me.Name.size() <= 64;
  for (char c : me.Name)
    good = good &&
           ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  if (!good) return Fail("getMe: the bot has no usable user name");
  return me;
}

Status Bot::SetWebhook(std::string_view url, std::string_view secret) const {
  auto r = Call::Run(*this, "setWebhook",
                     {{"url", std::string(url)}, {"secret_token", std::string(secret)}}, nullptr,
                     request_timeout_ms.load());
  if (!r) return std::unexpected(r.error());
  return {};
}

// Sends the text as one message, unsplit; SendText is the way for longer ones.
Result<std::int64_t> Bot::SendMessage(std::int64_t chat, std::string_view text) const {
  auto r = Call::Run(*this, "sendMessage",
                     {{"chat_id", std::to_string(chat)}, {"text", std::string(text)}}, nullptr,
                     request_timeout_ms.load());
  if (!r) return std::unexpected(r.error());
  if (r->is_object() && (*r)["message_id"].is_number_integer())
    return (*r)["message_id"].get<std::int64_t>();
  // The server accepted the message but gave no readable number: still a success, with 0 in its
  // place.
  return 0;
}

// Sends the pieces in order and stops at the first failure; those sent before it stay delivered. A
// text of white space alone yields no pieces and succeeds without a request.
Status Bot::SendText(std::int64_t chat, std::string_view text) const {
  for (const std::string& piece : SplitText(text)) {
    auto sent = SendMessage(chat, piece);
    if (!sent) return std::unexpected(sent.error());
  }
  return {};
}

// Passing the file makes Call::Run send multipart data in place of a form. The file must stay
// valid until the call returns, retry included.
Status Bot::SendDocument(std::int64_t chat, const db::FileUpload& file) const {
  auto r = Call::Run(*this, "sendDocument", {{"chat_id", std::to_string(chat)}}, &file,
                     request_timeout_ms.load());
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::string> Bot::GetFile(std::string_view file_id) const {
  auto r = Call::Run(*this, "getFile", {{"file_id", std::string(file_id)}}, nullptr,
                     request_timeout_ms.load());
  if (!r) return std::unexpected(r.error());
  if (!r->is_object() || !(*r)["file_path"].is_string()) return Fail("getFile: no file_path");
  std::string path = (*r)["file_path"].get<std::string>();
  // The path is later appended to the download address, so it must neither change the address's
  // structure nor carry escapes.
  bool usable = !path.empty() && path.size() <= 1024 && path.front() != '/' &&
                path.find_first_of("?#\\%") == std::string::npos;
  // Walks the segments between slashes: "a/../b" is refused at its second one. The min turns a
  // missing slash into the end of the text.
  for (std::size_t at = 0; usable && at <= path.size();) {
    std::size_t end = std::min(path.find('/', at), path.size());
    std::string_view segment = std::string_view(path).substr(at, end - at);
    usable = segment != "." && segment != "..";
    at = end + 1;
  }
  // Compared unsigned, so UTF-8 bytes pass while blanks and control characters do not.
  for (char c : path) usable = usable && static_cast<unsigned char>(c) > 0x20 && c != 0x7f;
  if (!usable) return Fail("getFile: unusable file_path");
  return path;
}

// Expects a path as returned by GetFile, where it is checked; here it is appended as it stands. A
// 429 is not retried.
Result<std::string> Bot::Download(std::string_view file_path) const {
  std::string url = base_ + "/file/bot" + token_ + "/" + std::string(file_path);
  auto answer = Perform(url, "download", token_, request_timeout_ms.load(),
                        static_cast<std::size_t>(kMaxDownload),
                        [](CURL* c, std::unique_ptr<curl_mime, MimeDeleter>&) {
                          curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
                        });
  if (!answer) return std::unexpected(answer.error());
  // The body of an error answer is not the file, so it is dropped and just the status reported.
  if (answer->status < 200 || answer->status > 299)
    return Failf("download: HTTP %d", answer->status);
  return std::move(answer->body);
}

// Changes the timeouts for the whole process, for requests that start afterwards. A value of 0 or
// less restores the default.
void Bot::SetTimeoutsForTests(milliseconds request, milliseconds check) {
  request_timeout_ms = request.count() > 0 ? request.count() : kRequestTimeout.count();
  check_timeout_ms = check.count() > 0 ? check.count() : kCheckTimeout.count();
}

namespace {

// UTF-16 code units of the character that starts with the byte.
std::size_t Units(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }
bool Blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

// Takes pieces off the front, each at most limit UTF-16 units long, preferring to cut at a line
// feed, then at a space, then between characters. The limit must be at least 2: a four-byte
// character counts as two units, and each pass has to take something.
std::vector<std::string> SplitText(std::string_view text, std::size_t limit) {
  std::vector<std::string> pieces;
  // A piece keeps its layout; white space before a cut is dropped, and so is a piece of white
  // space alone.
  auto keep = [&](std::string_view piece, bool cut) {
    if (cut)
      while (!piece.empty() && Blank(piece.back())) piece.remove_suffix(1);
    if (std::any_of(piece.begin(), piece.end(), [](char c) { return !Blank(c); }))
      pieces.emplace_back(piece);
  };
  while (!text.empty()) {
    // The longest beginning that fits, ending on a character boundary.
    std::size_t units = 0, end = 0;
    // Byte positions of the latest possible cuts within this piece, found anew for each one.
    std::size_t last_line = std::string_view::npos, last_space = std::string_view::npos;
    while (end < text.size()) {
      std::size_t next = end + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      std::size_t u = Units(static_cast<unsigned char>(text[end]));
      if (units + u > limit) break;
      units += u;
      if (text[end] == '\n') last_line = end;
      if (text[end] == ' ') last_space = end;
      end = next;
    }
    // The whole rest fits, so it is kept with its trailing white space.
    if (end == text.size()) {
      keep(text, false);
      break;
    }
    // A line feed wins even over a later space. With limit 10, "hello world foo" fits up to "hello
    // worl", is cut at byte 5 and gives "hello" and "world foo".
    std::size_t cut = last_line != std::string_view::npos ? last_line : last_space;
    // A break at position 0 would leave an empty piece, so the text is then cut where the limit
    // falls.
    if (cut != std::string_view::npos && cut > 0) {
      keep(text.substr(0, cut), true);
      // Drops the break itself and line ends after it; spaces that indent the next piece stay.
      text.remove_prefix(cut + 1);
      while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
    } else {
      keep(text.substr(0, end), true);
      text.remove_prefix(end);
    }
  }
  return pieces;
}

}  // namespace velmora::telegram
