// Fuzzes the reader of webhook updates: no body may crash it, and what it accepts holds only
// what a message can hold.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telegram/update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto update = velmora::telegram::ParseUpdate(body);
  if (!update || !update->Message) return 0;
  const auto& m = *update->Message;
  // Every text read comes out of the body itself.
  if (m.Text.size() > size || m.Caption.size() > size || m.Photo.size() > size) std::abort();
  (void)velmora::telegram::FirstDelivery(1, update->UpdateID);
  return 0;
}
