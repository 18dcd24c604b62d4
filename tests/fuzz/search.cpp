// Fuzzes what operators type into searches and filters: the full-text query made of a search
// text, the snippet marking, and the case-folding LIKE. No input may crash them; the query holds
// only quoted terms, the snippet no markup but the marks, and LIKE agrees with itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/like.h"
#include "db/search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto match = velmora::db::SearchMatch(input)) {
    // Outside quotes only spaces and "*" may appear: nothing typed becomes query syntax.
    bool quoted = false;
    for (std::size_t i = 0; i < match->size(); ++i) {
      char c = (*match)[i];
      if (c == '"') {
        if (quoted && i + 1 < match->size() && (*match)[i + 1] == '"') {
          ++i;
          continue;
        }
        quoted = !quoted;
      } else if (!quoted && c != ' ' && c != '*') {
        std::abort();
      }
    }
    if (quoted) std::abort();
  } else if (input.size() <= velmora::db::kMaxSearchText) {
    // Short texts fail only by holding too many terms.
    if (input.find_first_of(" \t\n\r\f\"") == std::string_view::npos) {
      std::abort();
    }
  }

  std::string html = velmora::db::SnippetHTML(input);
  for (char c : html) {
    if (c == '"' || c == '\'' || c == velmora::db::kMarkOpen || c == velmora::db::kMarkClose)
      std::abort();
  }

  // The first part as a pattern, the rest as the text.
  std::size_t cut = size ? data[0] % (size + 1) : 0;
  std::string_view pattern = input.substr(0, cut), text = input.substr(cut);
  bool match = velmora::db::detail::LikeMatch(pattern, text);
  // A text always matches itself as a pattern when it holds no wildcard.
  if (text.find_first_of("%_") == std::string_view::npos &&
      !velmora::db::detail::LikeMatch(text, text)) {
    std::abort();
  }
  // "%" around a pattern that matches keeps it matching.
  if (match && !velmora::db::detail::LikeMatch("%" + std::string(pattern) + "%", text))
    std::abort();
  return 0;
}
