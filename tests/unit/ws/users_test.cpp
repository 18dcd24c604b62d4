// Cached users: loading with the group's rights, access checks, the cache, counters, logins.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "db/base.h"
#include "db/db.h"
#include "support/tempdir.h"
#include "ws/ws.h"

namespace velmora::ws {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;
using velmora::testing::WriteText;

// Slot 0 takes the first digit and slot 1 the second, so "31" gives {3, 1} and "3" leaves slot 1
// at zero. Text past the second digit is ignored ("1333" gives {1, 3}), but a bad character inside
// the two slots voids the whole text: "2x" gives {0, 0}, not {2, 0}.
TEST(Rights, ParsesOneLevelPerSlot) {
  using R = std::array<std::uint8_t, kAccessSlots>;
  const std::pair<std::string, R> cases[] = {
      {"31", {3, 1}}, {"3", {3, 0}},  {"13", {1, 3}},   {"", {0, 0}},
      {"00", {0, 0}}, {"2x", {0, 0}}, {"1333", {1, 3}}, {"03", {0, 3}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseRights(text), want) << text;
}

TEST(Rights, EveryTableOfTheSchemaHasASlot) {
  ASSERT_TRUE(db::InitBase().has_value());
  // An empty table list would let the loop below pass without checking anything.
  ASSERT_FALSE(db::GetBase().Tables.empty());
  // A negative slot means that no right guards the name, so a schema table without a slot fails
  // here.
  for (const auto& table : db::GetBase().Tables) EXPECT_GE(AccessSlot(table.Name), 0) << table.Name;
  EXPECT_EQ(AccessSlot("tickets"), kSlotTickets);
  EXPECT_EQ(AccessSlot("topics"), kSlotTickets);
  EXPECT_EQ(AccessSlot("users"), kSlotAdmin);
  EXPECT_EQ(AccessSlot("reports"), -1);
  EXPECT_EQ(AccessTitles[0], "Администрирование");
  EXPECT_EQ(AccessTitles[1], "Обращения");
}

class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static runs the schema setup once per process, while the rest of SetUp repeats for each
    // test.
    static const bool schema = db::InitBase().has_value();
    ASSERT_TRUE(schema);
    ResetForTests();
    core::SetAppDir(dir_.Path());
    fs::create_directory(dir_ / "ws");
    WriteText(dir_ / "ws.txt", "");
    ASSERT_TRUE(ReadList().has_value());
    // The new workspace brings its own first user and group, both with id 1, so the rows inserted
    // below start at 2.
    auto id = Create("Admin", "00ff");
    ASSERT_TRUE(id.has_value()) << id.error().Message();
    ws_ = GetByID(*id);
    ASSERT_NE(ws_, nullptr);
    db_ = *ws_->GetDB();
    Exec(
        "INSERT INTO roles (id, name, rights) VALUES (2, 'ops', '31'), (3, 'adm', '3'), "
        "(4, 'none', '')");
    // Role 99 has no row in roles, which gives the orphan case a user whose group is missing.
    Exec(
        "INSERT INTO users (id, login, passhash, name, branch, role) VALUES "
        "(2, 'ops', 'aa', 'Оператор', 0, 2), (3, 'adm', 'bb', '', 5, 3), "
        "(4, 'none', 'cc', '', 0, 4), (5, 'orphan', 'dd', '', 0, 99)");
  }
  // Runs before the fixture's members are destroyed, so global state is reset while the temporary
  // directory still exists.
  void TearDown() override { ResetForTests(); }

  void Exec(const std::string& sql) {
    auto r = db_->Exec(sql);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  }

  // Returns null after recording a failure, so callers assert on the pointer before using it. The
  // error is read only when the check fails, because gtest evaluates the streamed message only
  // then.
  std::shared_ptr<User> Load(std::int32_t id) {
    auto user = ws_->User(id);
    EXPECT_TRUE(user.has_value()) << id << ": " << user.error().Message();
    return user ? *user : nullptr;
  }

