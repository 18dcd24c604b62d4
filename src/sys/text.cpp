// Padding, money and file-size formatting, name cleaning, and the fields of line files.
#include "sys/text.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace velmora::sys {
namespace {

// Decodes one UTF-8 sequence at the start of text; nullopt for a malformed one (the caller
// then takes a single byte as it is).
std::optional<char32_t> DecodeUTF8(std::string_view text, std::size_t& width) {
  // Bytes are read unsigned, so that values from 0x80 up compare as such where char is signed. The
  // text must hold at least one byte, since the lead is read unchecked.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = b(0);
  std::size_t n;
  char32_t cp;
  if (lead < 0x80) {
    width = 1;
    return lead;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    // 0xc0 and 0xc1 are left out of this range because they could begin only overlong forms of
    // ASCII characters.
    n = 2;
    cp = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3;
    cp = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() < n) return std::nullopt;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return std::nullopt;
    // Takes in six bits per continuation byte: E2 82 AC starts as 2, becomes 0x82 and ends as
    // 0x20AC.
    cp = (cp << 6) | (b(i) & 0x3f);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
      (cp >= 0xd800 && cp <= 0xdfff))
    return std::nullopt;
  // Set on success alone: after nullopt the caller's width keeps its earlier value, which
  // ValidatePath presets to 1.
  width = n;
  return cp;
}

// Inserts the separator before every group of three digits counted from the right.
void AppendGrouped(std::string& out, std::string_view digits, std::string_view sep) {
  std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    // For "1234567" the remaining count n - i is a multiple of three at i = 1 and i = 4, giving
    // 1,234,567 with a comma; i > 0 prevents a leading separator.
    if (i > 0 && (n - i) % 3 == 0) out.append(sep);
    out.push_back(digits[i]);
  }
}

}  // namespace

// Picks the shortest of the four UTF-8 forms by the size of the code point. The value itself is
// not checked, so the caller must pass a real character.
void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// MoneyShift relies on both directions: extra fraction digits are cut and missing ones filled. The
// result has exactly length bytes after filling only if the filler is one byte long.
std::string ToLength(std::string_view text, std::string_view filler, std::size_t length) {
  if (text.size() >= length) return std::string(text.substr(0, length));
  std::string out(text);
  out.reserve(text.size() + (length - text.size()) * filler.size());
  for (std::size_t i = text.size(); i < length; ++i) out.append(filler);
  return out;
}

// Cuts where character number count + 1 would start: "aéb" has starts at bytes 0, 1 and 3, so a
// count of 2 keeps the first three bytes. The result is a view into text and lives no longer than
// its bytes.
std::string_view CutRunes(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count)
      return text.substr(0, i);
  }
  return text;
}

std::string Money(std::string_view digits, int precision, char32_t separator) {
  if (precision < 0) precision = 0;
  if (digits.empty() || (precision == 0 && separator == 0)) return std::string(digits);
  std::string_view sign;
  // The sign is set aside so that padding and grouping see digits alone: "-5" with precision 2
  // becomes "-0.05".
  if (digits.front() == '-') {
    sign = digits.substr(0, 1);
    digits.remove_prefix(1);
  }
  auto prec = static_cast<std::size_t>(precision);
  std::string padded;
  if (digits.size() <= prec) {
    // Pads to one digit more than the precision, so that the integer part is never empty: "5" with
    // precision 2 becomes "005", split into "0" and "05". The views taken below then point into
    // padded.
    padded.assign(prec + 1 - digits.size(), '0');
    padded.append(digits);
    digits = padded;
  }
  std::string_view whole = digits.substr(0, digits.size() - prec);
  std::string_view fraction = digits.substr(digits.size() - prec);
  std::string sep;
  if (separator != 0) AppendUTF8(sep, separator);

  std::string out(sign);
  out.reserve(sign.size() + digits.size() * (1 + sep.size()) + 1);
  if (sep.empty())
    out.append(whole);
  else
    AppendGrouped(out, whole, sep);
  if (prec > 0) {
    out.push_back('.');
    if (sep.empty() || prec <= 3) {
      out.append(fraction);
    } else {
      // Long fractions get a separator after the 4th, 7th, ... digit, never at the end.
      for (std::size_t i = 0; i < fraction.size(); ++i) {
        out.push_back(fraction[i]);
        std::size_t k = i + 1;
        if (k >= 4 && (k - 4) % 3 == 0 && k < fraction.size()) out.append(sep);
      }
    }
  }
  return out;
}

