// Unit storage: packing, closing units, files kept by themselves, the unit list, reads, deletes.
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/storage.h"
#include "support/tempdir.h"

namespace velmora::storage {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadText;
using velmora::testing::TempDir;
using velmora::testing::WriteText;

// Distinct bytes per file, so that a read from the wrong place shows.
std::string Bytes(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 + (i >> 9));
  return s;
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Path() / "ws" / "1" / "storage";
    fs::create_directories(root_);
    store_ = Reopen();
  }

  std::unique_ptr<Storage> Reopen() {
    auto s = Storage::Open(root_);
    EXPECT_TRUE(s.has_value()) << s.error().Message();
    return s ? std::move(*s) : nullptr;
  }

  Placement Add(std::int64_t id, const std::string& bytes, std::int64_t preview = 0) {
    auto placed = store_->AddFile(id, bytes, preview);
    EXPECT_TRUE(placed.has_value()) << placed.error().Message();
    return placed.value_or(Placement{-1, -1});
  }

  std::string Read(std::int64_t unit, std::int64_t id, std::int64_t offset, std::int64_t size) {
    auto bytes = store_->ReadFile(unit, id, offset, size);
    EXPECT_TRUE(bytes.has_value()) << bytes.error().Message();
    return bytes.value_or("<error>");
  }

  std::size_t FilesOnDisk() {
    std::size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(root_)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  TempDir dir_;
  fs::path root_;
  std::unique_ptr<Storage> store_;
};

TEST_F(StorageTest, OpenNamesTheWorkspaceAfterTheParentFolder) {
  EXPECT_EQ(store_->WS, "1");
  EXPECT_EQ(store_->Path, root_);
  EXPECT_TRUE(store_->Units.empty());
  auto trailing = Storage::Open(root_.string() + "/");
  ASSERT_TRUE(trailing.has_value());
  EXPECT_EQ((*trailing)->WS, "1");
}

TEST_F(StorageTest, SmallFilesArePackedIntoOneUnit) {
  std::string first = Bytes(300, 'a'), second = Bytes(1000, 'b');
  Placement p7 = Add(7, first);
  EXPECT_EQ(p7.Unit, 7);
  EXPECT_EQ(p7.Offset, 0);
  EXPECT_TRUE(fs::is_directory(root_ / "1"));
  EXPECT_EQ(ReadText(root_ / "1" / "7.unit"), first);
  EXPECT_EQ(ReadText(root_ / "units.txt"), "7");

  Placement p8 = Add(8, second);
  EXPECT_EQ(p8.Unit, 7);
  EXPECT_EQ(p8.Offset, 300);
  EXPECT_EQ(ReadText(root_ / "1" / "7.unit"), first + second);
  EXPECT_EQ(FilesOnDisk(), 2u);  // the unit and its list

  EXPECT_EQ(Read(7, 7, 0, 300), first);
  EXPECT_EQ(Read(7, 8, 300, 1000), second);

  // A new run of the program goes on with the listed unit.
  store_ = Reopen();
  EXPECT_EQ(store_->Units, std::vector<std::int64_t>{7});
  EXPECT_EQ(Add(9, "x").Offset, 1300);
}

TEST_F(StorageTest, AWriteReachingTheUnitLimitClosesTheUnit) {
  Add(7, Bytes(1000, 'a'));
  // A picture with a preview is packed whatever its size; this one leaves the unit one byte short.
  std::string big = Bytes(UnitLimit - 1 - 1000, 'p');
  Placement p = Add(8, big, 5000);
  EXPECT_EQ(p.Unit, 7);
  EXPECT_EQ(p.Offset, 1000);
  EXPECT_EQ(ReadText(root_ / "units.txt"), "7");

  Placement last = Add(9, "z");
  EXPECT_EQ(last.Unit, 7);
  EXPECT_EQ(last.Offset, UnitLimit - 1);
  EXPECT_EQ(fs::file_size(root_ / "1" / "7.unit"), static_cast<std::uintmax_t>(UnitLimit));
  EXPECT_TRUE(store_->Units.empty());
  ASSERT_TRUE(fs::exists(root_ / "units.txt"));
  EXPECT_EQ(ReadText(root_ / "units.txt"), "");

  Placement next = Add(30, Bytes(10, 'n'));
  EXPECT_EQ(next.Unit, 30);
  EXPECT_EQ(next.Offset, 0);
  EXPECT_EQ(ReadText(root_ / "units.txt"), "30");
  EXPECT_EQ(fs::file_size(root_ / "1" / "7.unit"), static_cast<std::uintmax_t>(UnitLimit));
  // The preview of the large picture lies right after it.
  EXPECT_EQ(Read(7, 8, 1000 + big.size() - 5000, 5000), big.substr(big.size() - 5000));
}

