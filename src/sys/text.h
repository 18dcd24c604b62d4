// Small text utilities: the stored form of HTML-escaped texts, padding, money and file-size
// formatting, name cleaning, the fields and numbers of line files.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/result.h"

namespace velmora::sys {

//! The text with "&", "'", "<", ">" and "\"" replaced by "&amp;", "&#39;", "&lt;", "&gt;" and
//! "&#34;": how titles, message texts and welcome texts are stored.
std::string EscapeHTML(std::string_view text);
//! The reverse of EscapeHTML: those five entities decoded once; anything else is kept as it is.
std::string UnescapeHTML(std::string_view stored);

//! The text brought to length bytes: cut when longer, the filler appended (length − size) times
//! when shorter.
std::string ToLength(std::string_view text, std::string_view filler, std::size_t length);

//! The longest beginning of a UTF-8 text with at most count characters; a cut never splits a
//! character.
std::string_view CutRunes(std::string_view text, std::size_t count);

//! Formats an amount stored in minor units as decimal digits: precision fraction digits after
//! ".", the separator (a character, 0 for none) between groups of three integer digits. An empty
//! text, or precision 0 with no separator, comes back unchanged.
std::string Money(std::string_view digits, int precision, char32_t separator);

//! Reads an amount typed by a user ("12,5", "7", "1.234") into minor units as decimal digits;
//! anything that is not a signed 64-bit integer once shifted gives "0".
std::string MoneyShift(std::string_view amount, int precision);

//! The size in bytes in decimal units: "999 B", "2 KB", "1.23 MB" (ties go to the even
//! neighbour).
std::string FileSize(std::uint64_t bytes);

//! Every character below code 32 or among the forbidden characters replaced by the replacement
//! character; texts are UTF-8.
std::string ValidatePath(std::string_view text, std::string_view forbidden, char32_t replacement);

//! Appends the UTF-8 form of a code point.
void AppendUTF8(std::string& out, char32_t cp);

//! The fields of a line, split at runs of white space.
std::vector<std::string_view> Fields(std::string_view line);

//! A whole decimal text of the type's range, with an optional sign when the type is signed.
template <class T>
Result<T> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  if constexpr (std::is_signed_v<T>) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
  }
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  bool plus_minus = digits.size() != text.size() && digits.starts_with('-');
  if (ec == std::errc::result_out_of_range)
    return Failf("parsing \"%s\": value out of range", text);
  if (ec != std::errc() || end != digits.data() + digits.size() || plus_minus)
    return Failf("parsing \"%s\": invalid syntax", text);
  return value;
}

}  // namespace velmora::sys
