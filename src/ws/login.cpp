// Lower-casing of logins for the alphabets operators use.
#include "ws/ws.h"

namespace velmora::ws {
namespace {

// The simple lower-case mapping of a code point below U+0800 (where every capital of Latin,
// Greek and Cyrillic lies).
char32_t Lower(char32_t c) {
  auto even_up = [&](char32_t from, char32_t to) { return c >= from && c <= to && c % 2 == 0; };
  auto odd_up = [&](char32_t from, char32_t to) { return c >= from && c <= to && c % 2 == 1; };
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x130) return U'i';
  if (c == 0x178) return 0xFF;
  if (even_up(0x100, 0x12F) || even_up(0x132, 0x137) || odd_up(0x139, 0x148) ||
      even_up(0x14A, 0x177) || odd_up(0x179, 0x17E))
    return c + 1;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c == 0x4C0) return 0x4CF;
  if (even_up(0x460, 0x481) || even_up(0x48A, 0x4BF) || odd_up(0x4C1, 0x4CE) ||
      even_up(0x4D0, 0x52F))
    return c + 1;
  return c;
}

void Append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string LowerLogin(std::string_view login) {
  std::string out;
  out.reserve(login.size());
  for (std::size_t i = 0; i < login.size(); ++i) {
    auto b = static_cast<unsigned char>(login[i]);
    if (b < 0x80) {
      Append(out, Lower(b));
      continue;
    }
    // Two-byte sequences hold every capital mapped above; anything else is copied unchanged.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < login.size()) {
      auto next = static_cast<unsigned char>(login[i + 1]);
      if ((next & 0xC0) == 0x80) {
        Append(out, Lower((char32_t{b} & 0x1F) << 6 | (next & 0x3F)));
        ++i;
        continue;
      }
    }
    out += static_cast<char>(b);
  }
  return out;
}

}  // namespace velmora::ws
