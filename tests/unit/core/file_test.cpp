// Line reading, atomic writes, folder creation and the embedded files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/file.h"
#include "core/resources.h"
#include "support/tempdir.h"

namespace velmora::core {
namespace {

using testing::TempDir;
using testing::WriteText;

// Each line is copied into a string of its own, so the result doesn't depend on the views handed
// to the callback. Returning true asks for the next line.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  ForEachLine(text, [&](std::string_view l) {
    out.emplace_back(l);
    return true;
  });
  return out;
}

TEST(ReadLines, SplitsOnLineFeedAndDropsCarriageReturn) {
  // An empty line in the middle is kept, and the last line counts even without a line feed. A line
  // feed at the very end adds no empty line after it.
  EXPECT_EQ(Lines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Lines("a\n"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(Lines("").empty());
}

TEST(ReadLines, LongLineEndsReadingSilently) {
  // The limit itself is already too long: kMaxLine - 1 characters pass, kMaxLine do not. Reading
  // then ends at that line, so "a" is kept and the "b" after it is never delivered.
  std::string just_below(kMaxLine - 1, 'x');
  std::string too_long(kMaxLine, 'y');
  EXPECT_EQ(Lines("a\n" + just_below + "\nb").size(), 3u);
  EXPECT_EQ(Lines("a\n" + too_long + "\nb"), (std::vector<std::string>{"a"}));
}

TEST(ReadLines, StopsWhenCallbackSaysSo) {
  TempDir dir;
  WriteText(dir / "f.txt", "1\n2\n3\n");
  int seen = 0;
  auto st = ReadLines(DirTree(dir.Path()), "f.txt", [&](std::string_view) { return ++seen < 2; });
  ASSERT_TRUE(st);
  EXPECT_EQ(seen, 2);
  EXPECT_FALSE(ReadLines(DirTree(dir.Path()), "missing.txt", [](auto) { return true; }));
}

TEST(WriteFileAtomic, ReplacesWholeFileWithPermissions) {
  TempDir dir;
  auto path = dir / "ws.txt";
  // Longer than the new text, so a leftover tail would show if the file were only written over.
  WriteText(path, "old content that is longer");
  ASSERT_TRUE(WriteFileAtomic(path, "new", std::filesystem::perms(0600)));
  EXPECT_EQ(testing::ReadText(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  // Missing parent folders are not created; the write fails instead.
  EXPECT_FALSE(WriteFileAtomic(dir / "no" / "such" / "dir", "x"));
}

TEST(CreateDir, CreatesOnceAndLeavesExistingAlone) {
  TempDir dir;
  ASSERT_TRUE(CreateDir(dir / "log"));
  ASSERT_TRUE(CreateDir(dir / "log"));
  WriteText(dir / "file", "x");
  EXPECT_TRUE(CreateDir(dir / "file"));  // something exists there: not an error
  EXPECT_TRUE(std::filesystem::is_directory(dir / "log"));
  // Only one level is made: "a" doesn't exist, so "a/b" fails.
  EXPECT_FALSE(CreateDir(dir / "a" / "b"));
}

TEST(Embedded, FindsFilesByPath) {
  auto lang = Embedded("langs/russian.lng");
  ASSERT_TRUE(lang.has_value());
  EXPECT_NE(lang->find("code"), std::string_view::npos);
  EXPECT_FALSE(Embedded("langs/none.lng").has_value());
  auto files = EmbeddedFiles();
  EXPECT_TRUE(
      std::is_sorted(files.begin(), files.end(), [](auto& a, auto& b) { return a.path < b.path; }));
}

}  // namespace
}  // namespace velmora::core