TEST_F(StorageTest, LargeFilesWithoutPreviewAreKeptByThemselves) {
  Add(7, "small");
  std::string large = Bytes(7000000, 'L');
  Placement p = Add(1500, large);
  EXPECT_EQ(p.Unit, 0);
  EXPECT_EQ(p.Offset, 0);
  EXPECT_EQ(ReadText(root_ / "2" / "1500"), large);
  EXPECT_EQ(fs::file_size(root_ / "1" / "7.unit"), 5u);
  EXPECT_EQ(Read(0, 1500, 0, large.size()), large);

  // The same size with a preview goes into the open unit, preview included.
  std::string picture = Bytes(7000000, 'P'), preview = Bytes(900, 'v');
  Placement packed = Add(1501, picture + preview, 900);
  EXPECT_EQ(packed.Unit, 7);
  EXPECT_EQ(packed.Offset, 5);
  EXPECT_FALSE(fs::exists(root_ / "2" / "1501"));
  EXPECT_EQ(Read(7, 1501, 5, 7000000), picture);
  EXPECT_EQ(Read(7, 1501, 5 + 7000000, 900), preview);

  // Just below the threshold a file without preview is still packed.
  EXPECT_EQ(Add(1502, Bytes(PackLimit - 1, 'q')).Unit, 7);
  EXPECT_EQ(Add(1503, Bytes(PackLimit, 'r')).Unit, 0);
}

TEST_F(StorageTest, DeletingRemovesOnlyFilesKeptByThemselves) {
  Add(7, "packed");
  Add(2999, Bytes(PackLimit, 's'));
  std::string before = ReadText(root_ / "1" / "7.unit");

  ASSERT_TRUE(store_->DeleteFile(7, 7).has_value());
  EXPECT_EQ(ReadText(root_ / "1" / "7.unit"), before);
  EXPECT_EQ(ReadText(root_ / "units.txt"), "7");

  ASSERT_TRUE(fs::exists(root_ / "3" / "2999"));
  ASSERT_TRUE(store_->DeleteFile(0, 2999).has_value());
  EXPECT_FALSE(fs::exists(root_ / "3" / "2999"));
  EXPECT_FALSE(store_->DeleteFile(0, 2999).has_value());  // already gone

  EXPECT_TRUE(store_->RepackStart(7).has_value());
  EXPECT_TRUE(store_->RepackCommit().has_value());
  EXPECT_TRUE(store_->RepackRollback().has_value());
}

TEST_F(StorageTest, ReadsBeyondTheRecordedBytesFail) {
  Add(7, "0123456789");
  struct Case {
    std::int64_t offset, length;
    bool ok;
  };
  // A short file is damage, never zero padding; zero bytes are fine anywhere in the file
  // (a file without preview is read with length 0 at its end).
  for (Case c : {Case{0, 10, true}, Case{4, 6, true}, Case{10, 0, true}, Case{0, 11, false},
                 Case{8, 3, false}, Case{10, 1, false}, Case{25, 4, false}, Case{-1, 2, false},
                 Case{0, -1, false}}) {
    auto got = store_->ReadFile(7, 7, c.offset, c.length);
    EXPECT_EQ(got.has_value(), c.ok) << c.offset << "+" << c.length;
    if (got && c.ok) {
      EXPECT_EQ(*got, std::string("0123456789").substr(c.offset, c.length));
    }
  }

  // A unit cut short on disk: the record that reached past the new end is an error.
  Add(8, "abcdef");
  fs::resize_file(root_ / "1" / "7.unit", 13);
  auto cut = store_->ReadFile(7, 8, 10, 6);
  ASSERT_FALSE(cut.has_value());
  EXPECT_NE(cut.error().Message().find("EOF"), std::string::npos) << cut.error().Message();

  EXPECT_FALSE(store_->ReadFile(0, 4242, 0, 1).has_value());  // missing file
  EXPECT_FALSE(store_->ReadFile(55, 55, 0, 1).has_value());   // missing unit
}

