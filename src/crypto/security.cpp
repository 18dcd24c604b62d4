// The protected file: read and open, seal and write.
#include "crypto/security.h"

#include <openssl/crypto.h>

#include "core/app.h"
#include "core/file.h"
#include "crypto/crypto.h"

namespace velmora::crypto::security {
namespace {

// Borrows the array without copying, so the array must outlive the view and be wiped only after
// the view's last use.
Bytes View(const std::array<unsigned char, 16>& a) {
  return Bytes(reinterpret_cast<const char*>(a.data()), a.size());
}

}  // namespace

std::array<unsigned char, 16> Passphrase(std::string_view identity, std::string_view salt) {
  std::string text;
  // Reserving the full length keeps the second append from moving the text to a new buffer and
  // leaving an uncleansed copy behind.
  text.reserve(identity.size() + salt.size());
  text.append(identity);
  text.append(salt);
  // The order, identity first and then salt, decides the digest: changing it would make existing
  // protected files unreadable.
  auto digest = MD5(text);
  OPENSSL_cleanse(text.data(), text.size());
  return digest;
}

Result<std::string> ReadFile(const std::filesystem::path& path, std::string_view identity,
                             std::string_view salt) {
  auto sealed = core::ReadWholeFile(path);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  auto pass = Passphrase(identity, salt);
  auto plain = AESDecrypt(View(pass), *sealed);
  // Wiped before the result is checked, so the success and the error path both leave no passphrase
  // here. A failed decryption is then reported with the file name, without its folder.
  OPENSSL_cleanse(pass.data(), pass.size());
  if (!plain) return Wrap(path.filename().string(), std::move(plain.error()));
  return plain;
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  return ReadFile(path, core::Cfg().appid, core::Cfg().salt);
}

Status WriteFile(const std::filesystem::path& path, std::string_view plain,
                 std::string_view identity, std::string_view salt) {
  // Everything is sealed in memory first; if that fails, the function returns before the file at
  // path is touched.
  auto pass = Passphrase(identity, salt);
  auto sealed = AESEncrypt(View(pass), plain);
  OPENSSL_cleanse(pass.data(), pass.size());
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return core::WriteFileAtomic(path, *sealed, core::kPrivateFile);
}

Status WriteFile(const std::filesystem::path& path, std::string_view plain) {
  return WriteFile(path, plain, core::Cfg().appid, core::Cfg().salt);
}

}  // namespace velmora::crypto::security
