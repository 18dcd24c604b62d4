// Download: an HTTP GET through libcurl, with failures that never show the secret parts of a URL.
#include "sys/download.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <new>

#include "core/app.h"

namespace velmora::sys {
namespace {

// Start-up initialises libcurl before threads start; this makes programs that skip it (tests,
// tools) safe too, and only raises libcurl's own counter otherwise.
void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long kConnectTimeoutMs = 10'000;
// A transfer that moves less than one byte per second for a minute is dead.
constexpr long kStallSeconds = 60;
// Bot API files are at most 20 MB; ten minutes leaves room for slow links.
constexpr long kTotalTimeoutMs = 600'000;
constexpr long kMaxRedirects = 10;

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  try {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  } catch (const std::bad_alloc&) {
    return 0;  // aborts the transfer with a write error
  }
}

struct CurlURLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

std::string Part(CURLU* u, CURLUPart what) {
  char* text = nullptr;
  if (curl_url_get(u, what, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// Replaces every occurrence of needle in text.
void Scrub(std::string& text, std::string_view needle, std::string_view with) {
  if (needle.size() < 2) return;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + with.size()))
    text.replace(at, needle.size(), with);
}

}  // namespace

std::string RedactURL(std::string_view url) {
  std::unique_ptr<CURLU, CurlURLDeleter> u(curl_url());
  if (!u) return "<redacted>";
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return "<redacted>";
  std::string out = Part(u.get(), CURLUPART_SCHEME) + "://" + Part(u.get(), CURLUPART_HOST);
  if (std::string port = Part(u.get(), CURLUPART_PORT); !port.empty()) out += ":" + port;
  std::string path = Part(u.get(), CURLUPART_PATH);
  bool more = (!path.empty() && path != "/") || !Part(u.get(), CURLUPART_QUERY).empty() ||
              !Part(u.get(), CURLUPART_USER).empty() || !Part(u.get(), CURLUPART_FRAGMENT).empty();
  if (more) out += "/<redacted>";
  return out;
}

Result<std::string> Download(std::string_view url) {
  EnsureCurl();
  std::string address(url);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Failf("Get \"%s\": cannot create a transfer", RedactURL(url));
  std::string body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  static const std::string user_agent =
      std::string(core::AppName) + "/" + std::string(core::AppVersion);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    std::string reason =
        error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
    // libcurl's texts name hosts, not paths, but a redirect target or a future version might.
    Scrub(reason, address, "<redacted>");
    std::unique_ptr<CURLU, CurlURLDeleter> u(curl_url());
    if (u && curl_url_set(u.get(), CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
      std::string path = Part(u.get(), CURLUPART_PATH);
      if (path != "/") Scrub(reason, path, "/<redacted>");
      Scrub(reason, Part(u.get(), CURLUPART_QUERY), "<redacted>");
    }
    return Failf("Get \"%s\": %s", RedactURL(url), reason);
  }
  return body;
}

}  // namespace velmora::sys
