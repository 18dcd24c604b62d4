// Digests, checksums, random bytes, keyed hashes, scrypt and AES-256-GCM sealing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::crypto {

//! Bytes are carried in std::string throughout; a view of them.
using Bytes = std::string_view;

//! The MD5 digest of the text as 32 lower-case hexadecimal digits.
std::string MD5Hex(std::string_view text);
//! The raw 16-byte MD5 digest of the text.
std::array<unsigned char, 16> MD5(std::string_view text);
//! The IEEE CRC-32 of the text.
std::uint32_t CRC32(std::string_view text);
//! Count bytes from the cryptographically secure random source.
Result<std::string> RandomBytes(std::size_t count);
//! The raw 32-byte HMAC-SHA-256 of the data under the key.
std::string HMACSHA256(Bytes key, Bytes data);
//! The raw HMAC of the data under the key with SHA-256, SHA-384 or SHA-512 (bits 256, 384 or
//! 512); empty for any other number of bits.
std::string HMACSHA2(int bits, Bytes key, Bytes data);
//! True when both byte strings are equal; the time taken depends only on their lengths.
bool ConstantTimeEqual(Bytes a, Bytes b);
//! Lower-case hexadecimal text of the bytes.
std::string HexEncode(Bytes bytes);
//! The bytes of a hexadecimal text (either case); an odd length or a non-hex digit is an error.
Result<std::string> HexDecode(std::string_view hex);

//! The scrypt work factors of every derivation: N = 32768, r = 8, p = 1.
inline constexpr std::uint64_t kScryptN = 32768;
inline constexpr std::uint64_t kScryptR = 8;
inline constexpr std::uint64_t kScryptP = 1;
//! Length of the random salt drawn when none is given, and of the salt at the end of sealed data.
inline constexpr std::size_t kSaltSize = 16;
//! Length of the GCM nonce at the start of sealed data.
inline constexpr std::size_t kNonceSize = 12;
//! Length of the GCM tag that follows the ciphertext.
inline constexpr std::size_t kTagSize = 16;
//! Length of the AES-256 key.
inline constexpr std::size_t kKeySize = 32;

//! A derived key with the salt it was derived with.
struct DerivedKey {
  std::string key;   //!< key_length bytes
  std::string salt;  //!< the given salt, or the 16 fresh bytes drawn for it
};

//! scrypt (N 32768, r 8, p 1) over the passphrase; an empty salt draws 16 fresh random bytes.
Result<DerivedKey> DerivePassphrase(Bytes passphrase, Bytes salt, std::size_t key_length);

//! Seals the plain bytes under a key derived from the passphrase with a fresh salt:
//! nonce (12) | ciphertext | tag (16) | salt (16).
Result<std::string> AESEncrypt(Bytes passphrase, Bytes plain);
//! Opens data sealed by AESEncrypt; a short input, a wrong passphrase or any changed byte is an
//! error.
Result<std::string> AESDecrypt(Bytes passphrase, Bytes sealed);

namespace detail {
//! Seals with a ready 32-byte key and nonce, appending the salt (no derivation).
Result<std::string> AESSealWithKey(Bytes key, Bytes nonce, Bytes plain, Bytes salt);
//! Opens sealed data with a ready 32-byte key, ignoring its trailing salt (no derivation).
Result<std::string> AESOpenWithKey(Bytes key, Bytes sealed);
}  // namespace detail

}  // namespace velmora::crypto
