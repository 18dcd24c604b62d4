// Fuzzes ID-key and URL-key reading: no input may crash it, and what reads back must encode to
// a key that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sys/idkey.h"

using velmora::sys::GetIDHash;
using velmora::sys::ParseURLKey;
using velmora::sys::SetIDHash;
using velmora::sys::URLKey;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto read = GetIDHash(text);
  if (read.tail.empty() && read.id != 0) std::abort();  // an unreadable key names nothing
  if (!read.tail.empty()) {
    auto id = static_cast<std::uint64_t>(read.id);
    auto again = GetIDHash(SetIDHash(id, read.tail));
    if (again != read) std::abort();
    if (read.tail.size() >= text.size()) std::abort();
    if (text.substr(text.size() - read.tail.size()) != read.tail) std::abort();
  }

  (void)ParseURLKey(text);

  // The input as a number and a tail: writing then reading gives them back.
  if (size >= 8) {
    std::uint64_t number;
    std::memcpy(&number, data, 8);
    std::string_view tail = text.substr(8);
    if (!tail.empty()) {
      auto back = GetIDHash(SetIDHash(number, tail));
      if (static_cast<std::uint64_t>(back.id) != number || back.tail != tail) std::abort();
    }
    if (ParseURLKey(URLKey(number)) != static_cast<std::uint32_t>(number)) std::abort();
  }
  return 0;
}
