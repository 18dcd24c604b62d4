// Digests, checksums, keyed hashes, hexadecimal text, scrypt and AES-256-GCM sealing.
#include <gtest/gtest.h>

#include "crypto/crypto.h"

namespace velmora::crypto {
namespace {

std::string Hex(std::string_view bytes) { return HexEncode(bytes); }
std::string Unhex(std::string_view hex) { return HexDecode(hex).value(); }

TEST(Digest, KnownValues) {
  EXPECT_EQ(MD5Hex("hello"), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(MD5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  auto raw = MD5("hello");
  // MD5 returns raw bytes, so they are viewed as characters to reach the hexadecimal helper. The
  // result must equal the MD5Hex text for the same input.
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())),
            "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(CRC32("hello"), 0x3610a686u);
  // The standard check value of CRC-32, computed over the nine digits.
  EXPECT_EQ(CRC32("123456789"), 0xcbf43926u);
  EXPECT_EQ(CRC32(""), 0u);
  // RFC 4231, test case 2.
  EXPECT_EQ(Hex(HMACSHA256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Hex, RoundTripsAndRefusesBadText) {
  std::string all;
  // Covers each of the 256 byte values, including NUL and those that are negative as a signed
  // char.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(HexDecode(HexEncode(all)).value(), all);
  EXPECT_EQ(HexEncode("\x01\xab"), "01ab");
  // Decoding takes capital letters, while encoding always writes small ones.
  EXPECT_EQ(HexDecode("01AB").value(), "\x01\xab");
  EXPECT_EQ(HexDecode("").value(), "");
  // In turn: an odd length, a wrong second digit, two wrong digits, a space inside and a 0x
  // prefix. None is skipped or repaired.
  for (std::string_view bad : {"0", "0g", "zz", "01 2", "0x01"})
    EXPECT_FALSE(HexDecode(bad).has_value()) << bad;
}

TEST(ConstantTimeEqual, ComparesBytes) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  // The explicit length 3 keeps the bytes after the NUL. Built from plain C strings, both values
  // would end after "a" and the next line would compare equal.
  EXPECT_TRUE(ConstantTimeEqual(std::string_view("a\0b", 3), std::string_view("a\0b", 3)));
  EXPECT_FALSE(ConstantTimeEqual(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", ""));
}

TEST(RandomBytes, FreshEachTime) {
  EXPECT_EQ(RandomBytes(0).value(), "");
  // Two independent draws of 32 bytes coincide with a chance of 1 in 2^256, so equal values mean a
  // broken source.
  auto a = RandomBytes(32).value(), b = RandomBytes(32).value();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

TEST(DerivePassphrase, ScryptWithFixedParameters) {
  // Computed with another scrypt implementation for N 32768, r 8, p 1.
  auto given = DerivePassphrase("password", "0123456789abcdef", 32).value();
  EXPECT_EQ(Hex(given.key), "8524b08c620f420f5b8587162aac7db9e03ad91a69c237fb96a7dd3a5f55120d");
  // The salt comes back with the key, because the same key cannot be derived again without it.
  EXPECT_EQ(given.salt, "0123456789abcdef");

  auto fresh = DerivePassphrase("password", "", 16).value();
  EXPECT_EQ(fresh.salt.size(), kSaltSize);
  EXPECT_EQ(fresh.key.size(), 16u);
  EXPECT_NE(fresh.salt, given.salt);
}

TEST(AESWithKey, MatchesTheGCMTestVector) {
  // AES-256-GCM with an all-zero key and nonce over one zero block.
  std::string key(32, '\0'), nonce(12, '\0'), plain(16, '\0'), salt(16, 's');
  auto sealed = detail::AESSealWithKey(key, nonce, plain, salt).value();
  // The sealed layout is nonce, encrypted text, tag, salt: 12 + 16 + 16 + 16 = 60 bytes here. The
  // salt is just appended, as the key is given directly.
  EXPECT_EQ(Hex(sealed), Hex(nonce) + "cea7403d4d606b6e074ec5d3baf39d18" +
                             "d0d1c8a799996bf0265b98b5d48ab919" + Hex(salt));
  EXPECT_EQ(detail::AESOpenWithKey(key, sealed).value(), plain);
}

TEST(AESWithKey, EveryChangedByteIsRefused) {
  std::string key = Unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  std::string nonce = "twelve bytes", salt(16, 'x');
  std::string plain = "1,1,n,helpbot,123:token\n";
  auto sealed = detail::AESSealWithKey(key, nonce, plain, salt).value();
  // 12 + 24 + 16 + 16 = 68 bytes. The loop below covers the first 52: nonce 0 to 11, encrypted
  // text 12 to 35, tag 36 to 51.
  ASSERT_EQ(sealed.size(), kNonceSize + plain.size() + kTagSize + kSaltSize);
  // The salt belongs to key derivation, which this opener skips; every other byte is checked.
  for (std::size_t i = 0; i < sealed.size() - kSaltSize; ++i) {
    std::string bad = sealed;
    // Flipping one bit is enough, and the fresh copy in each round keeps the changes from adding
    // up.
    bad[i] ^= 0x01;
    auto opened = detail::AESOpenWithKey(key, bad);
    ASSERT_FALSE(opened.has_value()) << "byte " << i;
    EXPECT_EQ(opened.error().Message(), "decrypt: message authentication failed");
  }
  std::string other_key = key;
  other_key[31] ^= 0x80;
  EXPECT_FALSE(detail::AESOpenWithKey(other_key, sealed).has_value());
  // Nonce and salt have fixed sizes and no length is stored, so one missing byte shifts where the
  // tag and the salt are found.
  EXPECT_FALSE(detail::AESOpenWithKey(key, sealed.substr(0, sealed.size() - 1)).has_value());
}

TEST(AES, SealsAndOpensWithThePassphrase) {
  std::string pass = "0123456789abcdef";
  std::string plain = "1,1,n,helpbot,123:token,with,commas\n2,1,,shop,456:other\n";
  auto sealed = AESEncrypt(pass, plain).value();
  // GCM does not pad, so the encrypted text is as long as the plain text and sealing adds a fixed
  // 44 bytes.
  ASSERT_EQ(sealed.size(), kNonceSize + plain.size() + kTagSize + kSaltSize);
  EXPECT_EQ(sealed.find("token"), std::string::npos);
  EXPECT_EQ(AESDecrypt(pass, sealed).value(), plain);

  // The layout: the key comes from the trailing salt, the nonce leads.
  auto key = DerivePassphrase(pass, sealed.substr(sealed.size() - kSaltSize), kKeySize).value();
  EXPECT_EQ(detail::AESOpenWithKey(key.key, sealed).value(), plain);

  // This passphrase differs in its last letter. It derives another key, so the failure looks the
  // same as for changed data.
  auto wrong = AESDecrypt("0123456789abcdeg", sealed);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(), "decrypt: message authentication failed");

  // The tag does not cover the salt, yet a change there is still caught through the derived key.
  std::string salted = sealed;
  salted.back() ^= 0x01;  // another salt derives another key
  EXPECT_FALSE(AESDecrypt(pass, salted).has_value());
}

TEST(AES, EmptyPlainTextAndShortInput) {
  auto sealed = AESEncrypt("pass", "").value();
  EXPECT_EQ(sealed.size(), kNonceSize + kTagSize + kSaltSize);
  EXPECT_EQ(AESDecrypt("pass", sealed).value(), "");
  // 44 bytes are needed for nonce, tag and salt, so 43 is the longest input that is too short. It
  // is refused by its length, with a message of its own.
  for (std::size_t size : {std::size_t{0}, std::size_t{12}, std::size_t{43}}) {
    auto opened = AESDecrypt("pass", sealed.substr(0, size));
    ASSERT_FALSE(opened.has_value()) << size;
    EXPECT_EQ(opened.error().Message(), "decrypt: the sealed data is too short");
  }
}

}  // namespace
}  // namespace velmora::crypto
