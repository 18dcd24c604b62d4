// Fuzzes the opening of sealed data: no input may crash it or open without the right tag.
// The scrypt key of the fixed passphrase is derived once, since a derivation per input would
// leave no time for fuzzing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/crypto.h"

namespace crypto = velmora::crypto;

namespace {

constexpr std::string_view kPassphrase = "fuzz passphrase!";
constexpr std::string_view kSalt = "fuzz-salt-16byte";

const std::string& Key() {
  static const std::string key = [] {
    auto derived = crypto::DerivePassphrase(kPassphrase, kSalt, crypto::kKeySize);
    if (!derived) std::abort();
    return derived->key;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string& key = Key();

  // As sealed data: opening must fail cleanly unless the input is genuine.
  auto opened = crypto::detail::AESOpenWithKey(key, input);
  if (opened) {
    std::size_t overhead = crypto::kNonceSize + crypto::kTagSize + crypto::kSaltSize;
    if (opened->size() + overhead != size) std::abort();
  }
  // Short inputs are refused before any key is derived.
  if (size < crypto::kNonceSize + crypto::kTagSize + crypto::kSaltSize &&
      crypto::AESDecrypt(kPassphrase, input).has_value())
    std::abort();

  // As plain data: a seal opens to the same bytes, and a changed byte is refused.
  if (size >= crypto::kNonceSize) {
    std::string_view nonce = input.substr(0, crypto::kNonceSize);
    std::string_view plain = input.substr(crypto::kNonceSize);
    auto sealed = crypto::detail::AESSealWithKey(key, nonce, plain, kSalt);
    if (!sealed) std::abort();
    auto back = crypto::detail::AESOpenWithKey(key, *sealed);
    if (!back || *back != plain) std::abort();
    std::string changed = *sealed;
    std::size_t at = (plain.empty() ? 0 : static_cast<unsigned char>(plain[0])) %
                     (changed.size() - crypto::kSaltSize);
    changed[at] ^= 0x20;
    if (crypto::detail::AESOpenWithKey(key, changed)) std::abort();
  }
  return 0;
}
