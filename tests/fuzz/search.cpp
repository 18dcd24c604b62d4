// Fuzzes what operators type into searches and filters: the full-text query made of a search
// text, the snippet of a stored text around it, the snippet marking, and the case-folding LIKE.
// No input may crash them; the query holds only quoted terms, the snippet is a stretch of the
// text as shown with balanced marks, the marked snippet no markup but the marks, and LIKE agrees
// with itself.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/like.h"
#include "db/search.h"
#include "sys/text.h"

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

  // The first part as a search, the rest as a stored text (without the marks, as the index
  // has its texts).
  std::size_t split = size ? data[0] % (size + 1) : 0;
  std::string stored(input.substr(split));
  for (char& c : stored) {
    if (c == velmora::db::kMarkOpen || c == velmora::db::kMarkClose) c = ' ';
  }
  if (auto terms = velmora::db::SearchTerms(input.substr(0, split))) {
    static sqlite3* db = [] {
      sqlite3* handle = nullptr;
      if (sqlite3_open(":memory:", &handle) != SQLITE_OK ||
          !velmora::db::detail::RegisterSearchRank(handle))
        std::abort();
      return handle;
    }();
    std::string lines;
    for (const std::string& t : *terms) lines += (lines.empty() ? "" : "\n") + t;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT search_snippet(?1, ?2)", -1, &stmt, nullptr) != SQLITE_OK)
      std::abort();
    sqlite3_bind_text(stmt, 1, stored.data(), static_cast<int>(stored.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, lines.data(), static_cast<int>(lines.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_ROW) std::abort();
    const char* made = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    std::string snippet(made ? made : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    sqlite3_finalize(stmt);
    // Marks open and close in turn; without them and the "…" around, it is a stretch of the text.
    std::string plain;
    bool open = false;
    for (char c : snippet) {
      if (c == velmora::db::kMarkOpen || c == velmora::db::kMarkClose) {
        if (open != (c == velmora::db::kMarkClose)) std::abort();
        open = !open;
      } else {
        plain += c;
      }
    }
    if (open) std::abort();
    const std::string_view dots = "…";
    std::string_view body = plain;
    if (body.starts_with(dots)) body.remove_prefix(dots.size());
    if (body.ends_with(dots)) body.remove_suffix(dots.size());
    // Cut from the text as shown: its HTML entities decoded.
    if (velmora::sys::UnescapeHTML(stored).find(body) == std::string::npos) std::abort();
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
