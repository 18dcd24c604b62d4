// ID keys, URL keys, the reverse digit table and random strings.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <thread>

#include "sys/idkey.h"

namespace velmora::sys {
namespace {

// Pins how numbers become text in an alphabet of 32 characters, 5 bits each, and how that text is
// read back. URLKey writes bare digits that ParseURLKey reads in 32 bits; SetIDHash puts a digit
// count in front and a tail behind, and GetIDHash takes both apart in 64 bits. DigitValue gives 0
// for ASCII characters outside the alphabet and -1 for bytes from 128 on, and the readers show the
// same split between lenient and refused input. The numbers here sit at the edges of one digit, of
// 32 bits and of 64 bits.
constexpr std::uint64_t kNumbers[] = {0,
                                      1,
                                      31,
                                      32,
                                      1000,
                                      std::uint64_t{1} << 32,
                                      (std::uint64_t{1} << 32) - 1,
                                      std::uint64_t{1} << 63,
                                      ~std::uint64_t{0}};

TEST(IDAlphabet, ReverseTableReadsEveryCharacter) {
  EXPECT_EQ(IDAlphabet, "123456789abcdefghijkmnprstuvwxyz");
  for (std::size_t k = 0; k < IDAlphabet.size(); ++k)
    EXPECT_EQ(DigitValue(IDAlphabet[k]), static_cast<int>(k)) << IDAlphabet[k];
  // Characters outside the alphabet read like its first character.
  for (char c : std::string_view("0loqAZ-_ ./\x7f")) EXPECT_EQ(DigitValue(c), 0) << int(c);
  // Checked apart from the loop above, whose text is a C string and ends at the first zero byte.
  EXPECT_EQ(DigitValue('\0'), 0);
  // Where char is signed these values are negative, so a table lookup has to go through an
  // unsigned index.
  for (int b = 128; b < 256; ++b) EXPECT_EQ(DigitValue(static_cast<char>(b)), -1) << b;
}

TEST(URLKey, WritesBase32MostSignificantFirst) {
  // 1000 = 31 * 32 + 8 gives "z" for 31 and "9" for 8. All 64 bits need twelve digits of 5 bits
  // and a leading one of 4 bits, whose value 15 is "g".
  const std::pair<std::uint64_t, std::string_view> cases[] = {{0, "1"},
                                                              {1, "2"},
                                                              {31, "z"},
                                                              {32, "21"},
                                                              {35, "24"},
                                                              {1000, "z9"},
                                                              {~0ull, "gzzzzzzzzzzzz"}};
  for (auto [n, key] : cases) {
    EXPECT_EQ(URLKey(n), key) << n;
    EXPECT_EQ(ParseURLKey(key), static_cast<std::uint32_t>(n)) << key;
  }
}

TEST(URLKey, ParsesIn32BitArithmetic) {
  // Higher bits are lost on reading: 2^32 comes back as 0 and 2^32 - 1 unchanged.
  for (std::uint64_t n : kNumbers)
    EXPECT_EQ(ParseURLKey(URLKey(n)), static_cast<std::uint32_t>(n)) << n;
  EXPECT_EQ(ParseURLKey(""), 0u);
  EXPECT_EQ(ParseURLKey("2l"), 32u);  // "l" is not in the alphabet: digit 0
  // One byte beyond ASCII makes the whole key 0, even after a good digit.
  EXPECT_EQ(ParseURLKey("2\xd0\x96"), 0u);
  EXPECT_EQ(ParseURLKey("\xff"), 0u);
}

TEST(IDHash, WritesLengthDigitsAndTail) {
  // The first character is the digit count in the same alphabet: "2" has the value 1, and "d" is
  // the digit 12.
  EXPECT_EQ(SetIDHash(12, "T"), "2dT");
  EXPECT_EQ(SetIDHash(32, "T"), "321T");
  EXPECT_EQ(SetIDHash(1000, "T"), "3z9T");
  EXPECT_EQ(SetIDHash(0, "X"), "21X");
  EXPECT_EQ(SetIDHash(0, ""), "21");
  // 13 digits follow, and "e" has the value 13.
  EXPECT_EQ(SetIDHash(~0ull, "T"), "egzzzzzzzzzzzzT");
}

TEST(IDHash, RoundTripsEveryNumberAndTail) {
  const std::string tails[] = {
      "X",         "abc123def456",       "with space,comma", "\xd0\x9f\xd1\x80\xd0\xb8",
      RandStr(12), std::string(300, 'q')};
  for (std::uint64_t n : kNumbers) {
    for (const auto& tail : tails) {
      std::string key = SetIDHash(n, tail);
      IDHash back = GetIDHash(key);
      // id is signed, so numbers from 2^63 on come back negative and are compared as unsigned.
      EXPECT_EQ(static_cast<std::uint64_t>(back.id), n) << key;
      EXPECT_EQ(back.tail, tail) << key;
    }
  }
}

TEST(IDHash, UnreadableKeysNameNothing) {
  const std::string_view cases[] = {
      "",      // too short
      "2",     // too short
      "2d",    // no tail would remain
      "9abc",  // claims 8 digits
      "321",   // claims 2 digits, nothing left
      "\xd0\x9f"
      "abc",  // length character beyond ASCII
      "3\xd0\x9f"
      "tail",  // digit beyond ASCII
      "32\xff"
      "tail",  // digit beyond ASCII
  };
  // An unreadable key gives a default IDHash, with no half-read number or tail left in it.
  for (auto key : cases) EXPECT_EQ(GetIDHash(key), IDHash{}) << key;
}

TEST(IDHash, LenientReading) {
  const std::pair<std::string_view, IDHash> cases[] = {
      {"21X", {0, "X"}},
      {"1X", {0, "X"}},                 // zero digits
      {"2lX", {0, "X"}},                // "l" reads as 0
      {"3zZX", {31 * 32, "X"}},         // capitals read as 0
      {"21\xd0\x96", {0, "\xd0\x96"}},  // the tail may be any text
      {"ezzzzzzzzzzzzzT", {-1, "T"}},   // 2^65 - 1 wraps to all ones
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(GetIDHash(key), want) << key;
}

TEST(RandStr, DrawsUniformlyFromTheAlphabet) {
  EXPECT_EQ(RandStr(0), "");
  std::string text = RandStr(64000);
  ASSERT_EQ(text.size(), 64000u);
  std::array<int, 32> counts{};
  for (char c : text) {
    int d = DigitValue(c);
    // Checked before counting, because a foreign ASCII character would read as 0 and be counted as
    // "1".
    ASSERT_NE(IDAlphabet.find(c), std::string_view::npos) << c;
    ++counts[d];
  }
  // Expected 2000 each, standard deviation about 44: these bounds are more than 6 of them.
  for (int k = 0; k < 32; ++k) {
    EXPECT_GT(counts[k], 1700) << IDAlphabet[k];
    EXPECT_LT(counts[k], 2300) << IDAlphabet[k];
  }
}

TEST(RandStr, ManyThreadsGetDistinctStrings) {
  constexpr int kThreads = 4, kEach = 2000;
  // Each thread appends only to its own inner vector, and the outer one keeps its size, so no lock
  // is needed.
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(RandStr(12));
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& v : drawn) all.insert(v.begin(), v.end());
  // 12 characters carry 60 bits, so a chance repeat among 8000 strings is practically ruled out; a
  // repeat would mean that threads draw the same sequence.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace velmora::sys
