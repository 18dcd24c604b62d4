// The per-user state store: kinds, paths, the file and its damage, locking.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app.h"
#include "support/tempdir.h"
#include "ws/state_codec.h"
#include "ws/state_json.h"
#include "ws/states.h"

namespace velmora::ws {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

db::FilterInfo Filter(std::string column, bool negate, std::int64_t type, std::string value,
                      std::string raw = "", std::string prev = "") {
  db::FilterInfo f;
  f.Column = std::move(column);
  f.Not = negate;
  f.Type = type;
  f.Value = std::move(value);
  f.Raw = std::move(raw);
  f.Prev = std::move(prev);
  return f;
}

// The upper 32 bits hold the workspace and the lower 32 the user. The value is 4294967296 + 7 =
// 4294967303, the number that the error messages below contain.
constexpr std::uint64_t kStateID = (std::uint64_t{1} << 32) + 7;  // workspace 1, user 7

// Each test works in its own folder. Calling Load a second time stands for a restart, since the
// new store knows only what is in the file.
class StatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::SetAppDir(dir_.Path());
    // The state file lies in the workspace's folder, and without that folder a save fails.
    fs::create_directories(dir_ / "ws" / "1");
  }

  // If loading fails, the failure is recorded and an empty store is returned, so the test goes on
  // without using a null pointer.
  std::unique_ptr<States> Load() {
    auto store = States::Load(kStateID);
    EXPECT_TRUE(store.has_value()) << store.error().Message();
    return store ? std::move(*store) : std::make_unique<States>(kStateID);
  }

  // One value of every kind, with edge values where a kind has them.
  static Map Sample() {
    db::Grid grid{.Table = "users",
                  .Fix = {"id"},
                  .List = {{.ID = 1, .Title = "По умолчанию", .Columns = {"login", "role"}},
                           {.ID = -9, .Title = "", .Columns = {}}}};
    Filters filters = {Filter("state", true, 1, "0"), Filter("title", false, 6, "a|b", "r", "1")};
    Map nested{{"width", Value(Map{{"login", Value(120.5)}, {"", Value("empty name")}})},
               {"flag", Value(false)}};
    // The entries are picked to catch kinds that get mixed up in the file: 0 as an Int64, 25.0 as
    // a number that looks like an integer, an empty filter list beside a filled one, and keys that
    // are empty or not ASCII.
    return Map{{"font", Value("Open Sans")},
               {"int", Value::Int(std::numeric_limits<std::int64_t>::min())},
               {"int64", Value::Int64(std::numeric_limits<std::int64_t>::max())},
               {"zero64", Value::Int64(0)},
               {"number", Value(0.1)},
               {"whole", Value(25.0)},
               {"yes", Value(true)},
               {"null", Value()},
               {"textmap", Value(TextMap{{"a", "1"}, {"", ""}, {"ключ", "значение"}})},
               {"filters", Value(filters)},
               {"nofilters", Value(Filters{})},
               {"grid", Value(grid)},
               {"tables", Value(std::move(nested))}};
  }

  TempDir dir_;
};

// Having no file is the normal state of a new user, so loading succeeds and each read gives the
// caller's default.
TEST_F(StatesTest, StoreWithoutFileGivesDefaults) {
  auto store = Load();
  EXPECT_EQ(store->StateID(), kStateID);
  EXPECT_EQ(store->GetDef<Kind::Text>("font", "Open Sans"), "Open Sans");
  EXPECT_EQ(store->GetDef<Kind::Int>("tables/tickets/perpage", 25), 25);
  EXPECT_EQ(store->GetDef<Kind::Bool>("tables/tickets/sortdesc", true), true);
  EXPECT_EQ(store->GetDef("font", Value("x")), Value("x"));
  // The path is taken from the two halves of the ID: folder 1 for the workspace, file 7 for the
  // user.
  EXPECT_EQ(States::FilePath(kStateID), dir_ / "ws" / "1" / "7.cbor");
}

TEST_F(StatesTest, EveryKindSurvivesARestart) {
  auto store = Load();
  // Set writes the file itself. There is no call of Save before the store is loaded again.
  for (const auto& [name, value] : Sample()) store->Set(name, value);
  EXPECT_EQ(store->Tree(), Sample());

  auto file = States::FilePath(kStateID);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));

  auto again = Load();
  EXPECT_EQ(again->Tree(), Sample());
  EXPECT_EQ(again->GetDef<Kind::Int64>("int64", 0), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(again->GetDef<Kind::Number>("tables/width/login", 0), 120.5);
  EXPECT_EQ(again->GetDef<Kind::Grid>("grid", {}).List.at(0).Title, "По умолчанию");
  EXPECT_EQ(again->GetDef<Kind::Filters>("filters", {}).at(1).Prev, "1");
  // 25.0 must come back as a number. Had the file stored it as a bare integer, the kind would be
  // lost.
  EXPECT_EQ(again->GetDef<Kind::Number>("whole", 0), 25.0);
  EXPECT_EQ(again->GetDef<Kind::Int>("whole", -1), -1);  // a number is not an integer
}

