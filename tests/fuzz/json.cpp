// Fuzzes the reader of outside JSON: no input may crash it, nothing it accepts nests deeper than
// the limit, and what it accepts writes out and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

using velmora::core::kMaxJSONDepth;
using velmora::core::ParseJSON;
using Json = nlohmann::ordered_json;

namespace {

// The deepest nesting of arrays and objects, walked without recursion.
std::size_t Depth(const Json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    ++depth;
    if (depth > deepest) deepest = depth;
    for (const auto& child : *node) stack.emplace_back(&child, depth);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = ParseJSON(text);
  if (!value) {
    if (value.error().Message().empty()) std::abort();
    return 0;
  }
  if (Depth(*value) > kMaxJSONDepth) std::abort();
  // The reader refuses invalid UTF-8, so what it accepts writes out unchanged.
  auto again = ParseJSON(value->dump());
  if (!again || *again != *value) std::abort();
  return 0;
}
