// bcrypt through libxcrypt, stored as hexadecimal text.
#include "crypto/passwords.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "crypto/crypto.h"

namespace velmora::crypto::security {
namespace {

// struct crypt_data is 32 KiB: too large for the small stacks some callers run on.
std::unique_ptr<crypt_data> NewCryptData() {
  auto data = std::make_unique<crypt_data>();
  // libxcrypt expects the object to be zeroed before its first use.
  std::memset(data.get(), 0, sizeof(crypt_data));
  return data;
}

// Tests only the prefix, such as "$2b$"; the length test comes first so that the four index reads
// stay in range. The rest of the hash is left for crypt_rn to judge.
bool IsBcrypt(std::string_view hash) {
  return hash.size() > 4 && hash[0] == '$' && hash[1] == '2' &&
         (hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y') && hash[3] == '$';
}

}  // namespace

Result<std::string> GetPassHash(std::string_view password) {
  if (password.find('\0') != std::string_view::npos)
    return Fail("password: contains a NUL character");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // No random bytes given: libxcrypt draws them from the system's secure source.
  if (crypt_gensalt_rn("$2b$", kBcryptCost, nullptr, 0, setting, sizeof setting) == nullptr)
    return Fail("bcrypt: cannot make a salt");
  auto data = NewCryptData();
  // crypt_rn needs a NUL-terminated string, which a view does not promise. The copy is wiped as
  // soon as the hash is made.
  std::string pw(password);
  const char* hash = crypt_rn(pw.c_str(), setting, data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(pw.data(), pw.size());
  // libxcrypt reports failure as a null pointer or as a text starting with '*', which no real hash
  // does.
  if (hash == nullptr || hash[0] == '*') return Fail("bcrypt: hashing failed");
  // hash points into data, so it has to be encoded before data is wiped.
  std::string hex = HexEncode(hash);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return hex;
}

bool CheckPassHash(std::string_view password, std::string_view stored_hex) {
  if (password.find('\0') != std::string_view::npos) return false;
  auto stored = HexDecode(stored_hex);
  // A NUL inside the decoded hash would make c_str() end early, so crypt_rn would see another text
  // than the comparison below.
  if (!stored || !IsBcrypt(*stored) || stored->find('\0') != std::string::npos) return false;
  auto data = NewCryptData();
  std::string pw(password);
  // The stored hash doubles as the setting: its variant, cost and salt are read from its start.
  // Hashes made with another cost therefore still match after kBcryptCost changes.
  const char* hash = crypt_rn(pw.c_str(), stored->c_str(), data.get(), sizeof(crypt_data));
  OPENSSL_cleanse(pw.data(), pw.size());
  bool match = hash != nullptr && hash[0] != '*' && ConstantTimeEqual(hash, *stored);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return match;
}

}  // namespace velmora::crypto::security
