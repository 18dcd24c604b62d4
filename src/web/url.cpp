// Percent-decoding through libcurl.
#include "web/url.h"

#include <curl/curl.h>

#include <algorithm>

namespace velmora::web {

std::string PathUnescape(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  int len = 0;
  char* out = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &len);
  // A null result means libcurl could not decode the text, so the caller gets it back undecoded.
  if (!out) return std::string(text);
  std::string result(out, static_cast<std::size_t>(len));
  curl_free(out);
  return result;
}

std::string Unescape(std::string_view text) {
  std::string spaced(text);
  // Plus signs must go before percent-decoding: "a+b%2Bc" becomes "a b%2Bc", then "a b+c".
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return PathUnescape(spaced);
}

}  // namespace velmora::web
