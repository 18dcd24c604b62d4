// The workspace registry: the list file, lookups, creation with its clean-up, database opening.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/app.h"
#include "crypto/passwords.h"
#include "db/base.h"
#include "db/db.h"
#include "support/tempdir.h"
#include "ws/ws.h"

namespace velmora::ws {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadText;
using velmora::testing::TempDir;
using velmora::testing::WriteText;

// Whole seconds, the precision in which the list file stores its times.
std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The registry is shared by the whole process, so it is reset before and after each test.
// Otherwise the workspaces of one test would still be found by the next, with paths in a folder
// that is gone.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static makes the schema set-up run once per process, however many tests use the fixture.
    // A failure is remembered and fails each of them.
    static const bool schema = db::InitBase().has_value();
    ASSERT_TRUE(schema);
    ResetForTests();
    // The list file and the workspace folders are looked up below this folder, so it must be set
    // before a test touches the registry.
    core::SetAppDir(dir_.Path());
    fs::create_directory(dir_ / "ws");
  }
  void TearDown() override { ResetForTests(); }

  // Writes the list file and reads it into the registry.
  void List(const std::string& text) {
    WriteText(dir_ / "ws.txt", text);
    auto read = ReadList();
    ASSERT_TRUE(read.has_value()) << read.error().Message();
  }

  // Returns the first row of the query. A failure is recorded and gives an empty row, so the
  // caller's comparison fails as well instead of reading through an empty result.
  static std::vector<std::string> Row(WS* ws, const std::string& sql) {
    auto database = ws->GetDB();
    EXPECT_TRUE(database.has_value());
    if (!database) return {};
    auto row = (*database)->QueryRow(sql);
    EXPECT_TRUE(row.has_value() && row->has_value()) << sql;
    return row && *row ? **row : std::vector<std::string>{};
  }

  // The framework builds a new fixture for each test, so each one starts in an empty folder.
  TempDir dir_;
};

TEST_F(RegistryTest, FirstWorkspaceGetsIDOneAndItsAdministrator) {
  // An empty list file is valid and gives an empty registry, which is where the first ID, 1, comes
  // from.
  List("");
  auto hash = crypto::security::GetPassHash("secret1");
  ASSERT_TRUE(hash.has_value());
  ASSERT_EQ(hash->size(), 120u);

  // The times taken before and after bracket the one that Create stores, so the check does not
  // depend on how long the creation takes.
  std::int64_t before = UnixNow();
  auto id = Create("Admin", *hash);
  std::int64_t after = UnixNow();
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, 1);
  EXPECT_TRUE(fs::is_directory(dir_ / "ws" / "1" / "storage"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "ws" / "1" / "app.db"));
  // The workspace's folders and database are its owner's alone.
  EXPECT_EQ(fs::status(dir_ / "ws" / "1").permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(dir_ / "ws" / "1" / "storage").permissions() & fs::perms::all,
            fs::perms(0700));
  EXPECT_EQ(fs::status(dir_ / "ws" / "1" / "app.db").permissions() & fs::perms::all,
            fs::perms(0600));

  std::string line = ReadText(dir_ / "ws.txt");
  std::int64_t second = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "1 %ld ", &second), 1) << line;
  EXPECT_GE(second, before);
  EXPECT_LE(second, after);
  // A list line is the ID, the seconds and the alias. The new workspace has no alias, but the
  // space before it is still written.
  EXPECT_EQ(line, "1 " + std::to_string(second) + " \n");
  EXPECT_EQ(fs::status(dir_ / "ws.txt").permissions() & fs::perms::all, fs::perms(0600));

  // The digits of a URL key start at "1" for zero, so ID 1 is written as "2".
  EXPECT_EQ(URLKey(1), "2");
  WS* ws = GetByURL("2");
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(ws, GetByID(1));
  EXPECT_EQ(ws->GetID(), "1");

  EXPECT_EQ(Row(ws, "SELECT id, name, rights FROM roles"),
            (std::vector<std::string>{"1", "Администраторы", ""}));
  // The login was given as "Admin" and is stored in lower case.
  EXPECT_EQ(Row(ws, "SELECT id, login, name, role FROM users"),
            (std::vector<std::string>{"1", "admin", "", "1"}));

  auto user = ws->User(1);
  ASSERT_TRUE(user.has_value()) << user.error().Message();
  EXPECT_EQ((*user)->Passhash(), *hash);
  EXPECT_TRUE(crypto::security::CheckPassHash("secret1", (*user)->Passhash()));
  EXPECT_FALSE(crypto::security::CheckPassHash("secret2", (*user)->Passhash()));
  EXPECT_EQ((*user)->Role, 1);
  // The role's rights column is empty, yet its user may write tickets: the administrators' role
  // does not need the right to be listed.
  EXPECT_TRUE(Access(user->get(), "tickets", kAccessWrite).has_value());
}

