// Listings through "api/dbtable": columns, remembered sort, page size and filter, rights.
#include <gmock/gmock.h>

#include "api_testing.h"

namespace velmora::api::testing {
namespace {

using json = nlohmann::ordered_json;

// Helpers that pull column names and cell values out of a listing's reply, so that tests can
// compare whole columns with an expected list.
class TableApi : public ApiTest {
 protected:
  std::vector<std::string> Names(const json& reply) {
    std::vector<std::string> out;
    for (const auto& c : reply["columns"]) out.push_back(c["name"]);
    return out;
  }
  // Rows are arrays in the order of the reply's "columns", so i is a position there: for users, 0
  // is the id and 1 the login.
  std::vector<std::string> Column(const json& reply, std::size_t i) {
    std::vector<std::string> out;
    for (const auto& row : reply["values"]) out.push_back(row[i]);
    return out;
  }
};

TEST_F(TableApi, UsersAreListedWithTheBuiltInColumnSetNewestFirst) {
  // With "boss" these make 31 users: 25 on the first page and 6 on the second.
  for (int i = 0; i < 30; ++i) AddUser("user" + std::to_string(100 + i), 2, "13");
  json r = Call("api/dbtable", {{"table", "users"}});
  ASSERT_FALSE(r.contains("error")) << r.dump();
  // The id comes first although the built-in set does not name it.
  EXPECT_EQ(Names(r), (std::vector<std::string>{"id", "login", "role", "name", "email", "phone",
                                                "telegram"}));
  EXPECT_EQ(r["columns"][0]["width"], 5);
  EXPECT_EQ(r["columns"][1]["width"], 20);
  EXPECT_EQ(r["columns"][1]["filter"], true);
  // A flag that is off is left out of the column instead of being sent as false.
  EXPECT_FALSE(r["columns"][0].contains("filter"));
  EXPECT_EQ(r["columns"][2]["link"], "roles");
  EXPECT_FALSE(r["columns"][2].contains("sortable"));
  EXPECT_EQ(r["sort"], "id");
  EXPECT_EQ(r["sortdesc"], true);
  EXPECT_EQ(r["count"], 31);
  EXPECT_EQ(r["perpage"], 25);
  EXPECT_EQ(r["page"], 1);
  EXPECT_EQ(r["pages"], 2);
  EXPECT_EQ(r["readonly"], false);
  EXPECT_EQ(r["values"].size(), 25u);
  // The last user added has i = 29, so the login is user129. The role column shows the group's
  // name and not its number.
  EXPECT_EQ(r["values"][0][1], "user129");
  EXPECT_EQ(r["values"][0][2], "group 2");
  EXPECT_EQ(r["title"], "Таблица пользователей");
}

TEST_F(TableApi, SortPageSizeAndFilterAreRememberedPerUser) {
  for (const char* login : {"carol", "alice", "bob"}) AddUser(login, 2, "13");
  // The same column again turns the direction round; another one sorts ascending.
  json r = Call("api/dbtable", {{"table", "users"}, {"sort", "login"}});
  EXPECT_EQ(Column(r, 1), (std::vector<std::string>{"alice", "bob", "boss", "carol"}));
  EXPECT_FALSE(r.contains("sortdesc"));
  // This repeats the request above word for word, and only the remembered sort makes the answer
  // differ. The calls in this test build on each other, so their order matters.
  r = Call("api/dbtable", {{"table", "users"}, {"sort", "login"}});
  EXPECT_EQ(Column(r, 1), (std::vector<std::string>{"carol", "boss", "bob", "alice"}));
  EXPECT_EQ(r["sortdesc"], true);
  // Not a field: the order stays as it was.
  r = Call("api/dbtable", {{"table", "users"}, {"sort", "login; DROP TABLE users"}});
  // The text sent as "sort" names no column, so it is ignored and does not turn the direction
  // round either.
  EXPECT_EQ(Column(r, 1), (std::vector<std::string>{"carol", "boss", "bob", "alice"}));
  // Here "sortdesc" sets the direction without naming a column, so the remembered login sort turns
  // ascending. Four users at two per page give two pages.
  r = Call("api/dbtable", {{"table", "users"}, {"sortdesc", "asc"}, {"perpage", 2}});
  EXPECT_EQ(Column(r, 1), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(r["pages"], 2);

  // A filter is remembered and used by the next listing that sends none.
  r = Call("api/dbtable", {{"table", "users"},
                           {"filter", {{{"column", "login"}, {"compare", 5}, {"value", "b"}}}}});
  // The earlier ascending order still applies to the filtered rows.
  EXPECT_EQ(Column(r, 1), (std::vector<std::string>{"bob", "boss"}));
  ASSERT_EQ(r["filter"].size(), 1u);
  EXPECT_EQ(r["filter"][0]["column"], "login");
  r = Call("api/dbtable", {{"table", "users"}, {"page", 1}});
  EXPECT_EQ(Column(r, 1), (std::vector<std::string>{"bob", "boss"}));
  EXPECT_EQ(r["perpage"], 2);
  // "clearfilter" lists everything and forgets the filter.
  r = Call("api/dbtable", {{"table", "users"}, {"filter", {{{"column", "clearfilter"}}}}});
  // The count covers all four users, though the remembered page size still limits the rows to two.
  EXPECT_EQ(r["count"], 4);
  EXPECT_FALSE(r.contains("filter"));
  // Clearing stores an empty array over the filter, so the key still answers with a value.
  EXPECT_EQ(Call("api/getstate", {{"key", "tables/users/filter"}}),
            json({{"value", json::array()}}));

  // Another user starts from the defaults.
  AddUser("op", 3, "33");
  r = Call("api/dbtable", {{"table", "users"}}, "op");
  EXPECT_EQ(r["sort"], "id");
  EXPECT_EQ(r["perpage"], 25);
}

TEST_F(TableApi, ColumnsWithoutASetWidthsRightsAndBranches) {
  Exec(
      "INSERT INTO tickets (title, state, username, email, source) VALUES "
      "('Не работает вход', 0, 'Анна', 'a@example.com', 'web'), "
      "('Счёт', 1, 'Борис', 'b@example.com', 'tg')");
  json r = Call("api/dbtable", {{"table", "tickets"}});
  ASSERT_FALSE(r.contains("error")) << r.dump();
  // Without a set for tickets the listing picks the columns by itself.
  EXPECT_EQ(Names(r), (std::vector<std::string>{"id", "title", "state", "last", "username", "email",
                                                "source", "userid"}));
  EXPECT_EQ(r["values"].size(), 2u);

  // The user's own width of a column.
  Call("api/setstate", {{"key", "tables/tickets/width/title"}, {"value", 31.5}});
  r = Call("api/dbtable", {{"table", "tickets"}});
  // The width is stored under the table's and the column's name, and "title" is at position 1. The
  // value keeps its fraction because no type was sent with it.
  EXPECT_EQ(r["columns"][1]["width"], 31.5);

  // Reading rights only: the rows, marked read-only. No rights: refused.
  AddUser("reader", 2, "01");
  r = Call("api/dbtable", {{"table", "tickets"}}, "reader");
  EXPECT_EQ(r["readonly"], true);
  EXPECT_EQ(r["values"].size(), 2u);
  // Each rights text needs a group number of its own, because AddUser leaves the rights of an
  // existing group unchanged.
  AddUser("stranger", 3, "10");
  EXPECT_EQ(Call("api/dbtable", {{"table", "tickets"}}, "stranger"),
            json({{"error", "access denied"}}));
  EXPECT_EQ(Call("api/dbtable", {{"table", "nosuch"}}),
            json({{"error", "Ошибка в запросе [nosuch]"}}));

  // A user of a branch sees the users of that branch only.
  AddUser("north", 4, "33", 7);
  AddUser("north2", 4, "33", 7);
  r = Call("api/dbtable", {{"table", "users"}}, "north");
  // "boss", "reader" and "stranger" were added without branch 7 and must be missing. This user has
  // no remembered sort, so the newest comes first and north2 stands before north.
  EXPECT_EQ(Column(r, 1), (std::vector<std::string>{"north2", "north"}));
}

}  // namespace
}  // namespace velmora::api::testing
