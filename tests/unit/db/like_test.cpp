// The LIKE of every connection: wildcards and case folding in any alphabet.
#include <gtest/gtest.h>

#include "db/db.h"
#include "db/like.h"
#include "db/rows.h"
#include "support/tempdir.h"

namespace velmora::db {
namespace {

TEST(Like, WildcardsAndCaseFolding) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"%принтер%", "Наш Принтер", true},
      {"%принтер%", "ПРИНТЕР", true},
      {"%ПРИНТЕР%", "принтер сломан", true},
      {"прин%", "Принтер", true},
      {"прин%", "мой принтер", false},
      {"%straße%", "STRASSE", false},  // one character never folds to two
      {"%ΣΟΦΙΑ%", "σοφια", true},
      {"%printer%", "PRINTER", true},
      {"a_c", "abc", true},
      {"a_c", "aжc", true},
      {"a_c", "ac", false},
      {"a%c", "ac", true},
      {"a%%c", "abbbc", true},
      {"%a%b%c%", "xaxxbxxcx", true},
      {"%a%b%c%", "xaxxcxxbx", false},
      {"", "", true},
      {"", "a", false},
      {"%", "", true},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"е", "ё", false},  // different letters, not cases of one letter
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::LikeMatch(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;

  // An escape makes the wildcard literal; invalid UTF-8 matches only itself or a wildcard.
  EXPECT_TRUE(detail::LikeMatch("100!%", "100%", U'!'));
  EXPECT_FALSE(detail::LikeMatch("100!%", "1000", U'!'));
  EXPECT_TRUE(detail::LikeMatch("a!_c", "a_c", U'!'));
  EXPECT_FALSE(detail::LikeMatch("a!_c", "abc", U'!'));
  EXPECT_FALSE(detail::LikeMatch("a!", "a", U'!'));
  EXPECT_TRUE(detail::LikeMatch("x_y", "x\xffy"));
  EXPECT_TRUE(detail::LikeMatch("%\xff%", "a\xfe"));  // both read as U+FFFD

  // Long texts and patterns with many wildcards stay fast (no exponential backtracking).
  std::string text(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "%a";
  EXPECT_FALSE(detail::LikeMatch(pattern + "b", text));
}

TEST(Like, RegisteredOnEveryConnection) {
  ASSERT_TRUE(InitBase().has_value());
  testing::TempDir dir;
  ASSERT_TRUE(DB::Create("sqlite", dir / "app.db", dir / "storage").has_value());
  auto db = DB::Open("sqlite", dir / "app.db", dir / "storage");
  ASSERT_TRUE(db.has_value());
  for (const char* name : {"Принтер", "ПРИНТЕР", "принтер сломан", "Printer"}) {
    ASSERT_TRUE(
        (*db)->Exec("INSERT INTO forms (name, title) VALUES(?, ?)", {name, name}).has_value());
  }
  // Readers (the pool) and the writer (a transaction) both fold.
  EXPECT_EQ(
      (*db)->QueryInt("SELECT count(*) FROM forms WHERE title LIKE ?", {"%принтер%"}).value_or(-1),
      3);
  EXPECT_EQ(
      (*db)->QueryInt("SELECT count(*) FROM forms WHERE title NOT LIKE ?", {"прин%"}).value_or(-1),
      1);
  auto tx = (*db)->Begin();
  ASSERT_TRUE(tx.has_value());
  EXPECT_EQ(tx->QueryInt("SELECT count(*) FROM forms WHERE title LIKE ?", {"ПРИН%"}).value_or(-1),
            3);
  EXPECT_EQ(tx->QueryInt("SELECT 'a%' LIKE 'a!%' ESCAPE '!'").value_or(-1), 1);
  EXPECT_FALSE(tx->QueryInt("SELECT 'a' LIKE 'a' ESCAPE 'ab'").has_value());
  EXPECT_TRUE(tx->QueryInt("SELECT NULL LIKE 'a'").has_value());

  // The generic filter's "contains" and "begins with" on a listing.
  TableOptions options;
  options.Columns = {{"title"}};
  options.Filter = {{.Column = "title", .Type = FilterContains, .Value = "принтер"}};
  auto listed = QueryTable(**db, "forms", options);
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  EXPECT_EQ(listed->Info.Count, 3);
  options.Filter = {{.Column = "title", .Type = FilterBeginAt, .Value = "PRIN"}};
  listed = QueryTable(**db, "forms", options);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->Info.Count, 1);
}

}  // namespace
}  // namespace velmora::db