  TempDir dir_;
  WS* ws_ = nullptr;
  db::DB* db_ = nullptr;
};

TEST_F(UsersTest, LoadsTheRowWithItsGroupsRights) {
  auto ops = Load(2);
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->ID, 2);
  EXPECT_EQ(ops->Login, "ops");
  EXPECT_EQ(ops->Passhash(), "aa");
  EXPECT_EQ(ops->Name, "Оператор");
  EXPECT_EQ(ops->Role, 2);
  EXPECT_EQ(ops->Rights, "31");
  EXPECT_EQ(ops->ParsedRights, (std::array<std::uint8_t, kAccessSlots>{3, 1}));
  ASSERT_NE(ops->States, nullptr);
  // The workspace id fills the high 32 bits and the user id the low ones: workspace 1 and user 2
  // give 4294967298.
  EXPECT_EQ(ops->States->StateID(), (std::uint64_t{1} << 32) + 2);
  EXPECT_EQ(Load(3)->Branch, 5);

  auto orphan = Load(5);  // its group is gone: no rights
  ASSERT_NE(orphan, nullptr);
  EXPECT_EQ(orphan->Rights, "");
  EXPECT_FALSE(orphan->Access("tickets", kAccessRead).has_value());

  auto missing = ws_->User(404);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(ErrorKind::NoRows));
}

TEST_F(UsersTest, AccessFollowsTheSlots) {
  struct Case {
    std::int32_t user;
    std::string resource;
    int level;
    bool allowed;
  };
  const Case cases[] = {
      // "31": full administration, read-only tickets.
      {2, "users", kAccessWrite, true},
      {2, "settings", kAccessWrite, true},
      {2, "tickets", kAccessRead, true},
      {2, "tickets", kAccessWrite, false},
      {2, "topics", kAccessWrite, false},
      // "3": full administration, no tickets.
      {3, "roles", kAccessWrite, true},
      {3, "tickets", kAccessRead, false},
      {3, "topics", kAccessRead, false},
      // "": nothing in the slots, but resources outside them stay open.
      {4, "storage", kAccessRead, false},
      {4, "colors", kAccessRead, false},
      {4, "bots", kAccessRead, false},
      {4, "reports", kAccessWrite, true},
      // Group 1 passes every check whatever its rights text.
      {1, "tickets", kAccessWrite, true},
      {1, "delstorage", kAccessWrite, true},
  };
  for (const auto& c : cases) {
    auto user = Load(c.user);
    ASSERT_NE(user, nullptr);
    auto st = Access(user.get(), c.resource, c.level);
    EXPECT_EQ(st.has_value(), c.allowed) << c.user << " " << c.resource << " " << c.level;
    if (!st) {
      EXPECT_EQ(st.error().Message(), "access denied");
    }
  }
  // "reports" is open even to a user without rights, so this refusal comes from the null user
  // alone.
  auto none = Access(nullptr, "reports", kAccessRead);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "user is undefined");
}

TEST_F(UsersTest, CacheKeepsUsersUntilCleared) {
  auto first = Load(2);
  EXPECT_EQ(Load(2), first);
  // Writing through SQL goes past the cache, so the loaded record keeps its old rights.
  Exec("UPDATE roles SET rights = '00' WHERE id = 2");
  EXPECT_TRUE(Load(2)->Access("users", kAccessWrite).has_value());  // still cached

  ws_->ClearUser(2);
  auto fresh = Load(2);
  // The test still holds the old record, so its address can't be reused and differing pointers
  // prove a reload.
  EXPECT_NE(fresh, first);
  EXPECT_FALSE(fresh->Access("users", kAccessRead).has_value());
  EXPECT_TRUE(first->Access("users", kAccessWrite).has_value());  // holders keep their record

  auto other = Load(3);
  // Id 0 drops the cached records of both users, not of one.
  ws_->ClearUser(0);
  EXPECT_NE(Load(2), fresh);
  EXPECT_NE(Load(3), other);
}

