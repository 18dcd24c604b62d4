// scrypt key derivation and AES-256-GCM sealing: nonce | ciphertext | tag | salt.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "crypto/crypto.h"

namespace velmora::crypto {
namespace {

// OpenSSL's default limit (32 MiB) is just below what N = 32768, r = 8 needs (about 32 MiB
// + 3 KiB).
constexpr std::uint64_t kScryptMaxMem = 64ull << 20;
// EVP update calls take int lengths.
constexpr std::size_t kChunk = 1u << 30;

// Ties the cipher context to a unique_ptr, so the early error returns of sealing and opening free
// it too.
struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

const unsigned char* U(Bytes b) { return reinterpret_cast<const unsigned char*>(b.data()); }
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

// Sealing passes an empty salt to get a fresh one, opening passes the salt stored with the data.
// The same passphrase, salt and length give the same key, so the salt has to travel with whatever
// was sealed.
Result<DerivedKey> DerivePassphrase(Bytes passphrase, Bytes salt, std::size_t key_length) {
  DerivedKey out;
  if (salt.empty()) {
    auto fresh = RandomBytes(kSaltSize);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    out.salt = std::move(*fresh);
  } else {
    out.salt.assign(salt);
  }
  out.key.assign(key_length, '\0');
  if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(), U(out.salt), out.salt.size(), kScryptN,
                     kScryptR, kScryptP, kScryptMaxMem, U(out.key), key_length) != 1)
    return Fail("scrypt: key derivation failed");
  return out;
}

namespace detail {

// Lays out nonce, ciphertext, tag and salt in one buffer: 100 plain bytes give 12 + 100 + 16 + 16
// = 144. The salt is appended as given and takes no part in the encryption. AESOpenWithKey counts
// kSaltSize bytes back from the end, so a salt of another length would shift where it looks for
// the tag. A nonce must not be used twice with one key under GCM.
Result<std::string> AESSealWithKey(Bytes key, Bytes nonce, Bytes plain, Bytes salt) {
  if (key.size() != kKeySize || nonce.size() != kNonceSize) return Fail("encrypt: bad key");
  Ctx ctx(EVP_CIPHER_CTX_new());
  // No nonce length is set because 12 bytes is the GCM default in OpenSSL; another kNonceSize
  // would need an extra control call here and in AESOpenWithKey.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(key), U(nonce)) != 1)
    return Fail("encrypt: cannot set up the cipher");
  std::string out;
  out.resize(kNonceSize + plain.size() + kTagSize + salt.size());
  std::copy(nonce.begin(), nonce.end(), out.begin());
  unsigned char* dst = U(out) + kNonceSize;
  for (std::size_t done = 0; done < plain.size();) {
    std::size_t n = std::min(kChunk, plain.size() - done);
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), dst + done, &written, U(plain) + done, static_cast<int>(n)) !=
        1)
      return Fail("encrypt: cipher failed");
    // GCM works as a stream, so an update writes as many bytes as it takes in and the input offset
    // serves as the output offset too.
    done += n;
  }
  int tail = 0;
  // The tag can be fetched only after the final call. That call adds no ciphertext in GCM, so
  // handing it the tag's place as output is harmless.
  unsigned char* tag = dst + plain.size();
  if (EVP_EncryptFinal_ex(ctx.get(), tag, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
    return Fail("encrypt: cipher failed");
  std::copy(salt.begin(), salt.end(), out.begin() + kNonceSize + plain.size() + kTagSize);
  return out;
}

Result<std::string> AESOpenWithKey(Bytes key, Bytes sealed) {
  // The smallest valid input is 12 + 16 + 16 = 44 bytes, an empty text. The check also keeps the
  // unsigned subtraction for body from wrapping around.
  if (sealed.size() < kNonceSize + kTagSize + kSaltSize)
    return Fail("decrypt: the sealed data is too short");
  if (key.size() != kKeySize) return Fail("decrypt: bad key");
  Bytes nonce = sealed.substr(0, kNonceSize);
  std::size_t body = sealed.size() - kNonceSize - kTagSize - kSaltSize;
  Bytes cipher = sealed.substr(kNonceSize, body);
  // Copied because the control call that sets the tag takes a non-const pointer, while sealed is a
  // read-only view.
  std::string tag(sealed.substr(kNonceSize + body, kTagSize));
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(key), U(nonce)) != 1)
    return Fail("decrypt: cannot set up the cipher");
  std::string plain(body, '\0');
  for (std::size_t done = 0; done < body;) {
    std::size_t n = std::min(kChunk, body - done);
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), U(plain) + done, &written, U(cipher) + done,
                          static_cast<int>(n)) != 1)
      return Fail("decrypt: cipher failed");
    done += n;
  }
  int tail = 0;
  // The expected tag must be set before the final call, which does the comparison. Until it
  // succeeds, the bytes in plain are decrypted but unverified.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, U(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), U(plain) + body, &tail) != 1) {
    // Nothing of an unauthenticated text may leave this function.
    OPENSSL_cleanse(plain.data(), plain.size());
    return Fail("decrypt: message authentication failed");
  }
  return plain;
}

}  // namespace detail

// Draws a new salt and a new nonce on each call, so sealing the same text twice gives different
// bytes.
Result<std::string> AESEncrypt(Bytes passphrase, Bytes plain) {
  auto derived = DerivePassphrase(passphrase, {}, kKeySize);
  if (!derived) return std::unexpected(std::move(derived.error()));
  auto nonce = RandomBytes(kNonceSize);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto sealed = detail::AESSealWithKey(derived->key, *nonce, plain, derived->salt);
  OPENSSL_cleanse(derived->key.data(), derived->key.size());
  return sealed;
}

Result<std::string> AESDecrypt(Bytes passphrase, Bytes sealed) {
  // Checked before the salt is cut off: with fewer than 16 bytes the start position would wrap
  // around and substr would throw.
  if (sealed.size() < kNonceSize + kTagSize + kSaltSize)
    return Fail("decrypt: the sealed data is too short");
  auto derived = DerivePassphrase(passphrase, sealed.substr(sealed.size() - kSaltSize), kKeySize);
  if (!derived) return std::unexpected(std::move(derived.error()));
  auto plain = detail::AESOpenWithKey(derived->key, sealed);
  OPENSSL_cleanse(derived->key.data(), derived->key.size());
  return plain;
}

}  // namespace velmora::crypto
