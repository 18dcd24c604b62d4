// Dates, moments and whole numbers that users type or rows hold: reading any text is safe, and
// a date or number that was read comes back unchanged when written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/display.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::db::detail;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto ymd = ParseDMY(text)) {
    if (ymd->size() != 8 || DateDisplay(*ymd) != text) std::abort();
  }
  const std::string shown = DateDisplay(text);
  if (shown != text) {
    auto back = ParseDMY(shown);
    if (!back || *back != text) std::abort();
  }
  if (auto n = ParseInt(text)) {
    auto again = ParseInt(std::to_string(*n));
    if (!again || *again != *n) std::abort();
  }
  const std::string moment = UTimeDisplay(text);
  if (moment.empty() != text.empty()) std::abort();
  return 0;
}
