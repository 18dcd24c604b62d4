// Random texts over the ID alphabet.
#include "core/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/app.h"

namespace velmora::core {

std::string RandomID(std::size_t length) {
  std::string out(length, '\0');
  if (length == 0) return out;
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // Keys and salts made from a failed source would be guessable; no caller can recover from
  // that, so the process stops rather than hand one out. OpenSSL's source is safe for threads.
  for (std::size_t done = 0; done < length;) {
    std::size_t chunk = std::min<std::size_t>(length - done, 1u << 20);
    if (RAND_bytes(bytes + done, static_cast<int>(chunk)) != 1) {
      std::fputs("RandomID: the random source failed\n", stderr);
      std::abort();
    }
    done += chunk;
  }
  // 256 is a multiple of 32, so the low five bits of a uniform byte are uniform.
  for (auto& c : out) c = IDAlphabet[static_cast<unsigned char>(c) & 31];
  return out;
}

}  // namespace velmora::core