// The new ID is one more than that of the last line, 5 + 1 = 6. The gap between 1 and 5 is not
// filled.
TEST_F(RegistryTest, NewIDFollowsTheLastListedWorkspace) {
  List("1 100 \n5 200 \n");
  auto id = Create("admin", "ab");
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, 6);
  std::string text = ReadText(dir_ / "ws.txt");
  EXPECT_TRUE(text.starts_with("1 100 \n5 200 \n6 ")) << text;
  // The file and the registry in memory must agree after a creation, or a restart would bring up a
  // different list.
  EXPECT_EQ(text, ListText());
}

// A folder may exist without being listed. Creation must not put a database into it, so ID 2 is
// passed over and its contents stay as they are.
TEST_F(RegistryTest, ExistingFoldersAreSkipped) {
  List("1 100 \n");
  fs::create_directory(dir_ / "ws" / "2");
  WriteText(dir_ / "ws" / "2" / "keep", "x");
  auto id = Create("admin", "ab");
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, 3);
  EXPECT_EQ(ReadText(dir_ / "ws" / "2" / "keep"), "x");
  EXPECT_FALSE(fs::exists(dir_ / "ws" / "2" / "app.db"));
}

// Creation tries twelve IDs after the last listed one, here 2 to 13, and then gives up with an
// error naming the last folder. The list file is not touched, and no workspace 14 appears.
TEST_F(RegistryTest, TwelveTakenFoldersEndTheCreation) {
  List("1 100 \n");
  for (int id = 2; id <= 13; ++id) fs::create_directory(dir_ / "ws" / std::to_string(id));
  auto id = Create("admin", "ab");
  ASSERT_FALSE(id.has_value());
  EXPECT_NE(id.error().Message().find("ws/13"), std::string::npos) << id.error().Message();
  EXPECT_EQ(ReadText(dir_ / "ws.txt"), "1 100 \n");
  EXPECT_EQ(GetByID(14), nullptr);

  // The failed attempt leaves no trace in the numbering: the next call starts again at 2 and
  // reaches the freed 13.
  fs::remove(dir_ / "ws" / "13");
  auto next = Create("admin", "ab");
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_EQ(*next, 13);
}

TEST_F(RegistryTest, AFailedListWriteLeavesNothingBehind) {
  List("1 100 \n");
  // A non-empty folder in place of the list file makes replacing it fail.
  fs::remove(dir_ / "ws.txt");
  fs::create_directories(dir_ / "ws.txt" / "blocker");
  auto id = Create("admin", "ab");
  ASSERT_FALSE(id.has_value());
  // By the time the list is written, the folder already exists and the workspace is set up. The
  // failure has to undo all of it: the folder, both lookups and the line in the list.
  EXPECT_FALSE(fs::exists(dir_ / "ws" / "2"));
  EXPECT_EQ(GetByID(2), nullptr);
  EXPECT_EQ(GetByURL("3"), nullptr);
  EXPECT_EQ(ListText(), "1 100 \n");

  fs::remove_all(dir_ / "ws.txt");
  auto again = Create("admin", "ab");
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  // ID 2 is given again, which would not happen if its folder or its entry had remained.
  EXPECT_EQ(*again, 2);
  ASSERT_NE(GetByURL("3"), nullptr);
  EXPECT_EQ(GetByURL("3")->ID, 2);
}

