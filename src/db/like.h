// The LIKE of every connection: SQL wildcards with case folded in every alphabet.
#pragma once

#include <optional>
#include <string_view>

struct sqlite3;

namespace velmora::db::detail {

//! True when text matches the LIKE pattern: "%" any run of characters, "_" one character, the
//! escape character (when given) makes the next pattern character literal. Letters compare by
//! their Unicode simple case folding, so "принтер" matches "ПРИНТЕР" as "printer" matches
//! "PRINTER". Invalid UTF-8 compares as U+FFFD.
bool LikeMatch(std::string_view pattern, std::string_view text,
               std::optional<char32_t> escape = std::nullopt);

//! Registers like(pattern, text) and like(pattern, text, escape) on the connection, replacing
//! SQLite's own LIKE, which folds ASCII letters only.
bool RegisterLike(sqlite3* db);

}  // namespace velmora::db::detail
