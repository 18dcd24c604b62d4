// Spooled request bodies: no name left on disk, the bytes read back whole, in slices and after
// the memory of a scanned mapping was given back.
#include "core/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace velmora::core {
namespace {

using testing::ReadText;
using testing::TempDir;

TEST(SpoolFile, KeepsTheBytesWithoutANameAndGivesThemBackInSlices) {
  TempDir dir;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 23);
  {
    auto file = SpoolFile::Create(dir.Path());
    ASSERT_TRUE(file.has_value()) << file.error().Message();
    // Appends in pieces, as the body arrives.
    for (std::size_t at = 0; at < bytes.size(); at += 70000)
      ASSERT_TRUE((*file)->Append(std::string_view(bytes).substr(at, 70000)).has_value());
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "the spool file has a name";
    EXPECT_EQ((*file)->Size(), static_cast<std::int64_t>(bytes.size()));

    auto view = (*file)->View();
    ASSERT_TRUE(view.has_value());
    EXPECT_TRUE(*view == bytes);
    // Given back memory is read again from the disk when touched.
    (*file)->Release(200000);
    EXPECT_TRUE(*view == bytes);

    FileSlice slice = (*file)->Slice(12345, 100000);
    auto read = slice.ReadAll();
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(*read == bytes.substr(12345, 100000));
    int out = ::open((dir / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    EXPECT_TRUE(slice.CopyTo(out).has_value());
    ::close(out);
    EXPECT_TRUE(ReadText(dir / "copy") == bytes.substr(12345, 100000));

    // A slice that claims more than the file holds is an error, not zeros.
    char buffer[16];
    EXPECT_FALSE((*file)->Slice(bytes.size() - 4, 16).ReadAt(0, buffer, 16).has_value());
  }
  std::filesystem::remove(dir / "copy");
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(SpoolFile, LeftoversOfAKilledRunAreRemoved) {
  TempDir dir;
  testing::WriteText(dir / "body-Ab12Cd", "partial");
  testing::WriteText(dir / "keep.txt", "other");
  RemoveSpoolLeftovers(dir.Path());
  EXPECT_FALSE(std::filesystem::exists(dir / "body-Ab12Cd"));
  EXPECT_TRUE(std::filesystem::exists(dir / "keep.txt"));
}

}  // namespace
}  // namespace velmora::core
