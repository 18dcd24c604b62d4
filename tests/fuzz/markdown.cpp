// Fuzz target: message text through MDEscape and the Markdown renderer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sys/mdescape.h"
#include "tickets/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string escaped = velmora::sys::MDEscape(text);
  // No tag and no carriage return may survive the escaping.
  if (escaped.find_first_of("<>\r") != std::string::npos) std::abort();
  if (!velmora::tickets::Markdown(escaped)) std::abort();
  // The renderer also meets unprepared text (raw HTML, autolinks) without failing.
  if (!velmora::tickets::Markdown(text)) std::abort();
  return 0;
}
