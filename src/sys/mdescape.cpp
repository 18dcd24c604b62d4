// Preparation of plain message text for the Markdown renderer.
#include "sys/mdescape.h"

namespace velmora::sys {

std::string MDEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 8);
  // A line feed after text is held back: what follows decides whether it becomes a hard break
  // (more text) or stays a plain line feed (an empty line, i.e. a paragraph break).
  bool pending = false;
  for (char c : text) {
    if (pending) out += c == '\n' ? "\n" : "  \n";
    switch (c) {
      case '<':
        out += "&lt;";
        pending = false;
        break;
      case '>':
        out += "&gt;";
        pending = false;
        break;
      case '\n':
        pending = true;
        // Compared unsigned: bytes of UTF-8 sequences count as text, not as control characters.
        if (out.empty() || static_cast<unsigned char>(out.back()) <= ' ') {
          out += '\n';
          pending = false;
        }
        break;
      case '\r':
        pending = false;
        break;
      default:
        out += c;
        pending = false;
    }
  }
  return out;
}

}  // namespace velmora::sys