std::string MoneyShift(std::string_view amount, int precision) {
  if (precision < 0) precision = 0;
  // A comma is looked for first; a dot counts as the decimal mark only in an amount without a
  // comma.
  std::size_t cut = amount.find(',');
  if (cut == std::string_view::npos) cut = amount.find('.');
  std::string_view whole = amount.substr(0, cut);
  std::string_view fraction =
      cut == std::string_view::npos ? std::string_view() : amount.substr(cut + 1);
  std::string text(whole);
  // Joining the parts shifts the decimal mark. With precision 2, "12,5" gives "1250", "7" gives
  // "700" and "1.239" gives "123": surplus digits are cut, not rounded.
  text += ToLength(fraction, "0", static_cast<std::size_t>(precision));

  // A signed 64-bit decimal: an optional sign, then at least one digit and nothing else.
  std::string_view number = text;
  bool negative = false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  if (number.empty()) return "0";
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), magnitude);
  // Parsing must use up the whole text. As the type is unsigned, a second minus sign fails here
  // too, as does a number beyond 64 bits.
  if (ec != std::errc() || end != number.data() + number.size()) return "0";
  // The negative range reaches one further: 9223372036854775808 is accepted only with a minus
  // sign.
  std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  if (magnitude > limit) return "0";
  return text;
}

std::string FileSize(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // 1234567 is divided twice to 1.234567 and prints as "1.23 MB". The bound on unit keeps the
  // index inside the table.
  while (value >= 1000 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  // printf rounds the exact binary value, ties to even.
  char buf[64];
  std::snprintf(buf, sizeof buf, unit < 2 ? "%.0f %s" : "%.2f %s", value, kUnits[unit]);
  return buf;
}

std::string ValidatePath(std::string_view text, std::string_view forbidden, char32_t replacement) {
  // Decodes the forbidden list afresh for each lookup. A malformed byte in it matches nothing and
  // is stepped over singly.
  auto is_forbidden = [&](char32_t cp) {
    for (std::size_t i = 0; i < forbidden.size();) {
      std::size_t width = 1;
      auto f = DecodeUTF8(forbidden.substr(i), width);
      if (f && *f == cp) return true;
      i += width;
    }
    return false;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Reset for each character, because a failed decode leaves it alone; the malformed byte is
    // then copied as it is and the loop still advances.
    std::size_t width = 1;
    auto cp = DecodeUTF8(text.substr(i), width);
    if (cp && (*cp < 32 || is_forbidden(*cp)))
      AppendUTF8(out, replacement);
    else
      out.append(text.substr(i, width));
    i += width;
  }
  return out;
}

// The fields are views into line, so its bytes must outlive them. A blank line gives an empty
// vector.
std::vector<std::string_view> Fields(std::string_view line) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::vector<std::string_view> out;
  std::size_t pos = line.find_first_not_of(kSpace);
  while (pos != std::string_view::npos) {
    std::size_t end = line.find_first_of(kSpace, pos);
    out.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
    // After the last field end is npos, and a search from there finds nothing, which ends the
    // loop.
    pos = line.find_first_not_of(kSpace, end);
  }
  return out;
}

// Works in one pass over the input, so the "&" of an entity just written is not escaped again.
std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Moves past an entity once it is decoded, so "&amp;lt;" becomes "&lt;" and not "<".
std::string UnescapeHTML(std::string_view stored) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&#39;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#34;", '"'}};
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size();) {
    bool decoded = false;
    if (stored[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (stored.substr(i).starts_with(entity)) {
          out += c;
          i += entity.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += stored[i++];
  }
  return out;
}

}  // namespace velmora::sys
