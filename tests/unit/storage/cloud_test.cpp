// Cloud copies: the real aws tool against a fake S3 server (s3rver) on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/app.h"
#include "core/file.h"
#include "core/log.h"
#include "storage/aws.h"
#include "storage/cache.h"
#include "storage/storage.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace velmora::storage {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using velmora::testing::ReadText;
using velmora::testing::TempDir;
using velmora::testing::WriteText;
using namespace std::chrono_literals;

// Stores files through Storage with a cloud limit of 5000 bytes, so that a file of that size or
// more goes into the cache folder and on to a bucket of a local S3 server. A shell recorder, first
// on PATH, runs the aws tool and notes each finished run, which lets the tests tell a cached read
// from a download and wait for background uploads. Application folder, configuration, cache clock
// and log are set through free functions and outlive a single call, so the fixture sets them
// before it opens the storage. The last two tests do without server and fixture.
constexpr char kBucket[] = "help-velmora";

// Runs the real aws tool and, once it ended, appends its arguments and exit status to
// calls.log beside itself.
constexpr char kRecorder[] = R"(#!/bin/sh
/usr/bin/aws "$@"
status=$?
{ for arg in "$@"; do printf '%s\n' "$arg"; done; printf 'exit %s\n' "$status"; } >>"$(dirname "$0")/calls.log"
exit $status
)";

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  // 13 is odd, so i * 13 alone repeats every 256 bytes; i >> 8 shifts each block, which makes byte
  // 256 a 1 where byte 0 is 0. A read that is off by a whole block therefore shows.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 13 + (i >> 8));
  return s;
}

// Environment changes undone at the end of a test.
class ScopedEnv {
 public:
  void Set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv, which may invalidate the pointer from getenv. nullopt
    // records that the variable was not set, so that it is removed later and not left empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // Newest first: if a name was set twice, its oldest entry is restored last and the value from
    // before the test wins.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path s3rver =
        fs::path(VELMORA_SOURCE_DIR) / "tests/fixtures/node_modules/s3rver/bin/s3rver.js";
    ASSERT_TRUE(fs::exists(s3rver)) << s3rver << " is missing: run scripts/deps.sh";
    ASSERT_TRUE(fs::exists("/usr/bin/aws")) << "the aws tool is missing: run scripts/deps.sh";

    // Has to come before cache::Init below, which gets the bare name "cache" while CachePath looks
    // for that folder under dir_.
    core::SetAppDir(dir_.Path());
    port_ = velmora::testing::FreePort();
    endpoint_ = "http://127.0.0.1:" + std::to_string(port_);
    core::Config config;
    // The first label of the host names the bucket: help.example.com gives help-velmora, the same
    // as kBucket.
    config.host = "help.example.com";
    config.s3endpoint = endpoint_;
    core::SetConfig(config);

    fs::create_directories(dir_ / "bin");
    WriteText(dir_ / "bin" / "aws", kRecorder);
    // Without the execute bit the search along PATH would pass over the recorder and no call would
    // be noted.
    fs::permissions(dir_ / "bin" / "aws", fs::perms(0755));
    const char* path = std::getenv("PATH");
    // The recorder first; then Debian's aws-cli before any other aws on the machine.
    env_.Set("PATH", (dir_ / "bin").string() + ":/usr/bin:" + (path ? path : ""));
    env_.Set("AWS_ACCESS_KEY_ID", "S3RVER");
    env_.Set("AWS_SECRET_ACCESS_KEY", "S3RVER");
    env_.Set("AWS_DEFAULT_REGION", "us-east-1");
    env_.Set("AWS_EC2_METADATA_DISABLED", "true");
    // With both files at /dev/null, no profile of the user who runs the tests can change region,
    // credentials or output of the tool.
    env_.Set("AWS_CONFIG_FILE", "/dev/null");
    env_.Set("AWS_SHARED_CREDENTIALS_FILE", "/dev/null");