TEST_F(StorageTest, AListedUnitThatVanishedIsNotRecreated) {
  Add(7, "abc");
  fs::remove(root_ / "1" / "7.unit");
  EXPECT_FALSE(store_->AddFile(8, "def", 0).has_value());
  EXPECT_FALSE(fs::exists(root_ / "1" / "7.unit"));
  // Files kept by themselves do not depend on the unit.
  EXPECT_EQ(Add(9, Bytes(PackLimit, 'k')).Unit, 0);
}

TEST_F(StorageTest, TheUnitListSkipsBadLines) {
  fs::create_directories(root_ / "41");
  WriteText(root_ / "units.txt", "abc\n12\n\n-3\n0\n7x\n40123\r\n40124");
  WriteText(root_ / "41" / "40124.unit", "head");
  store_ = Reopen();
  EXPECT_EQ(store_->Units, (std::vector<std::int64_t>{12, 40123, 40124}));
  // Only the last listed unit receives files.
  Placement p = Add(40200, "tail");
  EXPECT_EQ(p.Unit, 40124);
  EXPECT_EQ(p.Offset, 4);
  EXPECT_EQ(ReadText(root_ / "41" / "40124.unit"), "headtail");
}

TEST_F(StorageTest, FailuresToWriteAreReturned) {
  // The subfolder for the new unit cannot be made where a plain file has its name.
  WriteText(root_ / "1", "in the way");
  EXPECT_FALSE(store_->AddFile(7, "abc", 0).has_value());
  EXPECT_FALSE(store_->AddFile(8, Bytes(PackLimit, 'x'), 0).has_value());
  EXPECT_TRUE(store_->Units.empty());
}

// Uploads spooled to disk are stored from their file: a large one copied as a file of its own,
// a small one packed like any other; stored files are opened as slices for their delivery.
TEST_F(StorageTest, FilesComeFromAndGoToOpenFiles) {
  auto spool = core::SpoolFile::Create(dir_.Path());
  ASSERT_TRUE(spool.has_value());
  const std::string large = Bytes(PackLimit + 1000, 'L');
  const std::string small = Bytes(5000, 's');
  ASSERT_TRUE((*spool)->Append("head" + large + small).has_value());

  auto kept = store_->AddFile(20, (*spool)->Slice(4, static_cast<std::int64_t>(large.size())));
  ASSERT_TRUE(kept.has_value()) << kept.error().Message();
  EXPECT_EQ(kept->Unit, 0);
  EXPECT_TRUE(Read(0, 20, 0, static_cast<std::int64_t>(large.size())) == large);
  auto packed =
      store_->AddFile(21, (*spool)->Slice(4 + static_cast<std::int64_t>(large.size()), 5000));
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(packed->Unit, 21);
  EXPECT_TRUE(Read(21, 21, 0, 5000) == small);

  auto slice = store_->OpenSlice(0, 20, 1000, 2000);
  ASSERT_TRUE(slice.has_value()) << slice.error().Message();
  EXPECT_EQ(slice->ReadAll().value_or(""), large.substr(1000, 2000));
  // A removed file stays readable through a slice opened before.
  ASSERT_TRUE(store_->DeleteFile(0, 20).has_value());
  EXPECT_EQ(slice->ReadAll().value_or(""), large.substr(1000, 2000));
  // The same range checks as reads.
  EXPECT_FALSE(store_->OpenSlice(21, 21, 4000, 2000).has_value());
  EXPECT_FALSE(store_->OpenSlice(21, 21, -1, 10).has_value());
  EXPECT_FALSE(store_->OpenSlice(0, 20, 0, 1).has_value());
}

}  // namespace
}  // namespace velmora::storage