// A typed read does not convert: an Int of 50 read as Int64 or as a number gives the default, 25.
// The caller has to ask for the kind that was stored.
TEST_F(StatesTest, ReadsGiveOnlyTheStoredKind) {
  auto store = Load();
  store->Set("tables/users/perpage", Value::Int(50));
  store->Set("tables/users/grid", Value::Int64(3));
  store->Set("tables/users/sort", Value("name"));

  EXPECT_EQ(store->GetDef<Kind::Int>("tables/users/perpage", 25), 50);
  EXPECT_EQ(store->GetDef<Kind::Int64>("tables/users/perpage", 25), 25);
  EXPECT_EQ(store->GetDef<Kind::Number>("tables/users/perpage", 25), 25.0);
  EXPECT_EQ(store->GetDef<Kind::Int64>("tables/users/grid", 1), 3);
  EXPECT_EQ(store->GetDef<Kind::Int>("tables/users/grid", 1), 1);
  EXPECT_EQ(store->GetDef<Kind::Bool>("tables/users/sort", false), false);
  // The untyped read gives any kind.
  EXPECT_EQ(store->GetDef("tables/users/grid", Value()), Value::Int64(3));
  EXPECT_EQ(store->GetDef("tables/users/none", Value::Int(1)), Value::Int(1));
  // A stored null counts as no value, so even the untyped read gives the default.
  store->Set("tables/users/cleared", Value());
  EXPECT_EQ(store->GetDef("tables/users/cleared", Value("def")), Value("def"));
}

// Repeated and leading slashes are ignored, so both spellings below reach the same value.
TEST_F(StatesTest, PathsSkipEmptyPartsAndReplaceOtherKindsByMaps) {
  auto store = Load();
  store->Set("tables//users/sort", Value("login"));
  EXPECT_EQ(store->GetDef<Kind::Text>("tables/users/sort", ""), "login");
  EXPECT_EQ(store->GetDef<Kind::Text>("/tables/users//sort", ""), "login");

  // A path ending in "/" names the value with the empty name.
  store->Set("tables/users/width/", Value(7.0));
  auto width = store->GetMap("tables/users/width");
  ASSERT_TRUE(width.has_value());
  EXPECT_EQ(*width, (Map{{"", Value(7.0)}}));

  store->Set("tables/roles", Value("a text"));
  EXPECT_EQ(store->GetDef<Kind::Text>("tables/roles", ""), "a text");
  EXPECT_FALSE(store->GetMap("tables/roles").has_value());
  // The path now leads through a node that holds a text. The text is replaced by a map, so it is
  // lost and a typed read of the node gives its default.
  store->Set("tables/roles/sort", Value("name"));
  EXPECT_EQ(store->GetDef<Kind::Text>("tables/roles", "gone"), "gone");
  EXPECT_EQ(store->GetMap("tables/roles"), (Map{{"sort", Value("name")}}));

  // Setting a map replaces the whole node.
  store->Set("tables/roles", Value(Map{{"perpage", Value::Int(10)}}));
  EXPECT_EQ(store->GetDef<Kind::Text>("tables/roles/sort", "none"), "none");
  EXPECT_EQ(store->GetDef<Kind::Int>("tables/roles/perpage", 0), 10);
}

// The map was taken before the two later writes, and it shows neither the new width nor the added
// column. A caller may keep it without holding the lock.
TEST_F(StatesTest, GetMapGivesACopy) {
  auto store = Load();
  store->Set("tables/roles/width/name", Value(30.0));
  auto width = store->GetMap("tables/roles/width");
  ASSERT_TRUE(width.has_value());
  store->Set("tables/roles/width/name", Value(40.0));
  store->Set("tables/roles/width/rights", Value(50.0));
  EXPECT_EQ(*width, (Map{{"name", Value(30.0)}}));
  // The path names a number, so there is no map to give.
  EXPECT_FALSE(store->GetMap("tables/roles/width/name").has_value());
}

