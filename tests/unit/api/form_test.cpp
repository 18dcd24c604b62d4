// Cards, rows and the link picker: "api/dbform", "api/dbrow", "api/dbselect".
#include <gmock/gmock.h>

#include "api_testing.h"

namespace velmora::api::testing {
namespace {

using json = nlohmann::ordered_json;
using FormApi = ApiTest;

TEST_F(FormApi, ANewUserCardHasTheDefaultsOfTheVisibleFields) {
  json r = Call("api/dbform", {{"name", "users"}, {"id", ""}});
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["table"], "users");
  EXPECT_EQ(r["values"], json::parse(R"({"id":0,"login":"","role":"","name":"","email":"",
      "phone":"","telegram":""})"));
  EXPECT_FALSE(r.contains("readonly"));
  // Control titles that are language keys are translated, nested ones too.
  std::function<void(const json&)> check = [&](const json& ctrls) {
    for (const auto& c : ctrls) {
      std::string title = c.value("title", "");
      EXPECT_FALSE(title == "accessrights" || title == "password") << title;
      if (c.contains("ctrls")) check(c["ctrls"]);
    }
  };
  check(r["ctrls"]);

  json row = Call("api/dbform", {{"name", "users"}, {"id", "1"}});
  EXPECT_EQ(row["values"]["login"], "boss");
  EXPECT_EQ(row["values"]["role"], "Администраторы");
  EXPECT_FALSE(row["values"].contains("passhash"));

  EXPECT_EQ(Call("api/dbform", {{"name", "nosuch"}}),
            json({{"error", "Неизвестная форма [nosuch]"}}));
  EXPECT_EQ(Call("api/dbform", {{"name", "users"}, {"id", "999"}}),
            json({{"error", "Запись [id:999] не найдена"}}));
  // A reader gets the card marked read-only; a user without rights on the card is refused.
  AddUser("reader", 2, "1");
  EXPECT_EQ(Call("api/dbform", {{"name", "users"}, {"id", "1"}}, "reader")["readonly"], true);
  AddUser("op", 3, "03");
  EXPECT_EQ(Call("api/dbform", {{"name", "users"}, {"id", "1"}}, "op"),
            json({{"error", "access denied"}}));
}

TEST_F(FormApi, RowsAreReadWithTheRightToRead) {
  EXPECT_EQ(Call("api/dbrow", {{"table", "roles"}, {"id", "1"}})["values"]["name"],
            "Администраторы");
  EXPECT_EQ(Call("api/dbrow", {{"table", "roles"}, {"id", "42"}}),
            json({{"error", "Запись [id:42] не найдена"}}));
  EXPECT_EQ(Call("api/dbrow", {{"table", "nosuch"}, {"id", "1"}}),
            json({{"error", "Ошибка в запросе [nosuch]"}}));
  AddUser("op", 3, "03");
  EXPECT_EQ(Call("api/dbrow", {{"table", "users"}, {"id", "1"}}, "op"),
            json({{"error", "access denied"}}));
}

TEST_F(FormApi, ThePickerPagesSearchesAndRemembersWhereTheListingKeepsFilters) {
  for (int i = 2; i <= 20; ++i)
    Exec("INSERT INTO roles (id, name, rights) VALUES (?, ?, '')",
         {i, (i % 2 ? "adm " : "ops ") + std::to_string(100 + i)});
  json r = Call("api/dbselect", {{"table", "roles"}});
  EXPECT_EQ(r["items"].size(), 15u);
  EXPECT_EQ(r["pages"], 2);
  EXPECT_EQ(r["filtered"], false);
  EXPECT_EQ(r["items"][0], json({{"id", "3"}, {"name", "adm 103"}}));

  // "contains" and "begins with"; the roles name keeps filters, so the search is remembered.
  r = Call("api/dbselect", {{"table", "roles"}, {"search", "dm 11"}, {"typesearch", 1}});
  EXPECT_EQ(r["items"].size(), 5u);
  EXPECT_EQ(r["filtered"], true);
  EXPECT_EQ(r["search"], "dm 11");
  // The remembered text applies with the mode the request names.
  r = Call("api/dbselect", {{"table", "roles"}, {"page", 1}, {"typesearch", 1}});
  EXPECT_EQ(r["items"].size(), 5u) << "the remembered search applies";
  r = Call("api/dbselect", {{"table", "roles"}, {"search", "dm 11"}});
  EXPECT_EQ(r["items"].size(), 0u) << "begins with";
  r = Call("api/dbselect", {{"table", "roles"}, {"search", "clearfilter"}});
  EXPECT_EQ(r["filtered"], false);
  EXPECT_EQ(r["search"], "");
  r = Call("api/dbselect", {{"table", "roles"}, {"fromid", "18"}});
  EXPECT_EQ(r["items"].size(), 2u);

  // Users show their name; the search is applied but not remembered there.
  AddUser("anna", 2, "31");
  r = Call("api/dbselect", {{"table", "users"}, {"search", "Name an"}});
  EXPECT_EQ(r["items"], json::parse(R"([{"id":"2","name":"Name anna"}])"));
  EXPECT_EQ(r["search"], "");

  // Display texts are data: reading them needs the right to read the table.
  AddUser("op", 3, "03");
  EXPECT_EQ(Call("api/dbselect", {{"table", "users"}}, "op"), json({{"error", "access denied"}}));
}

}  // namespace
}  // namespace velmora::api::testing
