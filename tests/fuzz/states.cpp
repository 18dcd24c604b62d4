// Fuzzes the state-file decoder: no input may crash it, and whatever it accepts must encode to
// bytes that decode to the same tree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ws/state_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto tree = velmora::ws::DecodeStates(bytes);
  if (!tree) {
    if (tree.error().Message().empty()) std::abort();
    return 0;
  }
  // Compared as encodings: a NaN number is not equal to itself as a value.
  std::string once = velmora::ws::EncodeStates(*tree);
  auto again = velmora::ws::DecodeStates(once);
  if (!again) std::abort();
  if (velmora::ws::EncodeStates(*again) != once) std::abort();
  return 0;
}