// A tree deeper than the limit could be written but not read back, so Set drops a value that would
// exceed it. It reports nothing, and the rest of the tree stays as it was.
TEST_F(StatesTest, NestingIsBoundedSoEveryFileLoads) {
  auto store = Load();
  std::string deepest;
  // Gives a path through kMaxDepth maps. A leaf below it is the deepest value allowed, and one
  // more "d/" is too many.
  for (std::size_t i = 0; i < kMaxDepth; ++i) deepest += "d/";
  store->Set(deepest + "leaf", Value("ok"));
  store->Set(deepest + "d/leaf", Value("too deep"));
  // The path ends in a slash, so it names the empty entry in the deepest map. The value is itself
  // a map, one level too many, and it is dropped.
  store->Set(deepest, Value(Map{{"x", Value(1.0)}}));  // a map value adds a level
  EXPECT_EQ(store->GetDef<Kind::Text>(deepest + "leaf", ""), "ok");
  EXPECT_EQ(store->GetDef<Kind::Text>(deepest + "d/leaf", "default"), "default");
  EXPECT_EQ(store->GetDef<Kind::Text>(deepest + "leaf", ""), "ok");

  auto again = Load();
  EXPECT_EQ(again->GetDef<Kind::Text>(deepest + "leaf", ""), "ok");
}

// Reading a runtime value that does not exist stores the default: the first call puts 5 there, and
// the second gets 5 although it offers 9. Only SetRuntime changes it after that.
TEST_F(StatesTest, RuntimeValuesStayInMemory) {
  auto store = Load();
  EXPECT_EQ(store->GetRuntime("lastcheck", Value::Int(5)), Value::Int(5));
  EXPECT_EQ(store->GetRuntime("lastcheck", Value::Int(9)), Value::Int(5));  // kept the first
  store->SetRuntime("lastcheck", Value::Int64(6));
  EXPECT_EQ(store->GetRuntime("lastcheck", Value()), Value::Int64(6));
  // Runtime keys are flat: no map is made for "a/b".
  store->SetRuntime("a/b", Value("x"));
  EXPECT_EQ(store->GetRuntime("a/b", Value()), Value("x"));
  EXPECT_FALSE(store->GetMap("a").has_value());

  store->Set("font", Value("Roboto"));
  // The Set above wrote the file, yet only "font" is in it. Runtime values do not outlast the
  // store.
  auto again = Load();
  EXPECT_EQ(again->GetRuntime("lastcheck", Value()), Value());
  EXPECT_EQ(again->Tree(), (Map{{"font", Value("Roboto")}}));
}

