// Base-32 URL keys and ID keys over the ID alphabet.
#include "sys/idkey.h"

namespace velmora::sys {
namespace {

// Writes the digits most significant first into out and returns how many there are.
std::size_t WriteDigits(std::uint64_t number, char* out) {
  // A digit carries five bits, so 64 bits need at most 13 digits and 16 places suffice.
  char buf[16];
  std::size_t n = 0;
  // Tests after the first digit, so that 0 still gives one. The digits come lowest first: 40 puts
  // 8, then 1 into buf, and the copy below turns them round to 1, 8.
  do {
    buf[n++] = IDAlphabet[number & 31];
    number >>= 5;
  } while (number != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = buf[n - 1 - i];
  return n;
}

}  // namespace

std::string URLKey(std::uint64_t number) {
  char digits[16];
  std::size_t n = WriteDigits(number, digits);
  return std::string(digits, n);
}

std::uint32_t ParseURLKey(std::string_view key) {
  std::uint32_t value = 0;
  for (char c : key) {
    int d = DigitValue(c);
    if (d < 0) return 0;
    value = value * 32u + static_cast<std::uint32_t>(d);
  }
  return value;
}

std::string SetIDHash(std::uint64_t number, std::string_view tail) {
  char digits[16];
  std::size_t n = WriteDigits(number, digits);
  std::string out;
  out.reserve(1 + n + tail.size());
  // The count is at most 13, so it fits one alphabet character.
  out.push_back(IDAlphabet[n]);
  out.append(digits, n);
  out.append(tail);
  return out;
}

IDHash GetIDHash(std::string_view key) {
  if (key.size() < 2) return {};
  int length = DigitValue(key[0]);
  if (length < 0) return {};
  auto digits = static_cast<std::size_t>(length);
  // At least one byte must follow the digits: a key that announces two digits needs four bytes or
  // more.
  if (digits + 1 >= key.size()) return {};
  std::uint64_t value = 0;
  for (std::size_t i = 1; i <= digits; ++i) {
    int d = DigitValue(key[i]);
    if (d < 0) return {};
    value = value * 32u + static_cast<std::uint64_t>(d);
  }
  return IDHash{static_cast<std::int64_t>(value), std::string(key.substr(digits + 1))};
}

}  // namespace velmora::sys
