// The protected file and password hashes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/app.h"
#include "crypto/crypto.h"
#include "crypto/passwords.h"
#include "crypto/security.h"
#include "support/tempdir.h"

namespace velmora::crypto::security {
namespace {

using velmora::testing::TempDir;

// The passphrase is the 16 raw digest bytes, not their 32 hexadecimal digits. They are encoded
// here only for the comparison.
TEST(Passphrase, IsTheRawMD5OfIdentityAndSalt) {
  auto pass = Passphrase("velmora-helpdesk-id", "1234567890abcdef");
  EXPECT_EQ(HexEncode(std::string_view(reinterpret_cast<const char*>(pass.data()), pass.size())),
            "e5479f30d92c4ec43f752219dfb4a0dc");
}

TEST(ProtectedFile, WrittenSealedAndOpenedOnlyUnderTheSameSalt) {
  TempDir dir;
  auto path = dir / "tgbots";
  std::string plain = "1,1,n,helpbot,123:token\n";
  ASSERT_TRUE(WriteFile(path, plain, "velmora-helpdesk-id", "salt-one-16chars").has_value());

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask 07777 also covers the setuid, setgid and sticky bits, so the file must be readable
  // and writable by its owner and carry nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  std::string raw = velmora::testing::ReadText(path);
  EXPECT_EQ(raw.size(), kNonceSize + plain.size() + kTagSize + kSaltSize);
  EXPECT_EQ(raw.find("token"), std::string::npos);

  EXPECT_EQ(ReadFile(path, "velmora-helpdesk-id", "salt-one-16chars").value(), plain);
  // Another salt gives another passphrase and so another key. The error is therefore the one for
  // failed authentication, with the file name in front.
  auto other = ReadFile(path, "velmora-helpdesk-id", "salt-two-16chars");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().Message(), "tgbots: decrypt: message authentication failed");
  EXPECT_EQ(std::filesystem::directory_iterator(dir.Path())->path(), path);  // no leftovers
}

TEST(ProtectedFile, UsesTheConfiguredIdentityAndSalt) {
  TempDir dir;
  // The configuration is shared by the whole process. It is saved here and put back before the
  // first assertion, so a failure cannot leave the test values behind.
  core::Config saved = core::Cfg();
  core::Config config;
  config.salt = "configured-salt1";
  core::SetConfig(config);
  auto written = WriteFile(dir / "f", "data");
  // Reads with identity and salt spelled out what was written without them, which shows that the
  // short form takes both from the configuration. It has to run before the old configuration
  // returns.
  auto read = ReadFile(dir / "f", core::Cfg().appid, "configured-salt1");
  core::SetConfig(saved);
  ASSERT_TRUE(written.has_value()) << written.error().Message();
  EXPECT_EQ(read.value(), "data");
  EXPECT_FALSE(ReadFile(dir / "missing").has_value());
}

TEST(PassHash, HashesAndChecks) {
  auto hex = GetPassHash("correct horse").value();
  // A bcrypt hash has 60 characters, and hexadecimal doubles that to 120.
  ASSERT_EQ(hex.size(), 120u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  // New hashes use the 2b variant with cost 12, which means 2^12 = 4096 rounds.
  EXPECT_EQ(HexDecode(hex).value().substr(0, 7), "$2b$12$");
  EXPECT_TRUE(CheckPassHash("correct horse", hex));
  EXPECT_FALSE(CheckPassHash("correct horsE", hex));
}

TEST(PassHash, VerifiesPublishedHashesOfEveryVariant) {
  // A published bcrypt test vector (cost 5), under each prefix.
  for (std::string_view prefix : {"$2a$", "$2b$", "$2y$"}) {
    std::string hash =
        std::string(prefix) + "05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
    // Cost and salt are read from the stored hash, so one made with cost 5 is accepted although
    // new ones use 12.
    EXPECT_TRUE(CheckPassHash("U*U", HexEncode(hash))) << prefix;
    EXPECT_FALSE(CheckPassHash("U*V", HexEncode(hash))) << prefix;
  }
}

TEST(PassHash, MalformedInputNeverMatches) {
  std::string good = HexEncode("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW");
  std::string upper = good;
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(CheckPassHash("U*U", upper));  // hexadecimal of either case decodes
  // Each entry must give a plain false. Cutting two digits removes one byte, which leaves 59 of
  // the 60 characters of the hash.
  const std::string bad[] = {
      "",
      "zz",
      good.substr(1),                   // odd length
      good.substr(0, good.size() - 2),  // truncated hash
      // Valid hashes of "U*U", but not bcrypt: MD5-crypt, DES and SHA-256 crypt.
      HexEncode("$1$saltsalt$eCO9Xe85XuPs3sRCW8ErV1"),
      HexEncode("abCY/CHNnliwA"),
      HexEncode("$5$saltsalt$OMy5aWo4z28SrY9VJsycnRm.r3aGU2qS9f1uej2OER/"),
      HexEncode("*0"),
  };
  for (const auto& stored : bad) EXPECT_FALSE(CheckPassHash("U*U", stored)) << stored;
  // bcrypt would read only up to the NUL: such a password neither hashes nor matches.
  EXPECT_FALSE(CheckPassHash(std::string_view("U*U\0more", 8), good));
  // The length 9 is given explicitly, since a plain C string would end at the NUL and hash as
  // "pass".
  EXPECT_FALSE(GetPassHash(std::string_view("pass\0word", 9)).has_value());
}

}  // namespace
}  // namespace velmora::crypto::security