// A damaged file must be reported, not read in part or taken for an empty one, since the next save
// would then overwrite the user's settings.
TEST_F(StatesTest, DamagedFilesFailToLoad) {
  std::string valid = EncodeStates(Sample());
  // A failed ASSERT leaves only this lambda, so the remaining samples are still tried.
  auto expect_fails = [&](const std::string& bytes, const std::string& what) {
    testing::WriteText(States::FilePath(kStateID), bytes);
    auto store = States::Load(kStateID);
    ASSERT_FALSE(store.has_value()) << what;
    EXPECT_TRUE(store.error().Message().starts_with("state.Load 4294967303 "))
        << what << ": " << store.error().Message();
    // The message names the operation and the store. The reason itself stays available as the
    // cause.
    ASSERT_NE(store.error().Cause(), nullptr);
  };
  expect_fails("garbage", "text");
  expect_fails("", "empty file");
  expect_fails(valid + "x", "trailing byte");
  // Cuts the valid file at each length from 0 up to one byte short, so a break inside a string, a
  // number or a nested map is covered.
  for (std::size_t n = 0; n < valid.size(); ++n)
    expect_fails(valid.substr(0, n), "prefix of " + std::to_string(n));

  // Builds files that are correct CBOR but have the wrong shape, so the checks behind the CBOR
  // parser are the ones tested.
  auto cbor = [](const nlohmann::json& j) {
    auto bytes = nlohmann::json::to_cbor(j);
    return std::string(bytes.begin(), bytes.end());
  };
  using nlohmann::json;
  // A good file is an array of the format number 1 and a map, in which each value is a pair of
  // kind and payload. Each sample breaks one rule of that. The integer 9223372036854775808 is
  // 2^63, one more than a signed 64-bit integer can hold.
  const std::pair<json, std::string> shapes[] = {
      {json{{"font", "x"}}, "a plain map"},
      {json::array({2, json::object()}), "another format"},
      {json::array({1, json::object(), 3}), "three elements"},
      {json::array({1, {{"a", json::array({10, "x"})}}}), "unknown kind"},
      {json::array({1, {{"a", json::array({-1, "x"})}}}), "negative kind"},
      {json::array({1, {{"a", json::array({2, "x"})}}}), "text as int"},
      {json::array({1, {{"a", json::array({3, 1.5})}}}), "number as int64"},
      {json::array({1, {{"a", json::array({2, 9223372036854775808ull})}}}), "int out of range"},
      {json::array({1, {{"a", json::array({4, 1})}}}), "integer as number"},
      {json::array({1, {{"a", json::array({7, {{"k", 1}}})}}}), "textmap with a number"},
      {json::array({1, {{"a", json::array({8, json::array({json::array({"c", false, 1})})})}}}),
       "short filter"},
      {json::array({1, {{"a", json::array({9, json::array({"t", json::array(), 5})})}}}),
       "grid list not a list"},
      {json::array({1, {{"a", json::array({6, "x"})}}}), "map payload not a map"},
  };
  for (const auto& [j, what] : shapes) expect_fails(cbor(j), what);

  // Nesting far beyond any tree we write must not exhaust the stack.
  expect_fails(std::string(200000, '\x81'), "deep arrays");
  // Maps nested n deep below the root, within the CBOR nesting the reader allows: the map
  // limit itself decides.
  auto nested = [](std::size_t n) {
    // The literal is split before the letter because a hexadecimal escape takes as many hex digits
    // as follow, so "\x61a" would be read as one escape.
    std::string bytes =
        "\x82\x01\xa1\x61"
        "a";  // [1, {"a": ...
    // Each round opens one more map inside the last, so n counts the maps below the root.
    for (std::size_t i = 0; i < n; ++i)
      bytes +=
          "\x82\x06\xa1\x61"
          "a";                                      // [6, {"a": ...
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end.
    return bytes + std::string("\x82\x00\xf6", 3);  // [0, null]
  };
  // The limit is tested from both sides: kMaxDepth maps load, and one more is refused.
  auto boundary = DecodeStates(nested(kMaxDepth));
  EXPECT_TRUE(boundary.has_value()) << boundary.error().Message();
  expect_fails(nested(kMaxDepth + 1), "maps nested too deep");
}

// Set returns nothing, so a failed write shows only when Save is called. The value stays in memory
// meanwhile and the user keeps working with it.
TEST_F(StatesTest, AFailedSaveKeepsTheValue) {
  auto store = Load();
  fs::remove_all(dir_ / "ws" / "1");
  store->Set("font", Value("Roboto"));
  EXPECT_EQ(store->GetDef<Kind::Text>("font", ""), "Roboto");
  auto saved = store->Save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().Message().starts_with("state.Save 4294967303 "))
      << saved.error().Message();

  fs::create_directories(dir_ / "ws" / "1");
  // Nothing is set again before this. Save writes the whole tree from memory, including the value
  // whose first write failed.
  ASSERT_TRUE(store->Save().has_value());
  EXPECT_EQ(Load()->GetDef<Kind::Text>("font", ""), "Roboto");
}

// Listings store the same sort and page size again and again: only a change is written, and a
// value that could not be written reaches the file with the next Set, even an unchanged one.
TEST_F(StatesTest, OnlyChangesAreWrittenAndAFailedSaveIsRetried) {
  auto store = Load();
  auto file = States::FilePath(kStateID);
  // Relies on a save replacing the file with a new one: a write gives another inode number, while
  // a skipped write leaves it alone. The result is 0 if there is no file.
  auto inode = [&] {
    struct stat st{};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  store->Set("tables/users/sort", Value("login"));
  auto first = inode();
  ASSERT_NE(first, 0u);
  store->Set("tables/users/sort", Value("login"));
  // Setting several values at once follows the same rule, and with nothing changed the file is
  // left alone.
  store->SetAll({{"tables/users/sort", Value("login")}});
  EXPECT_EQ(inode(), first) << "an unchanged value rewrote the file";
  // One value differs and one is new. Both must be in the file after this single call.
  store->SetAll({{"tables/users/sort", Value("name")}, {"tables/users/sortdesc", Value(true)}});
  EXPECT_NE(inode(), first);
  EXPECT_EQ(Load()->GetDef<Kind::Bool>("tables/users/sortdesc", false), true);
  EXPECT_EQ(Load()->GetDef<Kind::Text>("tables/users/sort", ""), "name");

  fs::remove_all(dir_ / "ws" / "1");
  store->Set("font", Value("Roboto"));  // cannot be written
  fs::create_directories(dir_ / "ws" / "1");
  // The value equals the one in memory, so comparing values alone would skip the write. The store
  // has to remember that the last save failed.
  store->Set("font", Value("Roboto"));
  EXPECT_EQ(Load()->GetDef<Kind::Text>("font", ""), "Roboto");
}

// Four threads each set 40 keys of their own and one shared key. A save that wrote an older tree
// over a newer one would leave some of the 160 keys out of the file.
TEST_F(StatesTest, ConcurrentSetsAllReachTheFile) {
  auto store = Load();
  constexpr int kThreads = 4;
  constexpr int kSets = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kSets; ++i) {
        store->Set("tables/t" + std::to_string(t) + "/k" + std::to_string(i), Value::Int(i));
        // All threads write this key and the last one wins, so its final value is not known in
        // advance.
        store->Set("tables/shared/last", Value::Int(t));
        (void)store->GetDef<Kind::Int>("tables/shared/last", -1);
      }
    });
  }
  for (auto& th : threads) th.join();

  auto again = Load();
  // Compares the file with the store in memory, which works whichever thread wrote the shared key
  // last.
  EXPECT_EQ(again->Tree(), store->Tree());
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kSets; ++i)
      EXPECT_EQ(
          again->GetDef<Kind::Int>("tables/t" + std::to_string(t) + "/k" + std::to_string(i), -1),
          i);
}

