// The client's state values and the user's column sets.
#include <gmock/gmock.h>

#include "api_testing.h"

namespace velmora::api::testing {
namespace {

using json = nlohmann::ordered_json;

using StateApi = ApiTest;

TEST_F(StateApi, ValuesStoredBySetstateComeBackFromGetstate) {
  EXPECT_EQ(Call("api/setstate", {{"key", "tables/users/sort"}, {"value", "login"}}),
            json::object());
  // The type "int64" drops the fraction: 50.7 is stored as 50, which the getstate cases below
  // expect.
  EXPECT_EQ(
      Call("api/setstate", {{"key", "tables/users/perpage"}, {"value", 50.7}, {"type", "int64"}}),
      json::object());
  EXPECT_EQ(Call("api/setstate", {{"key", "tables/users/width"}, {"value", {{"login", 12.5}}}}),
            json::object());
  // Null values and empty keys are not stored.
  Call("api/setstate", {{"key", "tables/users/sort"}, {"value", nullptr}});
  // The null above must leave the earlier "login" in place, and the empty key must not become
  // readable; the first case and the one with an empty key check this.
  Call("api/setstate", {{"key", ""}, {"value", 1}});

  struct Case {
    json body;
    json reply;
  };
  // A stored value wins over "def", and with neither the reply is empty. Several keys separated by
  // commas give an object named by the last part of each key, with "def" matched by position:
  // "mode" is third, the array has two entries, so it gets "". A "def" that is no array gives ""
  // for every missing key. The inner {"id", 25} is a JSON array, not an object, because its
  // elements are not pairs.
  const Case cases[] = {
      {{{"key", "tables/users/sort"}, {"def", "id"}}, {{"value", "login"}}},
      {{{"key", "tables/users/perpage"}}, {{"value", 50}}},
      {{{"key", "tables/users/width"}}, {{"value", {{"login", 12.5}}}}},
      {{{"key", "tables/roles/sort"}, {"def", "id"}}, {{"value", "id"}}},
      {{{"key", "tables/roles/sort"}}, json::object()},
      {{{"key", ""}, {"def", 1}}, json::object()},
      {{{"key", "tables/users/sort,tables/users/perpage,tables/users/mode"}, {"def", {"id", 25}}},
       {{"value", {{"sort", "login"}, {"perpage", 50}, {"mode", ""}}}}},
      {{{"key", "tables/roles/sort,tables/roles/perpage"}, {"def", {"id", 25}}},
       {{"value", {{"sort", "id"}, {"perpage", 25}}}}},
      {{{"key", "tables/roles/sort,tables/roles/perpage"}, {"def", "x"}},
       {{"value", {{"sort", ""}, {"perpage", ""}}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("api/getstate", c.body), c.reply) << c.body.dump();

  // Another user has a state of its own.
  AddUser("op", 2, "31");
  EXPECT_EQ(Call("api/getstate", {{"key", "tables/users/sort"}}, "op"), json::object());
}

TEST_F(StateApi, UndecodableBodiesAreErrorsOfTheCall) {
  // A key of the wrong type, a body that is no object, and text that is no JSON. Call can't send
  // the last one, since it dumps a JSON value, so the requests are built by hand.
  for (const char* body : {R"({"key": 5})", R"([1, 2])", "not json"}) {
    for (const char* route : {"/api/getstate", "/api/setstate"}) {
      web::Response res = Send(
          web::testing::MakeRequest("POST", route, {{"Content-Type", "application/json"}}, body));
      // A body that can't be decoded is still answered with status 200; the client learns of it
      // from "error", which must be the only member.
      EXPECT_EQ(res.status, 200) << route << " " << body;
      json reply = json::parse(res.Body());
      ASSERT_TRUE(reply.contains("error")) << route << " " << body;
      EXPECT_FALSE(std::string(reply["error"]).empty());
      EXPECT_EQ(reply.size(), 1u) << reply.dump();
    }
  }
}

TEST_F(StateApi, ColumnSetsStartFromTheBuiltInGridAndAreSavedPerUser) {
  json grids = Call("api/grids", {{"table", "users"}});
  ASSERT_TRUE(grids.contains("list")) << grids.dump();
  // Before anything is saved, the reply holds one set, numbered 1 and active.
  EXPECT_EQ(grids["list"], json::parse(R"([{"id":1,"title":"По умолчанию","active":true,
      "columns":["login","role","name","email","phone","telegram"]}])"));
  // Every field but id and the hidden ones, by title.
  std::vector<std::string> titles;
  for (const auto& c : grids["columns"]) {
    EXPECT_NE(c["name"], "id");
    EXPECT_NE(c["name"], "passhash");
    titles.push_back(c["title"]);
  }
  // The comparison is by bytes, which is also the order expected of the saved sets below.
  EXPECT_TRUE(std::ranges::is_sorted(titles));

  // Sets without columns or without an id are dropped; unknown columns too; an empty title
  // becomes "undefined".
  json saved = Call("api/savegrid", {{"table", "users"}, {"active", 3}, {"list", json::parse(R"([
                        {"id": 2, "title": "Связь", "columns": ["email", "nosuch", "phone", "email"]},
                        {"id": 3, "title": "", "columns": ["login"]},
                        {"id": 0, "title": "Без номера", "columns": ["login"]},
                        {"id": 4, "title": "Пустой", "columns": ["nosuch"]}])")}});
  // In set 2 "nosuch" goes and the second "email" is dropped, which leaves email and phone. Set 4
  // has only an unknown column, so nothing remains and the whole set goes; the set with id 0 goes
  // because of its number.
  EXPECT_EQ(saved, json::object());
  grids = Call("api/grids", {{"table", "users"}});
  // Sorted by title (in byte order: Latin before Cyrillic).
  EXPECT_EQ(grids["list"], json::parse(R"([
      {"id":3,"title":"undefined","active":true,"columns":["login"]},
      {"id":2,"title":"Связь","columns":["email","phone"]}])"));
  // The active set can be chosen through the state.
  Call("api/setstate", {{"key", "tables/users/grid"}, {"value", 2}, {"type", "int64"}});
  grids = Call("api/grids", {{"table", "users"}});
  // Set 2 is second in the list because of the sorting by title. The set that is not active has no
  // "active" member at all, rather than a false one.
  EXPECT_EQ(grids["list"][1]["active"], true);
  EXPECT_FALSE(grids["list"][0].contains("active"));

  // Nothing kept: the built-in grid again.
  Call("api/savegrid", {{"table", "users"}, {"active", 9}, {"list", json::array()}});
  // The active number 9 sent with the empty list matches no set; the reply must still fall back to
  // set 1.
  grids = Call("api/grids", {{"table", "users"}});
  EXPECT_EQ(grids["list"].size(), 1u);
  EXPECT_EQ(grids["list"][0]["id"], 1);

  EXPECT_EQ(Call("api/grids", {{"table", "nosuch"}}),
            json({{"error", "Ошибка в запросе [nosuch]"}}));
  // The roles table exists but has neither a built-in grid nor saved sets, so its error differs
  // from that of an unknown table.
  EXPECT_EQ(Call("api/grids", {{"table", "roles"}}),
            json({{"error", "Наборы колонок для таблицы roles не определены"}}));
  EXPECT_EQ(Call("api/savegrid", {{"table", "nosuch"}}),
            json({{"error", "Ошибка в запросе [nosuch]"}}));
  // Without a built-in grid and without sets nothing is stored.
  Call("api/savegrid", {{"table", "roles"}, {"list", json::array()}});
  // The sets are kept among the state values, so getstate can show that the empty list left no
  // entry.
  EXPECT_EQ(Call("api/getstate", {{"key", "tables/roles/grids"}}), json::object());
}

}  // namespace
}  // namespace velmora::api::testing
