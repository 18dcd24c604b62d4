// Reading log lines back in tests.
#include "support/logline.h"

namespace velmora::testing {

// Splits a log line at each "|" after dropping one final newline, keeping empty fields: "a||b\n"
// gives "a", "" and "b".
std::vector<std::string> LogFields(const std::string& line) {
  std::vector<std::string> out;
  std::string body = line.substr(0, line.size() - (line.ends_with('\n') ? 1 : 0));
  std::size_t start = 0;
  while (true) {
    auto bar = body.find('|', start);
    out.push_back(body.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

}  // namespace velmora::testing