// The thread that holds the lock can still call Set and GetDef, which lock again inside, while
// another thread's Set waits until Unlock.
TEST_F(StatesTest, LockGroupsStepsOfOneThread) {
  auto store = Load();
  store->Lock();
  store->Set("tables/users/sort", Value("id"));
  store->Set("tables/users/sortdesc", Value(true));
  // A plain bool is enough, because it is read only after join.
  bool written = false;
  std::thread other([&] {
    store->Set("tables/users/sort", Value("login"));
    written = true;
  });
  // Gives the other thread time to reach its Set. If the lock did not hold it back, the read below
  // would find "login" instead of "id".
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(store->GetDef<Kind::Text>("tables/users/sort", ""), "id");
  // Has to come before join, since the other thread cannot finish while the lock is held.
  store->Unlock();
  other.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(store->GetDef<Kind::Text>("tables/users/sort", ""), "login");
}

TEST(StateJSON, ClientValuesAndReplies) {
  using nlohmann::json;
  // The client's 25 becomes a number and not an Int, so code that reads a value sent this way must
  // ask for a number.
  auto v = FromJSON(json::parse(R"({"a": 25, "b": {"c": "x", "d": true}, "e": null})"));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, Value(Map{{"a", Value(25.0)},
                          {"b", Value(Map{{"c", Value("x")}, {"d", Value(true)}})},
                          {"e", Value()}}));
  // No kind is made from a JSON array, so one is refused at the top as well as inside an object.
  EXPECT_FALSE(FromJSON(json::parse("[1, 2]")).has_value());
  EXPECT_FALSE(FromJSON(json::parse(R"({"a": [1]})")).has_value());
  json deep = "x";
  // Runs kMaxDepth + 1 times and so wraps the text in one object more than the limit allows.
  // Refusing it here keeps a client from sending a tree that the store would not accept.
  for (std::size_t i = 0; i <= kMaxDepth; ++i) deep = json{{"k", deep}};
  EXPECT_FALSE(FromJSON(deep).has_value());

  // The kind is left out of a reply: an Int64 and a number both appear as plain JSON numbers.
  EXPECT_EQ(ToJSON(Value::Int64(7)).dump(), "7");
  EXPECT_EQ(ToJSON(Value(2.5)).dump(), "2.5");
  EXPECT_EQ(ToJSON(Value(TextMap{{"a", "b"}})).dump(), R"({"a":"b"})");
  // The type is sent as "compare". Not is false and the raw and previous values are empty, and
  // none of the three appears in the reply.
  EXPECT_EQ(ToJSON(Value(Filters{Filter("state", false, 1, "0")})).dump(),
            R"([{"column":"state","compare":1,"value":"0"}])");
  // The empty list of fixed columns is still sent as [], unlike the empty fields of a filter.
  db::Grid grid{.Table = "users", .Fix = {}, .List = {{.ID = 1, .Title = "t", .Columns = {"a"}}}};
  EXPECT_EQ(ToJSON(Value(grid)).dump(),
            R"({"table":"users","fix":[],"list":[{"id":1,"title":"t","columns":["a"]}]})");
  EXPECT_EQ(ToJSON(Value(Map{{"w", Value::Int(1)}})).dump(), R"({"w":1})");
}

}  // namespace
}  // namespace velmora::ws
