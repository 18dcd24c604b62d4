// A Unicode-aware LIKE: SQL wildcards over UTF-8 with ICU's simple case folding.
#include "db/like.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace velmora::db::detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at byte i (advancing i), invalid sequences read as U+FFFD.
char32_t Next(std::string_view s, std::int32_t& i) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(s.size()),
          c);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

char32_t Fold(char32_t c) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

}  // namespace

// Greedy matching that, on a mismatch, goes back only to the latest "%": with no character
// classes this finds every match and takes time proportional to pattern times text at worst.
bool LikeMatch(std::string_view pattern, std::string_view text, std::optional<char32_t> escape) {
  const auto plen = static_cast<std::int32_t>(pattern.size());
  const auto tlen = static_cast<std::int32_t>(text.size());
  std::int32_t p = 0, t = 0;
  std::int32_t star_p = -1, star_t = 0;
  while (t < tlen) {
    if (p < plen) {
      std::int32_t np = p;
      char32_t pc = Next(pattern, np);
      if (pc == U'%' && !(escape && *escape == U'%')) {
        // Runs of "%" are one "%"; remember where to resume after it.
        star_p = np;
        star_t = t;
        p = np;
        continue;
      }
      bool literal = false;
      if (escape && pc == *escape) {
        if (np >= plen) return false;  // a trailing escape matches nothing, as in SQLite
        pc = Next(pattern, np);
        literal = true;
      }
      std::int32_t nt = t;
      char32_t tc = Next(text, nt);
      if ((!literal && pc == U'_' && !(escape && *escape == U'_')) || Fold(pc) == Fold(tc)) {
        p = np;
        t = nt;
        continue;
      }
    }
    if (star_p < 0) return false;
    // Let the latest "%" take one more character of the text and try again after it.
    p = star_p;
    Next(text, star_t);
    t = star_t;
  }
  // The text is used up: what is left of the pattern must be "%" only.
  while (p < plen) {
    std::int32_t np = p;
    char32_t pc = Next(pattern, np);
    if (pc != U'%' || (escape && *escape == U'%')) return false;
    p = np;
  }
  return true;
}

namespace {

void LikeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const unsigned char* pattern = sqlite3_value_text(argv[0]);
  const unsigned char* text = sqlite3_value_text(argv[1]);
  std::optional<char32_t> escape;
  if (argc == 3) {
    const unsigned char* esc = sqlite3_value_text(argv[2]);
    if (esc == nullptr) return;
    std::string_view e(reinterpret_cast<const char*>(esc),
                       static_cast<std::size_t>(sqlite3_value_bytes(argv[2])));
    std::int32_t i = 0;
    char32_t c = e.empty() ? 0 : Next(e, i);
    if (e.empty() || i != static_cast<std::int32_t>(e.size())) {
      sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
      return;
    }
    escape = c;
  }
  if (pattern == nullptr || text == nullptr) return;  // NULL in, NULL out
  const int pattern_bytes = sqlite3_value_bytes(argv[0]);
  if (pattern_bytes >
      sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
    sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
    return;
  }
  bool match = LikeMatch(std::string_view(reinterpret_cast<const char*>(pattern),
                                          static_cast<std::size_t>(pattern_bytes)),
                         std::string_view(reinterpret_cast<const char*>(text),
                                          static_cast<std::size_t>(sqlite3_value_bytes(argv[1]))),
                         escape);
  sqlite3_result_int(ctx, match ? 1 : 0);
}

}  // namespace

bool RegisterLike(sqlite3* db) {
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  return sqlite3_create_function_v2(db, "like", 2, flags, nullptr, LikeFunction, nullptr, nullptr,
                                    nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(db, "like", 3, flags, nullptr, LikeFunction, nullptr, nullptr,
                                    nullptr) == SQLITE_OK;
}

}  // namespace velmora::db::detail