TEST_F(UsersTest, ConcurrentLoadsShareOneRecord) {
  // Sized up front so that each thread writes its own element without a lock or a reallocation.
  std::vector<std::shared_ptr<User>> seen(8);
  std::latch start(static_cast<std::ptrdiff_t>(seen.size()));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      // Holds the threads until all eight have arrived, so that they ask for a user not yet cached
      // at nearly the same time.
      start.arrive_and_wait();
      auto user = ws_->User(2);
      if (user) seen[i] = *user;
    });
  for (auto& t : threads) t.join();
  for (const auto& user : seen) {
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user, seen[0]);
  }
}

TEST_F(UsersTest, StateFileBelongsToTheUser) {
  auto ops = Load(2);
  ops->States->Set("font", Value("Roboto"));
  EXPECT_TRUE(fs::exists(dir_ / "ws" / "1" / "2.cbor"));
  // Dropping the record forces the next load to read the value back from the file.
  ws_->ClearUser(2);
  EXPECT_EQ(Load(2)->States->GetDef<Kind::Text>("font", ""), "Roboto");

  // User 3 hasn't been loaded in this test yet, so the load below meets the damaged file. It fails
  // as a whole instead of starting with empty state, and the error names state id 4294967299,
  // which is (1 << 32) + 3.
  WriteText(dir_ / "ws" / "1" / "3.cbor", "garbage");
  auto damaged = ws_->User(3);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(damaged.error().Message().starts_with("state.Load 4294967299 "))
      << damaged.error().Message();
}

TEST_F(UsersTest, PasswordChangeReplacesTheHash) {
  auto ops = Load(2);
  // Reads race with the change below. Each must see the old or the new hash in full, never a
  // mixture.
  std::thread reader([&] {
    for (int i = 0; i < 1000; ++i) {
      std::string h = ops->Passhash();
      ASSERT_TRUE(h == "aa" || h == "new-hash") << h;
    }
  });
  ops->SetPasshash("new-hash");
  reader.join();
  // No ClearUser comes before this, so the load returns the cached record with its new hash.
  EXPECT_EQ(Load(2)->Passhash(), "new-hash");
}

// An unknown or deleted ticket reads as a default item, not as an error.
TEST(Notify, CountersByTicket) {
  Notify notify;
  EXPECT_EQ(notify.Get(5), NfyItem{});
  notify.Set(5, {.Counter = 3, .User = 2, .Key = "k"});
  EXPECT_EQ(notify.Get(5), (NfyItem{.Counter = 3, .User = 2, .Key = "k"}));
  // Key stays out of the JSON. The ordered type keeps insertion order, so comparing the text is
  // stable.
  EXPECT_EQ(nlohmann::ordered_json(notify.Get(5)).dump(), R"({"counter":3,"user":2})");
  notify.Delete(5);
  EXPECT_EQ(notify.Get(5), NfyItem{});
}

// Lowering works on characters, not bytes, across Latin, Greek and Cyrillic. Some pairs lie far
// apart, such as Ÿ (U+0178) and ÿ (U+00FF), so one fixed offset wouldn't do. Text without case and
// bytes that aren't valid UTF-8 come back unchanged.
TEST(LowerLogin, LowersTheAlphabetsOperatorsUse) {
  const std::pair<std::string, std::string> cases[] = {
      {"Admin", "admin"},   {"АДМИН Ёж", "админ ёж"}, {"ÀÉÎ Ÿ Ł", "àéî ÿ ł"},
      {"ΑΒΓ Ά", "αβγ ά"},   {"Ѣ Ґ", "ѣ ґ"},           {"already lower 123", "already lower 123"},
      {"€ 日本", "€ 日本"}, {"\xff\xd0", "\xff\xd0"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(LowerLogin(in), want) << in;
}

}  // namespace
}  // namespace velmora::ws
