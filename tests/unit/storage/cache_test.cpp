// The file cache: listing at start, use order, eviction by count and age, deletion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/app.h"
#include "core/file.h"
#include "core/log.h"
#include "storage/cache.h"
#include "support/tempdir.h"

namespace velmora::storage::cache {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using velmora::testing::ReadText;
using velmora::testing::TempDir;
using velmora::testing::WriteText;
using namespace std::chrono_literals;

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::SetAppDir(dir_.Path());
    now_ = Clock::now();
    SetClock([this] { return now_; });
  }
  void TearDown() override { SetClock(nullptr); }

  fs::path Folder() const { return dir_.Path() / "cache"; }

  void Put(const std::string& name, Clock::time_point modified) {
    fs::create_directories(Folder());
    WriteText(Folder() / name, name);
    fs::last_write_time(Folder() / name, std::chrono::file_clock::from_sys(modified));
  }

  void Init() {
    auto st = cache::Init("cache");
    ASSERT_TRUE(st.has_value()) << st.error().Message();
  }

  TempDir dir_;
  Clock::time_point now_;
};

TEST_F(CacheTest, InitListsPlainFilesOldestFirst) {
  // Written in the order b, c, a; modified in the order c, a, b.
  Put("b", now_ - 1h);
  Put("c", now_ - 3h);
  Put("a", now_ - 2h);
  Init();

  // Eviction shows the order: once over the limit, the oldest old-enough entry goes first.
  for (int i = 0; i < 497; ++i) add("fresh" + std::to_string(i));
  now_ += 25h;
  add("new1");
  EXPECT_FALSE(fs::exists(Folder() / "c"));
  EXPECT_TRUE(fs::exists(Folder() / "a"));
  add("new2");
  EXPECT_FALSE(fs::exists(Folder() / "a"));
  EXPECT_TRUE(fs::exists(Folder() / "b"));
  add("new3");
  EXPECT_FALSE(fs::exists(Folder() / "b"));
}

TEST_F(CacheTest, InitCreatesTheFolderAndIgnoresSubfolders) {
  Init();
  EXPECT_TRUE(fs::is_directory(Folder()));
  fs::create_directories(Folder() / "a");
  fs::create_directories(Folder() / "b" / "c");
  Init();
  EXPECT_EQ(Get("a"), "");
  EXPECT_EQ(Get("b"), "");
  EXPECT_EQ(cache::Folder(), Folder());

  WriteText(dir_.Path() / "blocked", "a file where the folder should be");
  EXPECT_FALSE(cache::Init("blocked").has_value());
}

TEST_F(CacheTest, EvictionNeedsBothTheCountAndTheAge) {
  Init();
  // 600 additions within one hour keep all 600.
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(Add("f" + std::to_string(i), "x").has_value());
    now_ += 5s;
  }
  for (int i = 0; i < 600; ++i) ASSERT_NE(Get("f" + std::to_string(i)), "") << i;
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 600);
}

TEST_F(CacheTest, EvictionRemovesTheOldestBeyondTheLimit) {
  Init();
  Clock::time_point start = now_;
  for (int i = 0; i < 501; ++i) {
    ASSERT_TRUE(Add("f" + std::to_string(i), "x").has_value());
    now_ += 3min;  // 501 additions over 25 hours
  }
  // f0 is 25 hours old but only one more than the limit is listed: adding already evicted it.
  EXPECT_FALSE(fs::exists(Folder() / "f0"));
  EXPECT_EQ(Get("f0"), "");
  EXPECT_TRUE(fs::exists(Folder() / "f1"));

  // The age bound is inclusive: an entry exactly 24 hours old goes, one a second younger stays.
  now_ = start + 3min + 24h;
  ASSERT_TRUE(Add("g0", "x").has_value());
  EXPECT_FALSE(fs::exists(Folder() / "f1"));
  EXPECT_TRUE(fs::exists(Folder() / "f2"));
  now_ = start + 6min + 24h - 1s;
  ASSERT_TRUE(Add("g1", "x").has_value());
  EXPECT_TRUE(fs::exists(Folder() / "f2"));
  EXPECT_NE(Get("f3"), "");
}

TEST_F(CacheTest, GetMakesAnEntryTheNewest) {
  for (int i = 0; i < 500; ++i) Put("f" + std::to_string(i), now_ - 48h + std::chrono::seconds(i));
  Init();
  now_ += 1h;
  EXPECT_NE(Get("f0"), "");
  ASSERT_TRUE(Add("extra", "x").has_value());
  EXPECT_TRUE(fs::exists(Folder() / "f0"));
  EXPECT_FALSE(fs::exists(Folder() / "f1"));
  EXPECT_TRUE(fs::exists(Folder() / "f2"));
}

TEST_F(CacheTest, AddingAListedNameRefreshesIt) {
  for (int i = 0; i < 500; ++i) Put("f" + std::to_string(i), now_ - 48h + std::chrono::seconds(i));
  Init();
  // f0 written again: listed once, as the newest, with its new bytes.
  ASSERT_TRUE(Add("f0", "new bytes").has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 500);
  ASSERT_TRUE(Add("g", "x").has_value());
  EXPECT_EQ(ReadText(Folder() / "f0"), "new bytes");
  // Were f0 listed twice, this eviction would have taken its old entry and the file with it.
  EXPECT_FALSE(fs::exists(Folder() / "f1"));
  EXPECT_EQ(Get("f0"), (Folder() / "f0").string());
}

TEST_F(CacheTest, DeleteForgetsAndRemoves) {
  Init();
  ASSERT_TRUE(Add("a", "bytes").has_value());
  ASSERT_TRUE(Add("b", "bytes").has_value());
  ASSERT_TRUE(Delete("a").has_value());
  EXPECT_FALSE(fs::exists(Folder() / "a"));
  EXPECT_EQ(Get("a"), "");
  EXPECT_NE(Get("b"), "");

  // A name that is not listed is success and touches no file.
  WriteText(Folder() / "stray", "not listed");
  EXPECT_TRUE(Delete("stray").has_value());
  EXPECT_TRUE(fs::exists(Folder() / "stray"));
  EXPECT_EQ(Get("stray"), "");
}

TEST_F(CacheTest, FailuresAreReturnedOrLogged) {
  ASSERT_TRUE(core::CreateDir(dir_.Path() / "log").has_value());
  ASSERT_TRUE(core::LogInit(false).has_value());
  Init();

  // A write that fails lists nothing.
  fs::create_directories(Folder() / "taken");
  EXPECT_FALSE(Add("taken", "x").has_value());
  EXPECT_FALSE(Add("missing/sub", "x").has_value());
  EXPECT_EQ(Get("missing/sub"), "");

  // A listed file that vanished: Delete reports and logs it.
  ASSERT_TRUE(Add("gone", "x").has_value());
  fs::remove(Folder() / "gone");
  EXPECT_FALSE(Delete("gone").has_value());
  EXPECT_EQ(Get("gone"), "");

  // Eviction of a listed file that vanished is logged and goes on.
  add("ghost");  // listed, never written
  now_ += 48h;
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(Add("f" + std::to_string(i), "x").has_value());
  EXPECT_EQ(Get("ghost"), "");
  core::LogClose();
  std::string log = ReadText(dir_.Path() / "log" / "error.log");
  EXPECT_THAT(log, HasSubstr("cache.Delete"));
  EXPECT_THAT(log, HasSubstr("cache.add"));
}

}  // namespace
}  // namespace velmora::storage::cache
