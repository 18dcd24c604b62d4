// ID keys and URL keys: numbers written in base 32 over the ID alphabet, and random strings
// drawn from it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.h"

namespace velmora::sys {

//! The 32 characters of the ID alphabet; character k stands for the digit value k.
inline constexpr std::string_view IDAlphabet = core::IDAlphabet;
static_assert(IDAlphabet.size() == 32);

//! The largest number of base-32 digits a 64-bit number needs.
inline constexpr std::size_t kMaxDigits = 13;

namespace detail {
//! kDigitValue[c] is the value of the 7-bit character c; characters outside the alphabet read as
//! 0, and bytes above 127 are marked with 0xff.
inline constexpr std::array<std::uint8_t, 256> kDigitValue = [] {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t c = 128; c < 256; ++c) table[c] = 0xff;
  for (std::size_t k = 0; k < IDAlphabet.size(); ++k)
    table[static_cast<unsigned char>(IDAlphabet[k])] = static_cast<std::uint8_t>(k);
  return table;
}();
}  // namespace detail

//! The digit value of a 7-bit character (0 for characters outside the alphabet); -1 for a byte
//! above 127, which makes any key that holds it unreadable.
constexpr int DigitValue(char c) {
  std::uint8_t v = detail::kDigitValue[static_cast<unsigned char>(c)];
  return v == 0xff ? -1 : v;
}

//! The base-32 digits of the number, most significant first, without leading zero digits ("1"
//! for 0): the URL key of a workspace or a bot.
std::string URLKey(std::uint64_t number);

//! Reads a URL key: value × 32 + digit over every character, in unsigned 32-bit arithmetic.
//! A key that holds a byte above 127 reads as 0, which names no workspace and no bot.
std::uint32_t ParseURLKey(std::string_view key);

//! A number and a tail put into one public word (ticket keys, file keys).
struct IDHash {
  std::int64_t id = 0;  //!< the number; an unreadable key gives 0
  std::string tail;     //!< the text after the digits; an unreadable key gives ""
  //! Equal when both the number and the tail are.
  bool operator==(const IDHash&) const = default;
};

//! The ID key: one length character, the base-32 digits of the number, then the tail.
std::string SetIDHash(std::uint64_t number, std::string_view tail);

//! Reads an ID key. A key shorter than 2 characters, one that claims more digits than leave a
//! tail, or one with a byte above 127 where a digit is read gives 0 and an empty tail. Digits
//! are accumulated in 64-bit arithmetic that wraps.
IDHash GetIDHash(std::string_view key);

//! A text of that many characters, each drawn uniformly from the ID alphabet by the
//! cryptographically secure random source. Safe from any number of threads.
std::string RandStr(std::size_t length);

}  // namespace velmora::sys
