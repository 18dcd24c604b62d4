// Public forms administration: names fit for an address, one form per name, and the list with
// each form's public address.
#include <gmock/gmock.h>

#include "admin/admin.h"
#include "api_testing.h"

namespace velmora::admin {
namespace {

using json = nlohmann::ordered_json;

// Sends form administration requests through the router as signed-in users and compares the JSON
// replies with the rows in the database. Save and List make the requests, while Names reads the
// table directly, so a refused save can be shown to have left it alone. The tests rely on the
// forms table starting empty and giving out ids from 1 in order of insertion.
class FormsTest : public api::testing::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // One Mod stays alive across the tests of this fixture, while Init runs again on router_
    // before each of them. A failed ASSERT here keeps the test body from running without its
    // routes.
    static Mod mod;
    ASSERT_TRUE(mod.Init(router_));
  }
  // An empty id asks for a new form and a number edits that form; login picks whose rights apply.
  json Save(const std::string& id, json values, const std::string& login = "boss") {
    return Call("admin/formcreate", {{"table", "forms"}, {"id", id}, {"values", values}}, login);
  }
  // Built with Send rather than Call because the request needs its own Host header, which the
  // listed addresses must repeat.
  json List(const std::string& host = "h", const std::string& login = "boss") {
    web::Response res = Send(
        web::testing::MakeRequest("POST", "/admin/forms",
                                  {{"Content-Type", "application/json"}, {"Host", host}}, "{}"),
        login);
    return json::parse(res.Body());
  }
  // Each name is followed by a semicolon, in id order, so one form gives "help;". A failed query
  // ends the loop like the end of the rows does.
  std::string Names() {
    std::string out;
    auto rows = db_->Query("SELECT name FROM forms ORDER BY id");
    while (rows && rows->Next().value_or(false)) out += rows->Text(0) + ";";
    return out;
  }
};

TEST_F(FormsTest, NamesAreCleanedAndUnique) {
  struct Case {
    std::string typed, stored;
  };
  // Space, slash, backslash, quotes, backtick and tab each become one dash; Cyrillic letters stay.
  for (const Case& c : std::vector<Case>{{"my help/desk", "my-help-desk"},
                                         {"a\\b`c'd\"e\tf", "a-b-c-d-e-f"},
                                         {"Помощь", "Помощь"}}) {
    json r = Save("", {{"name", c.typed}, {"title", "T"}});
    ASSERT_TRUE(r.contains("id")) << r.dump();
    EXPECT_EQ(db_->QueryText("SELECT name FROM forms WHERE id=?", {r["id"].get<std::string>()})
                  .value_or(""),
              c.stored);
  }
  const std::string names = Names();
  // A new form, or another form, cannot take a name in use, however it is typed.
  EXPECT_EQ(Save("", {{"name", "my help/desk"}}),
            json({{"error", "Форма my-help-desk уже существует"}}));
  // Form 2 came from the second case above, so here the name belongs to another row, form 1.
  EXPECT_EQ(Save("2", {{"name", "my-help-desk"}}),
            json({{"error", "Форма my-help-desk уже существует"}}));
  EXPECT_EQ(Names(), names);
  // The form itself keeps its name while it changes the rest.
  json r = Save("1", {{"name", "my-help-desk"}, {"title", "New title"}});
  EXPECT_EQ(r, json({{"id", "1"}}));
  EXPECT_EQ(db_->QueryText("SELECT title FROM forms WHERE id=1").value_or(""), "New title");
  // "01" must be matched as the number 1, or the form would clash with its own name; the reply
  // gives the id in plain form.
  EXPECT_EQ(Save("01", {{"name", "my-help-desk"}}), json({{"id", "1"}}));
  // The route saves forms only, whatever table the request names.
  r = Call("admin/formcreate", {{"table", "users"}, {"id", "1"}, {"values", {{"name", "x"}}}});
  EXPECT_NE(db_->QueryText("SELECT name FROM users WHERE id=1").value_or(""), "x");
  EXPECT_EQ(db_->QueryText("SELECT name FROM forms WHERE id=1").value_or(""), "x");
}

TEST_F(FormsTest, ListingWithAddresses) {
  // Inserting from 150 down sets id order against name order: form001 gets id 150. The zero
  // padding makes text order agree with number order.
  for (int i = 150; i >= 1; --i)
    Exec("INSERT INTO forms (name, title) VALUES (?, ?)", {"form" +
                                                               std::string(i < 10    ? "00"
                                                                           : i < 100 ? "0"
                                                                                     : "") +
                                                               std::to_string(i),
                                                           "T"});
  json r = List("desk.example:8080");
  ASSERT_EQ(r["forms"].size(), 150u) << r.dump().substr(0, 300);
  EXPECT_EQ(r["forms"][0], json({{"id", "150"},
                                 {"name", "form001"},
                                 {"title", "T"},
                                 {"url", "https://desk.example:8080/form/form001"}}));
  EXPECT_EQ(r["forms"][149]["name"], "form150");
  for (std::size_t i = 1; i < 150; ++i) EXPECT_LT(r["forms"][i - 1]["name"], r["forms"][i]["name"]);

  // A name stored past the cleaning still gives an address on this host.
  EXPECT_EQ(FormAddress("h", "x y?#"), "https://h/form/x%20y%3F%23");
  // The ".." segment removes "form" before it, but the host stays.
  EXPECT_EQ(FormAddress("h", "../x"), "https://h/x");
  EXPECT_EQ(FormAddress("h", "a/./b"), "https://h/form/a/b");

  Exec("DELETE FROM forms");
  // With no forms the "forms" key is left out, not sent as an empty array.
  EXPECT_EQ(List(), json::object());
}

TEST_F(FormsTest, RightsAreChecked) {
  AddUser("reader", 2, "13");
  AddUser("nobody", 3, "03");
  Exec("INSERT INTO forms (name, title) VALUES ('help', 'T')");
  EXPECT_EQ(List("h", "reader")["forms"].size(), 1u);
  // The name is already taken, so getting "access denied" shows that rights are checked before
  // names.
  json r = Save("", {{"name", "help"}}, "nobody");
  EXPECT_EQ(r, json({{"error", "access denied"}}));
  EXPECT_EQ(List("h", "nobody"), json({{"error", "access denied"}}));
  EXPECT_EQ(Save("", {{"name", "x"}}, "reader"), json({{"error", "access denied"}}));
  EXPECT_EQ(Names(), "help;");
}

}  // namespace
}  // namespace velmora::admin