    fs::create_directories(dir_ / "s3");
    ASSERT_FALSE(velmora::testing::FakeS3::Node().empty()) << "node is not on PATH";
    server_.emplace(dir_ / "s3", port_, kBucket, dir_ / "s3rver.log");
    ASSERT_TRUE(server_->Started()) << "fork failed";
    ASSERT_TRUE(velmora::testing::WaitForPort(port_, 30s)) << ReadText(dir_ / "s3rver.log");
    // An open port does not yet mean that the bucket exists. Wait up to 100 * 50 ms = 5 s for its
    // folder, or the first upload could fail for want of it.
    for (int i = 0; i < 100 && !fs::exists(dir_ / "s3" / kBucket); ++i)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(dir_ / "s3" / kBucket)) << ReadText(dir_ / "s3rver.log");

    ASSERT_TRUE(core::CreateDir(dir_ / "log").has_value());
    ASSERT_TRUE(core::LogInit(false).has_value());
    ASSERT_TRUE(cache::Init("cache").has_value());
    fs::create_directories(dir_ / "ws" / "1" / "storage");
    // The folder above "storage" names the workspace, here 1. That name returns in the cache entry
    // 1-12 and in the object key 1/files/12.
    auto opened = Storage::Open(dir_ / "ws" / "1" / "storage");
    ASSERT_TRUE(opened.has_value());
    store_ = std::move(*opened);
    store_->SetCloudLimit(5000);
  }

  void TearDown() override {
    // A clock moved by a test would otherwise stay in force for the next test in this process.
    cache::SetClock(nullptr);
    // This can be the second close, since some tests close the log themselves to read it.
    core::LogClose();
  }

  // Every finished run of the tool: its arguments, then "exit N".
  std::vector<std::vector<std::string>> Calls() {
    // One record is open from the start, and each "exit" line closes it and opens the next. The
    // last record is therefore empty or belongs to a run still being written, and is dropped
    // below.
    std::vector<std::vector<std::string>> calls(1);
    core::ForEachLine(ReadText(dir_ / "bin" / "calls.log"), [&](std::string_view line) {
      calls.back().emplace_back(line);
      if (line.starts_with("exit ")) calls.emplace_back();
      return true;
    });
    calls.pop_back();
    return calls;
  }

  // Polls because an upload is recorded only after the tool has ended. After 60 seconds it returns
  // what there is, so callers still check the count.
  std::vector<std::vector<std::string>> WaitForCalls(std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (Calls().size() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    return Calls();
  }

  fs::path CachePath(const std::string& name) { return dir_ / "cache" / name; }
  fs::path ObjectPath(const std::string& key) { return server_->ObjectPath(key); }

  // Members are destroyed in reverse order: storage, server, environment, and last the folder in
  // which the others keep their files.
  TempDir dir_;
  ScopedEnv env_;
  int port_ = 0;
  std::string endpoint_;
  std::optional<velmora::testing::FakeS3> server_;
  std::unique_ptr<Storage> store_;
};

// The steps build on each other, and the number of recorded runs goes from 1 for the upload to 2
// for the download and 3 for the removal, so an extra or missing run shows where it happens.
TEST_F(CloudTest, LargeFilesLiveInTheObjectStoreAndTheCache) {
  std::string bytes = Pattern(5000);
  auto placed = store_->AddFile(12, bytes, 0);
  ASSERT_TRUE(placed.has_value()) << placed.error().Message();
  EXPECT_EQ(placed->Unit, CloudUnit);
  EXPECT_EQ(placed->Offset, 0);
  EXPECT_EQ(ReadText(CachePath("1-12")), bytes);
  // Subfolder 1 is where a packed file 12 would have gone, so nothing was written locally outside
  // the cache.
  EXPECT_FALSE(fs::exists(dir_ / "ws" / "1" / "storage" / "1"));

  // The upload runs in the background with exactly these arguments.
  auto calls = WaitForCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_THAT(calls[0],
              ElementsAre("s3", "--endpoint-url=" + endpoint_, "cp", CachePath("1-12").string(),
                          "s3://help-velmora/1/files/12", "exit 0"));
  EXPECT_EQ(ReadText(ObjectPath("1/files/12")), bytes);

  // Cached: read without running the tool.
  auto read = store_->ReadFile(CloudUnit, 12, 0, 5000);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(*read, bytes);
  EXPECT_EQ(Calls().size(), 1u);

  // Evicted: 500 newer entries a day later push it out, and the next read downloads it.
  cache::SetClock([] { return cache::Clock::now() + 25h; });
  for (int i = 0; i < 500; ++i) cache::add("other-" + std::to_string(i));
  EXPECT_FALSE(fs::exists(CachePath("1-12")));
  // Only bytes 1000 to 3999 are asked for, yet the whole object is fetched, as the full comparison
  // of the cached file below shows.
  read = store_->ReadFile(CloudUnit, 12, 1000, 3000);
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  EXPECT_EQ(*read, bytes.substr(1000, 3000));
  calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(calls[1],
              ElementsAre("s3", "--endpoint-url=" + endpoint_, "cp", "s3://help-velmora/1/files/12",
                          CachePath("1-12").string(), "exit 0"));
  EXPECT_EQ(cache::Get("1-12"), CachePath("1-12").string());
  EXPECT_EQ(ReadText(CachePath("1-12")), bytes);

  // Deleting removes the object and the cached copy.
  ASSERT_TRUE(store_->DeleteFile(CloudUnit, 12).has_value());
  // Unlike the upload, the removal has ended when DeleteFile returns, so no waiting is needed.
  calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_THAT(calls[2], ElementsAre("s3", "--endpoint-url=" + endpoint_, "rm",
                                    "s3://help-velmora/1/files/12", "exit 0"));
  EXPECT_FALSE(fs::exists(ObjectPath("1/files/12")));
  EXPECT_FALSE(fs::exists(CachePath("1-12")));
  EXPECT_EQ(cache::Get("1-12"), "");

  // Now the tool fails: the error comes back and its own words reach the error log.
  EXPECT_FALSE(store_->ReadFile(CloudUnit, 12, 0, 5000).has_value());
  // A failed download must leave nothing under the cached name that could pass for a good copy.
  EXPECT_FALSE(fs::exists(CachePath("1-12")));
  core::LogClose();
  std::string log = ReadText(dir_ / "log" / "error.log");
  EXPECT_THAT(log, HasSubstr("AWSExec error"));
  EXPECT_THAT(log, HasSubstr("404"));
}