// Fields are separated by any run of spaces and tabs, and whatever follows the alias is dropped. A
// line with fewer than two fields is skipped silently; one with an unreadable number is skipped
// with a message that quotes it.
TEST_F(RegistryTest, ListLinesAreReadLikeFields) {
  ::testing::internal::CaptureStderr();
  List(
      "\n"
      "7\n"
      "abc 100 bad-id\n"
      "2 later bad-time\n"
      "99999999999 100 too-big\n"
      "  4 \t 400   al  extra  \r\n"
      "-3 +5\n"
      "+6 -1 x\n");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\"abc\""), std::string::npos) << err;
  EXPECT_NE(err.find("\"later\""), std::string::npos) << err;
  EXPECT_NE(err.find("\"99999999999\""), std::string::npos) << err;
  // Three messages for three bad numbers: the empty line and the lone "7" are not reported.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;

  // The numbers are written back in plain form, so "+5" becomes 5, and the "extra" field is gone.
  EXPECT_EQ(ListText(), "4 400 al\n-3 5 \n6 -1 x\n");
  WS* ws = Get("al");
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(ws->ID, 4);
  EXPECT_EQ(ws->Alias, "al");
  EXPECT_EQ(ws->Last, std::chrono::system_clock::time_point(std::chrono::seconds(400)));
  EXPECT_EQ(GetByID(7), nullptr);
  EXPECT_EQ(GetByID(2), nullptr);

  ASSERT_TRUE(Save().has_value());
  EXPECT_EQ(ReadText(dir_ / "ws.txt"), "4 400 al\n-3 5 \n6 -1 x\n");
}

// A text is first looked up as an alias and only then as a number: "1" finds workspace 2, whose
// alias it is, and not workspace 1. As a number only digits are accepted, so "03" is 3 while "+3"
// and " 3" find nothing.
TEST_F(RegistryTest, AliasesComeBeforeNumbers) {
  List("1 100 \n2 100 1\n3 100 x\n40 100 \n");
  struct Case {
    std::string text;
    int id;  // 0: none
  };
  // 4294967299 is 2^32 + 3, which would become 3 if it were cut to 32 bits, so it must be refused
  // as out of range.
  const Case cases[] = {{"1", 2},   {"x", 3},          {"2", 2}, {"3", 3},  {"03", 3},
                        {"40", 40}, {"y", 0},          {"", 0},  {"+3", 0}, {"-1", 0},
                        {" 3", 0},  {"4294967299", 0}, {"3x", 0}};
  for (const auto& c : cases) {
    WS* ws = Get(c.text);
    if (c.id == 0) {
      EXPECT_EQ(ws, nullptr) << c.text;
    } else {
      ASSERT_NE(ws, nullptr) << c.text;
      EXPECT_EQ(ws->ID, c.id) << c.text;
    }
  }
  // GetID gives the alias where there is one and the number otherwise.
  EXPECT_EQ(GetByID(1)->GetID(), "1");
  EXPECT_EQ(GetByID(2)->GetID(), "1");
  EXPECT_EQ(GetByID(3)->GetID(), "x");
  // Each key digit is one higher than its value, so the digits 1 and 8 are written "2" and "9".
  EXPECT_EQ(GetByURL("29"), GetByID(40));  // 40 = 1*32 + 8
  EXPECT_EQ(GetByURL("4"), GetByID(3));
  EXPECT_EQ(GetByURL("14"), nullptr);  // a leading zero digit names no key
}

// No list file was written here. A missing file is an error, unlike an empty one.
TEST_F(RegistryTest, MissingListFails) {
  EXPECT_FALSE(ReadList().has_value());
  EXPECT_FALSE(Init().has_value());
}

TEST_F(RegistryTest, DatabaseOpeningIsRetriedAfterAFailure) {
  List("7 100 \n");
  WS* ws = GetByID(7);
  ASSERT_NE(ws, nullptr);
  // The folder of workspace 7 does not exist yet, so opening fails, and reading a user fails with
  // it.
  EXPECT_FALSE(ws->GetDB().has_value());
  EXPECT_FALSE(ws->User(1).has_value());

  fs::create_directories(dir_ / "ws" / "7" / "storage");
  ASSERT_TRUE(db::DB::Create("sqlite", dir_ / "ws" / "7" / "app.db", dir_ / "ws" / "7" / "storage")
                  .has_value());
  auto database = ws->GetDB();
  ASSERT_TRUE(database.has_value()) << database.error().Message();
  // The failure was not remembered, but the success is: the second call returns the same database
  // object.
  EXPECT_EQ(*ws->GetDB(), *database);
}

}  // namespace
}  // namespace velmora::ws
