// Padding, money and file-size formatting, and name cleaning.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "sys/text.h"

namespace velmora::sys {
namespace {

// Checks the text helpers one function at a time, mostly as tables of arguments and expected
// results, with the input printed when a row fails. The tests share no state, so their order does
// not matter, and a new rule can usually be pinned by adding a row. Many rows sit on an edge:
// empty text, the last value that fits a type, a rounding tie.
TEST(ToLength, PadsCutsOrKeeps) {
  struct Case {
    std::string_view text, filler;
    std::size_t length;
    std::string_view want;
  };
  // The filler is repeated once for each missing byte and not cut to fit: "ab" with length 4 lacks
  // two, so "xy" is added twice and the result has six bytes.
  const Case cases[] = {
      {"abc", "0", 5, "abc00"}, {"abc", "0", 3, "abc"},    {"abcdef", "0", 2, "ab"},
      {"", "0", 2, "00"},       {"ab", "xy", 4, "abxyxy"}, {"abc", "0", 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ToLength(c.text, c.filler, c.length), c.want) << c.text << " " << c.length;
}

TEST(Money, Formats) {
  struct Case {
    std::string_view digits;
    int precision;
    char32_t separator;
    std::string_view want;
  };
  // The digits count the smallest unit and precision places the point, padding with zeros: "5"
  // with precision 2 is "0.05". A separator of 0 turns grouping off. Empty text stays empty, while
  // a lone minus counts as zero.
  const Case cases[] = {
      {"123456789", 2, U' ', "1 234 567.89"},
      {"-5", 2, U' ', "-0.05"},
      {"1234567", 0, U' ', "1 234 567"},
      {"5", 2, 0, "0.05"},
      {"", 2, U' ', ""},
      {"1234567", 0, 0, "1234567"},  // nothing to do
      {"100", 2, 0, "1.00"},
      {"12", 2, 0, "0.12"},
      {"-123456", 2, U' ', "-1 234.56"},
      {"123", 0, U' ', "123"},
      {"123456", 0, U' ', "123 456"},
      {"1234", 0, U'\u00a0', "1\u00a0234"},
      {"123456789", 3, U',', "123,456.789"},
      {"-", 2, U' ', "-0.00"},
      {"123456789", 5, U' ', "1 234.5678 9"},  // long fractions are grouped after digit 4, 7, ...
      {"12345678901", 8, U' ', "123.4567 890 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Money(c.digits, c.precision, c.separator), c.want) << c.digits << " " << c.precision;
}

TEST(MoneyShift, ReadsTypedAmounts) {
  // The way back from typed text to a digit string. A short fraction is padded ("12,5" becomes
  // 1250), a long one is cut without rounding ("1.234" becomes 123), and text that is no amount,
  // or is out of range, gives "0".
  const std::tuple<std::string_view, int, std::string_view> cases[] = {
      {"12,5", 2, "1250"},
      {"7", 2, "700"},
      {"1.234", 2, "123"},
      {"abc", 2, "0"},
      {"-3.5", 2, "-350"},
      {"1,2.5", 2, "0"},  // the comma wins; "2.5" is no fraction
      {"1 000", 2, "0"},
      {"12.5", 0, "12"},
      {"92233720368547758.07", 2, "9223372036854775807"},
      {"92233720368547758.08", 2, "0"},  // past the signed 64-bit range
      {"-92233720368547758.08", 2, "-9223372036854775808"},
      {"-", 0, "0"},
      {".", 0, "0"},
  };
  for (const auto& [amount, precision, want] : cases)
    EXPECT_EQ(MoneyShift(amount, precision), want) << amount << " " << precision;
}

TEST(FileSize, DecimalUnits) {
  // Units step by 1000. KB is rounded to a whole number, MB and above to two decimals. Ties go to
  // even there too: 1.125 becomes 1.12 and 1.375 becomes 1.38.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0 B"},           {999, "999 B"},       {1000, "1 KB"},
      {1500, "2 KB"},  // ties go to the even neighbour
      {2500, "2 KB"},       {3500, "4 KB"},       {1234567, "1.23 MB"},
      {1125000, "1.12 MB"}, {1375000, "1.38 MB"}, {1000000000, "1.00 GB"},
      {~0ull, "18.45 EB"},
  };
  for (auto [bytes, want] : cases) EXPECT_EQ(FileSize(bytes), want) << bytes;
}

TEST(ValidatePath, ReplacesControlAndForbiddenCharacters) {
  constexpr std::string_view kFormNames = " \\/`'\"";
  // Matching goes by whole characters: the three bytes of U+20AC become one "_". Control
  // characters are replaced even with an empty forbidden list, but 0x7f and the invalid byte 0xff
  // stay. The literal with \x01 is split because the following "c" would otherwise be read as a
  // hex digit.
  const std::tuple<std::string_view, std::string_view, char32_t, std::string_view> cases[] = {
      {"my form/name", kFormNames, U'-', "my-form-name"},
      {"a\\b`c'd\"e", kFormNames, U'-', "a-b-c-d-e"},
      {"a\tb\x01"
       "c\x7f",
       "", U'-', "a-b-c\x7f"},
      {"\xd0\x9f\xd1\x80\xd0\xb8 \xd0\xbc", kFormNames, U'-', "\xd0\x9f\xd1\x80\xd0\xb8-\xd0\xbc"},
      {"a\u20acb", "\u20ac", U'_', "a_b"},
      {"a/b", "/", U'\u2014', "a\u2014b"},
      {"bad\xff", kFormNames, U'-', "bad\xff"},
      {"", kFormNames, U'-', ""},
  };
  for (const auto& [text, forbidden, replacement, want] : cases)
    EXPECT_EQ(ValidatePath(text, forbidden, replacement), want) << text;
}

TEST(Fields, SplitAtRunsOfWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(Fields(""), V{});
  EXPECT_EQ(Fields(" \t "), V{});
  EXPECT_EQ(Fields("a"), V{"a"});
  // The extra parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(Fields("  a \t b\vc  "), (V{"a", "b", "c"}));
}

TEST(ParseDecimal, WholeTextInTheTypesRange) {
  struct Case {
    std::string_view text;
    std::optional<std::int32_t> want;  // nothing: refused
  };
  const Case cases[] = {
      {"1", 1},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", {}},
      {"-2147483649", {}},
      {"", {}},
      {"-", {}},
      {"+-1", {}},
      {"1x", {}},
      {"x1", {}},
      {" 1", {}},
      {"1.0", {}},
  };
  for (const auto& c : cases) {
    auto got = ParseDecimal<std::int32_t>(c.text);
    // Stops before the dereferences below, which need both sides to hold a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.text;
    }
  }
  EXPECT_EQ(ParseDecimal<std::int32_t>("abc").error().Message(), "parsing \"abc\": invalid syntax");
  EXPECT_EQ(ParseDecimal<std::int32_t>("9999999999").error().Message(),
            "parsing \"9999999999\": value out of range");
  EXPECT_FALSE(ParseDecimal<std::uint32_t>("-1"));
  // An unsigned type takes no sign at all, although "+7" is accepted for a signed one.
  EXPECT_FALSE(ParseDecimal<std::uint32_t>("+1"));
}

}  // namespace
}  // namespace velmora::sys