TEST_F(CloudTest, OnlyFilesAtTheLimitAreCloudCopies) {
  // The preview is part of the bytes: 4900 of picture and 99 of preview make 4999, one below the
  // limit.
  std::string picture = Pattern(4999);
  auto packed = store_->AddFile(13, picture, 99);
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(packed->Unit, 13);

  // A picture with its preview at the limit: the preview is read from the cached copy.
  std::string big = Pattern(5000);
  auto cloud = store_->AddFile(14, big, 200);
  ASSERT_TRUE(cloud.has_value());
  EXPECT_EQ(cloud->Unit, CloudUnit);
  // The preview is the last 200 of 5000 bytes and so starts at 4800.
  auto preview = store_->ReadFile(CloudUnit, 14, 4800, 200);
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(*preview, big.substr(4800));
  EXPECT_EQ(WaitForCalls(1).size(), 1u);
  EXPECT_EQ(ReadText(ObjectPath("1/files/14")), big);
}

TEST_F(CloudTest, AFailedUploadIsOnlyLogged) {
  // Changes a copy of the current configuration, so that the endpoint of the fixture's server is
  // kept.
  core::Config config = core::Cfg();
  config.host = "nobucket.example.com";  // bucket nobucket-velmora does not exist
  core::SetConfig(config);
  std::string bytes = Pattern(6000);
  auto placed = store_->AddFile(15, bytes, 0);
  ASSERT_TRUE(placed.has_value());
  EXPECT_EQ(placed->Unit, CloudUnit);
  auto calls = WaitForCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].back(), "exit 0");
  // The bucket does not exist, so these bytes can only come from the cached copy, which outlives
  // the failed upload.
  EXPECT_EQ(store_->ReadFile(CloudUnit, 15, 0, 6000).value_or(""), bytes);
  core::LogClose();
  EXPECT_THAT(ReadText(dir_ / "log" / "error.log"), HasSubstr("AWSExec error"));
}

TEST(Aws, ObjectAddresses) {
  core::Config config;
  config.host = "help.example.com";
  core::SetConfig(config);
  EXPECT_EQ(aws::ObjectAddress("1/files/12"), "s3://help-velmora/1/files/12");
  EXPECT_EQ(aws::ObjectAddress("1\\files\\4711"), "s3://help-velmora/1/files/4711");
  // Empty and "." parts and the outer slashes are dropped, so different spellings of a key reach
  // one object.
  EXPECT_EQ(aws::ObjectAddress("/1//files/./12/"), "s3://help-velmora/1/files/12");
  // A host without a dot is used whole.
  config.host = "localhost";
  core::SetConfig(config);
  EXPECT_EQ(aws::ObjectAddress("2/files/1"), "s3://localhost-velmora/2/files/1");
}

TEST(Aws, AMissingToolIsAnErrorThatIsLogged) {
  TempDir dir;
  core::SetAppDir(dir.Path());
  ASSERT_TRUE(core::CreateDir(dir / "log").has_value());
  ASSERT_TRUE(core::LogInit(false).has_value());
  ScopedEnv env;
  // This folder is never created, so the search along PATH finds no aws at all.
  env.Set("PATH", (dir / "empty").string());
  auto st = aws::Delete("1/files/1");
  core::LogClose();
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Message(), HasSubstr("aws"));
  EXPECT_THAT(ReadText(dir / "log" / "error.log"), HasSubstr("AWSExec error"));
}

}  // namespace
}  // namespace velmora::storage
