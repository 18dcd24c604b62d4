// Display and storage forms of dates, moments and whole numbers.
#include "db/display.h"

#include <charconv>

#include "core/platform.h"

namespace velmora::db::detail {

namespace {

// Empty text, signs and spaces are refused, which is what lets Number convert without checks of
// its own.
bool Digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects text that passed Digits; callers give it at most four digits, so the int can't overflow.
int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

bool ValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // 2000 is a leap year, 1900 is not. The month was checked above, so the table index stays within
  // 0 to 11.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

}  // namespace

std::optional<std::int64_t> ParseInt(std::string_view text) {
  std::string_view digits = text;
  // std::from_chars takes a minus but no plus, so a plus is removed by hand; "+-5" is refused
  // because it would otherwise read as -5.
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || (plus && digits.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end check refuses trailing text such as "12a"; a value beyond 64 bits sets ec and gives
  // nothing too.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::string> ParseDMY(std::string_view text) {
  // The fixed length and dot positions make the slices below valid: "05.03.2024" becomes
  // "20240305", while "5.3.2024" is refused.
  if (text.size() != 10 || text[2] != '.' || text[5] != '.') return std::nullopt;
  std::string_view day = text.substr(0, 2), month = text.substr(3, 2), year = text.substr(6, 4);
  if (!Digits(day) || !Digits(month) || !Digits(year)) return std::nullopt;
  if (!ValidDate(Number(year), Number(month), Number(day))) return std::nullopt;
  std::string out;
  out.reserve(8);
  out.append(year).append(month).append(day);
  return out;
}

std::string DateDisplay(std::string_view text) {
  if (text.size() != 8 || !Digits(text)) return std::string(text);
  std::string_view year = text.substr(0, 4), month = text.substr(4, 2), day = text.substr(6, 2);
  // Eight digits alone aren't enough: "20240230" comes back unchanged, as February has no day 30.
  if (!ValidDate(Number(year), Number(month), Number(day))) return std::string(text);
  std::string out;
  out.reserve(10);
  out.append(day).append(".").append(month).append(".").append(year);
  return out;
}

std::string UTimeDisplay(std::string_view text) {
  // Without this, zero would be shown as the local moment of the Unix epoch.
  if (text == "0") return "0";
  auto seconds = ParseInt(text);
  if (!seconds) return std::string(text);
  std::time_t moment = static_cast<std::time_t>(*seconds);
  auto local = core::platform::LocalTime(moment);
  if (!local) return std::string(text);
  char out[32];
  // The format yields 17 characters, well within the buffer, and n leaves out the terminating
  // null.
  std::size_t n = std::strftime(out, sizeof out, "%d.%m.%y %H:%M:%S", &*local);
  return std::string(out, n);
}

std::string DateOf(std::time_t moment) {
  std::tm local = core::platform::LocalTime(moment).value_or(std::tm{});
  char out[16];
  std::size_t n = std::strftime(out, sizeof out, "%Y%m%d", &local);
  return std::string(out, n);
}

}  // namespace velmora::db::detail
