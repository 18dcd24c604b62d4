// printf-style texts ("%s", "%d", "%v", "%[2]s") filled with values in their default text form.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velmora::core {

//! Fills the placeholders of a text in printf style: "%s", "%d" and "%v" take the next value,
//! "%[n]s" (also d, v) the n-th, "%%" is a percent sign. Any value fits any of them, so numbers
//! may fill "%s". A placeholder without a value, and any other "%" sequence, stays as written.
inline std::string FormatText(std::string_view pattern, std::span<const std::string> values) {
  auto is_verb = [](char c) { return c == 's' || c == 'd' || c == 'v'; };
  std::string out;
  out.reserve(pattern.size() + 16 * values.size());
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      ++i;
      continue;
    }
    char verb = pattern[i + 1];
    if (verb == '%') {
      out += '%';
      i += 2;
      continue;
    }
    std::size_t index = next;
    std::size_t length = 2;  // "%s"
    if (verb == '[') {
      // "%[n]s": the n-th value, counted from 1.
      std::size_t close = pattern.find(']', i + 2);
      std::size_t n = 0;
      bool digits = close != std::string_view::npos && close > i + 2 && close - i - 2 <= 4;
      for (std::size_t k = i + 2; digits && k < close; ++k) {
        if (pattern[k] < '0' || pattern[k] > '9') digits = false;
        n = n * 10 + static_cast<std::size_t>(pattern[k] - '0');
      }
      if (!digits || n == 0 || close + 1 >= pattern.size() || !is_verb(pattern[close + 1])) {
        out += c;
        ++i;
        continue;
      }
      index = n - 1;
      length = close + 2 - i;
    } else if (!is_verb(verb)) {
      out += c;
      ++i;
      continue;
    }
    if (index < values.size()) {
      out += values[index];
    } else {
      out.append(pattern.substr(i, length));
    }
    next = index + 1;
    i += length;
  }
  return out;
}

//! FormatText with each value in its default text form.
template <class... Args>
std::string Sprintf(std::string_view pattern, const Args&... args) {
  const std::array<std::string, sizeof...(Args)> values{fmt::format("{}", args)...};
  return FormatText(pattern, values);
}

//! The text without the ASCII white space at both ends.
inline std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

//! The parts with the separator between each two.
inline std::string Join(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace velmora::core
