// MD5, CRC-32, HMAC-SHA-256, random bytes, hexadecimal text and constant-time comparison.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <algorithm>

#include "crypto/crypto.h"

namespace velmora::crypto {

// EVP_Digest takes the whole text in one call; an MD5 digest fills the 16 bytes of the array
// exactly.
std::array<unsigned char, 16> MD5(std::string_view text) {
  std::array<unsigned char, 16> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}

std::string MD5Hex(std::string_view text) {
  auto digest = MD5(text);
  return HexEncode(Bytes(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::uint32_t CRC32(std::string_view text) {
  // Called with Z_NULL, zlib returns the starting value of the checksum. The _z variant takes a
  // size_t length, so long texts need no splitting.
  uLong crc = crc32_z(0L, Z_NULL, 0);
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(text.data()), text.size());
  return static_cast<std::uint32_t>(crc);
}

// Draws in steps of at most 1 MiB because RAND_bytes takes an int length; 2.5 MiB takes three
// steps. A failed step drops the bytes drawn so far, and a count of 0 returns an empty string.
Result<std::string> RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t done = 0; done < count;) {
    std::size_t chunk = std::min<std::size_t>(count - done, 1u << 20);
    if (RAND_bytes(p + done, static_cast<int>(chunk)) != 1)
      return Fail("random source: cannot draw bytes");
    done += chunk;
  }
  return out;
}

std::string HMACSHA256(Bytes key, Bytes data) { return HMACSHA2(256, key, data); }

std::string HMACSHA2(int bits, Bytes key, Bytes data) {
  const EVP_MD* md = bits == 256 ? EVP_sha256()
                     : bits == 384 ? EVP_sha384()
                     : bits == 512 ? EVP_sha512()
                                   : nullptr;
  if (md == nullptr) return {};
  // Sized for the largest digest OpenSSL has; HMAC sets size to the real length: 32, 48 or 64
  // bytes.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &size);
  return std::string(reinterpret_cast<const char*>(mac), size);
}

bool ConstantTimeEqual(Bytes a, Bytes b) {
  if (a.size() != b.size()) return false;
  // Empty input is settled first, so the null data pointer an empty view may hold does not reach
  // CRYPTO_memcmp.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string HexEncode(Bytes bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and shift to a negative index.
    // As unsigned, 0xAB gives 10 and 11, the digits "ab".
    auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 15];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return Fail("hex: odd length");
  // Yields 0 to 15 for a digit and -1 for anything else, so one sign test on both halves rejects a
  // bad pair. "4f" becomes 4 << 4 | 15 = 79.
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = value(hex[2 * i]);
    int lo = value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return Fail("hex: invalid digit");
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace velmora::crypto
