// Users and groups administration through the router, as an administrator calls it.
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

#include "admin/admin.h"
#include "api_testing.h"
#include "crypto/passwords.h"

namespace velmora::admin {
namespace {

using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives users and groups administration through the router and then reads the database directly,
// because several routes answer as if they had succeeded while dropping protected fields. Call
// sends a JSON body to a route, as the creator (user 1) or as the login given last; Send does the
// same with a whole HTTP request. Most tests first record a hash or a joined row, make the
// request, and compare the stored value afterwards. Rights are a text with one digit for each
// slot, f0 for administration and f1 for tickets, where 0 is no access, 1 reading and 3 full
// access.
class AdminTest : public api::testing::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // Static, so the module outlives SetUp; the same object is initialised again before each test.
    static Mod mod;
    ASSERT_TRUE(mod.Init(router_));
  }

  // Uses EXPECT, as ASSERT cannot stand in a function that returns a value. After a failed query
  // the test is marked as failed and goes on with an empty text.
  std::string Text(const std::string& sql, const db::Args& args = {}) {
    auto text = db_->QueryText(sql, args);
    EXPECT_TRUE(text) << sql;
    return text.value_or("");
  }
  std::int64_t Int(const std::string& sql, const db::Args& args = {}) {
    auto n = db_->QueryInt(sql, args);
    EXPECT_TRUE(n) << sql;
    // -1 equals none of the counts and roles the tests expect, so a failed query cannot pass for a
    // result.
    return n.value_or(-1);
  }
};

TEST_F(AdminTest, OnlyTheCreatorChangesTheCreatorsLoginAndPassword) {
  AddUser("chief", 1, "");  // another administrator
  // Taken before the requests, so that the comparisons below show whether a password got through.
  const std::string hash = Text("SELECT passhash FROM users WHERE id = 1");
  json r = Call(
      "admin/usersupdate",
      {{"table", "users"},
       {"id", "1"},
       {"values", {{"login", "taken"}, {"password", "newpass1"}, {"role", 2}, {"name", "Шеф"}}}},
      "chief");
  // The answer is that of a successful save although only the name is stored, so each field is
  // checked in the database.
  EXPECT_EQ(r, json({{"id", "1"}}));
  EXPECT_EQ(Text("SELECT login FROM users WHERE id = 1"), "boss");
  EXPECT_EQ(Text("SELECT passhash FROM users WHERE id = 1"), hash);
  EXPECT_EQ(Int("SELECT role FROM users WHERE id = 1"), 1);
  EXPECT_EQ(Text("SELECT name FROM users WHERE id = 1"), "Шеф");

  // The generic save writes no password hash either, for anybody.
  r = Call("api/dbupdate",
           {{"table", "users"}, {"id", "1"}, {"values", {{"passhash", "00"}, {"email", "a@b"}}}},
           "chief");
  EXPECT_EQ(r, json({{"id", "1"}}));
  EXPECT_EQ(Text("SELECT passhash FROM users WHERE id = 1"), hash);

  // The creator changes its own login and password; the new password signs in.
  r = Call("admin/usersupdate",
           {{"table", "users"},
            {"id", "1"},
            {"values", {{"login", "owner"}, {"password", "newpass1"}, {"role", 2}}}});
  EXPECT_EQ(r, json({{"id", "1"}}));
  EXPECT_EQ(Text("SELECT login FROM users WHERE id = 1"), "owner");
  // Role 2 is dropped even when the creator asks for it; the creator stays in group 1.
  EXPECT_EQ(Int("SELECT role FROM users WHERE id = 1"), 1);
  EXPECT_TRUE(
      crypto::security::CheckPassHash("newpass1", Text("SELECT passhash FROM users WHERE id = 1")));
}

TEST_F(AdminTest, NewUsersNeedAPasswordAndLoginsAreUnique) {
  const std::string errpass = "Укажите начальный пароль для пользователя";
  // A missing password and an empty one are refused alike when the empty id asks for a new user.
  for (const json& values :
       {json{{"login", "op"}, {"role", 1}}, json{{"login", "op"}, {"role", 1}, {"password", ""}}}) {
    EXPECT_EQ(Call("admin/usersupdate", {{"table", "users"}, {"id", ""}, {"values", values}}),
              json({{"error", errpass}}));
  }
  json r =
      Call("admin/usersupdate",
           {{"table", "users"},
            {"id", "0"},
            {"values", {{"login", "Op"}, {"role", 1}, {"name", "Оп"}, {"password", "secret1"}}}});
  ASSERT_TRUE(r.contains("id")) << r.dump();
  const std::string op = r["id"];
  // The new operator signs in with that password (the login in any case of its Latin letters).
  EXPECT_FALSE(Cookie("op").empty());

  const std::string hash = Text("SELECT passhash FROM users WHERE id = ?", {op});
  r = Call("admin/usersupdate",
           {{"table", "users"}, {"id", op}, {"values", {{"login", "Op"}, {"name", "Оператор"}}}});
  // The uniqueness check has to leave out the row being saved, or no user could be saved with its
  // login unchanged.
  EXPECT_EQ(r, json({{"id", op}})) << "its own login, unchanged";
  EXPECT_EQ(Text("SELECT passhash FROM users WHERE id = ?", {op}), hash) << "no password given";

  AddUser("other", 1, "");
  // "OTHER" collides with "other", so case does not make a login different; the message repeats
  // the login as it was sent.
  for (const char* login : {"other", "OTHER", "boss"}) {
    r = Call("admin/usersupdate", {{"table", "users"}, {"id", op}, {"values", {{"login", login}}}});
    EXPECT_EQ(r, json({{"error", std::string("Логин ") + login + " уже существует"}}));
  }
  EXPECT_EQ(Text("SELECT login FROM users WHERE id = ?", {op}), "Op");
}

TEST_F(AdminTest, ChangedSigninDataOrRightsTakeEffectAtTheNextRequest) {
  // Puts the user into group 2 with rights "01": nothing in administration, reading in tickets.
  // The successful request that follows matters, as it makes the later refusal prove that cached
  // rights were dropped.
  const std::int64_t reader = AddUser("reader", 2, "01");
  ASSERT_FALSE(Call("api/dbtable", {{"table", "tickets"}}, "reader").contains("error"));

  // Group 2 loses the tickets slot: the cached user is dropped with it.
  json r = Call("admin/groupsupdate", {{"table", "roles"}, {"id", "2"}, {"values", {{"f1", "0"}}}});
  EXPECT_EQ(r, json({{"id", "2"}}));
  // Only the second digit of "01" was replaced; the slot not named in the request keeps its value.
  EXPECT_EQ(Text("SELECT rights FROM roles WHERE id = 2"), "00");
  EXPECT_EQ(Call("api/dbtable", {{"table", "tickets"}}, "reader"),
            json({{"error", "access denied"}}));

  // Moved to the administrators' group: full rights at once.
  r = Call("admin/usersupdate",
           {{"table", "users"}, {"id", std::to_string(reader)}, {"values", {{"role", 1}}}});
  EXPECT_EQ(r, json({{"id", std::to_string(reader)}}));
  EXPECT_FALSE(Call("api/dbtable", {{"table", "tickets"}}, "reader").contains("error"));

  // Those without the change right on groups change nothing.
  AddUser("viewer", 3, "1");
  EXPECT_EQ(Call("admin/groupsupdate", {{"table", "roles"}, {"id", "2"}, {"values", {{"f1", "3"}}}},
                 "viewer"),
            json({{"error", "access denied"}}));
  EXPECT_EQ(Text("SELECT rights FROM roles WHERE id = 2"), "00");
}

TEST_F(AdminTest, TheCreatorAndTheAdministratorsGroupAreNotDeleted) {
  // With the creator these make five users, numbered 1 to 5.
  for (const char* login : {"u2", "u3", "u4", "u5"}) AddUser(login, 1, "");
  EXPECT_EQ(Call("admin/usersdelete", {{"table", "users"}, {"id", "1"}}),
            json({{"error", "Нельзя удалить создателя аккаунта"}}));
  // A list is handled more leniently than a single id: the creator and the unreadable "x" are
  // passed over without an error, and 5 is deleted, which leaves four users.
  EXPECT_EQ(Call("admin/usersdelete", {{"table", "users"}, {"list", {"1", "5", "x"}}}),
            json::object());
  EXPECT_EQ(Int("SELECT count(*) FROM users WHERE id = 5"), 0);
  EXPECT_EQ(Int("SELECT count(*) FROM users"), 4);

  EXPECT_EQ(Call("admin/groupsdelete", {{"table", "roles"}, {"id", "1"}}),
            json({{"error", "Нельзя удалить начальную группу администраторов"}}));
  Exec("INSERT INTO roles (id, name, rights) VALUES (7, 'Пустая', '')");
  EXPECT_EQ(Call("admin/groupsdelete", {{"table", "roles"}, {"list", {"1", "7"}}}), json::object());
  // Group 7 is gone and group 1 was passed over; deleting both would leave 0.
  EXPECT_EQ(Int("SELECT count(*) FROM roles"), 1);
}

TEST_F(AdminTest, TheCreatorAndGroupOneAreProtectedWhateverTheSpellingAndTheRoute) {
  AddUser("chief", 1, "");  // a second administrator
  Exec("INSERT INTO roles (id, name, rights) VALUES (2, 'Поддержка', '33')");
  // Joins the protected columns into one text, so that a change in any of them shows in a single
  // comparison. The name is left out because other administrators may change it.
  const std::string creator = Text(
      "SELECT login || '|' || role || '|' || branch || '|' || "
      "passhash FROM users WHERE id = 1");
  const std::string group = Text("SELECT name || '|' || rights FROM roles WHERE id = 1");
  // what names the id and route in the failure message, since the loops below run the same checks
  // many times.
  auto unchanged = [&](const std::string& what) {
    EXPECT_EQ(Text("SELECT login || '|' || role || '|' || branch || '|' || passhash FROM users "
                   "WHERE id = 1"),
              creator)
        << what;
    EXPECT_EQ(Text("SELECT name || '|' || rights FROM roles WHERE id = 1"), group) << what;
  };
  // Of these fields only the name may be stored; the others are the protected ones, including the
  // hash under its column name.
  const json takeover = {{"login", "mine"},  {"password", "newpass1"},
                         {"passhash", "00"}, {"role", 2},
                         {"branch", 3},      {"name", "Шеф"}};

  // All three spellings mean row 1, and the answers give it back as "1". A guard that compared the
  // text with "1" would let "01" through to the same row.
  for (const char* id : {"1", "01", "0001"}) {
    // The generic route must keep the same rules as the administration route, or it would be a way
    // around them.
    for (const char* route : {"admin/usersupdate", "api/dbupdate"}) {
      const std::string what = std::string(route) + " id " + id;
      json r = Call(route, {{"table", "users"}, {"id", id}, {"values", takeover}}, "chief");
      EXPECT_EQ(r, json({{"id", "1"}})) << what;
      unchanged(what);
    }
    for (const char* route : {"admin/groupsupdate", "api/dbupdate"}) {
      json r =
          Call(route, {{"table", "roles"}, {"id", id}, {"values", {{"rights", "00"}}}}, "chief");
      // As with the creator, the save is answered with the id while the rights stay as they were.
      EXPECT_EQ(r, json({{"id", "1"}})) << route << " id " << id;
      unchanged(std::string(route) + " roles id " + id);
    }
    // The administration routes save their own table whatever the request names.
    Call("admin/groupsupdate", {{"table", "users"}, {"id", id}, {"values", takeover}}, "chief");
    unchanged(std::string("admin/groupsupdate naming users, id ") + id);

    for (const char* route : {"admin/usersdelete", "api/dbdelete"}) {
      EXPECT_EQ(Call(route, {{"table", "users"}, {"id", id}}, "chief"),
                json({{"error", "Нельзя удалить создателя аккаунта"}}))
          << route << " id " << id;
      // In a list the creator is skipped and the answer is an empty object, where the single id
      // above gives an error.
      EXPECT_EQ(Call(route, {{"table", "users"}, {"list", {id}}}, "chief"), json::object());
    }
    for (const char* route : {"admin/groupsdelete", "api/dbdelete"}) {
      EXPECT_EQ(Call(route, {{"table", "roles"}, {"id", id}}, "chief"),
                json({{"error", "Нельзя удалить начальную группу администраторов"}}))
          << route << " id " << id;
    }
    // Checks that the row still exists, after both forms of deletion through both routes.
    EXPECT_EQ(Int("SELECT count(*) FROM users WHERE id = 1"), 1);
    unchanged(std::string("deleting id ") + id);
  }

  // Spellings the database would also read as 1 are not ids at all.
  for (const char* id : {" 1", "1 ", "1.0", "1e0", "+1", "0x1", "1abc"}) {
    for (const char* route : {"admin/usersupdate", "api/dbupdate"}) {
      json r = Call(route, {{"table", "users"}, {"id", id}, {"values", takeover}}, "chief");
      // Only the presence of an error is required, not its wording, and the id is printed in
      // quotes so that its spaces can be seen.
      EXPECT_TRUE(r.contains("error")) << route << " id '" << id << "': " << r.dump();
    }
    json r = Call("api/dbdelete", {{"table", "users"}, {"id", id}}, "chief");
    EXPECT_TRUE(r.contains("error")) << "delete id '" << id << "': " << r.dump();
    unchanged(std::string("id '") + id + "'");
  }

  // A rights change made through the generic route reaches the cached user at once too.
  const std::int64_t reader = AddUser("reader", 3, "01");
  ASSERT_FALSE(Call("api/dbtable", {{"table", "tickets"}}, "reader").contains("error"));
  // The id is written "03" on purpose: the users of group 3 must be found for dropping by the
  // number, not by the text sent.
  EXPECT_EQ(Call("api/dbupdate", {{"table", "roles"}, {"id", "03"}, {"values", {{"rights", "00"}}}},
                 "chief"),
            json({{"id", "3"}}));
  EXPECT_EQ(Call("api/dbtable", {{"table", "tickets"}}, "reader"),
            json({{"error", "access denied"}}));
  // Group 2 was created above with rights "33", so the move gives access to tickets again.
  EXPECT_EQ(Call("api/dbupdate",
                 {{"table", "users"}, {"id", std::to_string(reader)}, {"values", {{"role", 2}}}},
                 "chief"),
            json({{"id", std::to_string(reader)}}));
  EXPECT_FALSE(Call("api/dbtable", {{"table", "tickets"}}, "reader").contains("error"));
}

TEST_F(AdminTest, DeeplyNestedBodiesAreRefusedWithAJSONError) {
  // This user has no rights at all, yet each route must answer with the nesting error and not
  // "access denied": the depth is judged first.
  AddUser("nobody", 4, "00");
  // A parser that calls itself for each level could run out of stack on 100,000 of them, which
  // would end the process instead of giving an error.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Hides the nesting in a field of an otherwise ordinary request, so checking only the start of
  // the body would not find it.
  const std::string wrapped = R"({"table":"users","id":"","values":{"a":)" + deep + "}}";
  // 128 levels are the most that is accepted and 129 the first to be refused, so the pair fixes
  // the limit on both sides.
  const std::string at_limit = std::string(128, '[') + std::string(128, ']');
  const std::string past_limit = std::string(129, '[') + std::string(129, ']');
  for (const char* route : {"/api/getstate", "/api/setstate", "/api/dbupdate", "/api/dbtable",
                            "/admin/usersupdate", "/profile/settings"}) {
    for (const std::string* body : {&deep, &wrapped, &past_limit}) {
      web::Response res = Send(
          web::testing::MakeRequest("POST", route, {{"Content-Type", "application/json"}}, *body),
          "nobody");
      // The refusal is an ordinary JSON answer with status 200, not an HTTP error.
      EXPECT_EQ(res.status, 200) << route;
      EXPECT_EQ(res.Body(), "{\"error\":\"JSON nested deeper than 128 levels\"}\n") << route;
    }
    // The same body in the "json" field of a multipart request.
    const std::string b = "bNdry";
    web::Response res =
        Send(web::testing::MakeRequest(
                 "POST", route, {{"Content-Type", "multipart/form-data; boundary=" + b}},
                 "--" + b + "\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n" + deep +
                     "\r\n--" + b + "--\r\n"),
             "nobody");
    EXPECT_EQ(res.Body(), "{\"error\":\"JSON nested deeper than 128 levels\"}\n") << route;
  }
  // Up to the limit a body is read; this one is simply not a request of the route.
  web::Response res =
      Send(web::testing::MakeRequest("POST", "/api/getstate",
                                     {{"Content-Type", "application/json"}}, at_limit),
           "nobody");
  // Whatever else the route answers is left open; only the complaint about nesting must be absent.
  EXPECT_THAT(std::string(res.Body()), Not(HasSubstr("nested")));
}

TEST_F(AdminTest, PasswordsHaveAtLeastSixCharacters) {
  const std::string epass = "Пароль должен содержать не менее 6 символов";
  json r =
      Call("admin/usersupdate",
           {{"table", "users"}, {"id", ""}, {"values", {{"login", "op"}, {"password", "12"}}}});
  EXPECT_EQ(r, json({{"error", epass}}));
  // The refusal must come before the insert, or a user without a usable password would remain.
  EXPECT_EQ(Int("SELECT count(*) FROM users WHERE login = 'op'"), 0);

  r = Call("admin/usersupdate",
           {{"table", "users"}, {"id", ""}, {"values", {{"login", "op"}, {"password", "пароль"}}}});
  // Each of the six Cyrillic letters takes two bytes in UTF-8.
  ASSERT_TRUE(r.contains("id")) << "six characters in twelve bytes: " << r.dump();
  const std::string op = r["id"];
  const std::string hash = Text("SELECT passhash FROM users WHERE id = ?", {op});
  // Each is too short for a different reason. "  12345  " has nine characters but five once
  // trimmed, and "\t1234\n" has six but four. "пять5" has five characters in nine bytes, so
  // counting bytes would accept it.
  for (const char* password : {"12", "  12345  ", "\t1234\n", "пять5"}) {
    EXPECT_EQ(Call("admin/usersupdate",
                   {{"table", "users"}, {"id", op}, {"values", {{"password", password}}}}),
              json({{"error", epass}}))
        << password;
  }
  EXPECT_EQ(Text("SELECT passhash FROM users WHERE id = ?", {op}), hash);

  // Kept trimmed, as sign-in trims what is typed.
  EXPECT_EQ(Call("admin/usersupdate",
                 {{"table", "users"}, {"id", op}, {"values", {{"password", " secret2 "}}}}),
            json({{"id", op}}));
  // The password is checked without the spaces it was sent with.
  EXPECT_TRUE(crypto::security::CheckPassHash(
      "secret2", Text("SELECT passhash FROM users WHERE id = ?", {op})));
}

// The cells of the first sheet of a workbook, by reference ("A1" -> text), read with unzip.
std::map<std::string, std::string> SheetCells(const std::string& xlsx) {
  velmora::testing::TempDir dir;
  std::string file = (dir / "book.xlsx").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // unzip opens it.
  std::ofstream(file, std::ios::binary) << xlsx;
  // Gives the unpacked text of one part of the workbook, empty when unzip cannot be started or
  // prints nothing; the cells are then missing and the caller's comparisons fail.
  auto part = [&](const std::string& name) {
    std::string out;
    FILE* p = popen(("unzip -p '" + file + "' '" + name + "'").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
  };
  std::vector<std::string> strings;
  std::string shared = part("xl/sharedStrings.xml");
  // Cells refer to these texts by their position, counted from 0, so they are collected in
  // document order.
  std::regex si("<t[^>]*>([^<]*)</t>");
  for (auto it = std::sregex_iterator(shared.begin(), shared.end(), si);
       it != std::sregex_iterator(); ++it)
    strings.push_back((*it)[1]);
  std::map<std::string, std::string> cells;
  std::string sheet = part("xl/worksheets/sheet1.xml");
  // Matches only cells of type "s", whose value is an index into the shared strings; a cell
  // holding a plain number is left out of the map. With index 2, the cell gets the third text.
  std::regex cell("<c r=\"([A-Z]+[0-9]+)\"[^>]*t=\"s\"[^>]*><v>([0-9]+)</v></c>");
  for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), cell);
       it != std::sregex_iterator(); ++it) {
    std::size_t n = std::stoul((*it)[2]);
    // An index beyond the table shows as "?" and so fails a comparison instead of reading out of
    // range.
    cells[(*it)[1]] = n < strings.size() ? strings[n] : "?";
  }
  return cells;
}

TEST_F(AdminTest, TheGroupsExportWritesEachSlotAsItsTextUnderAHeading) {
  Exec("INSERT INTO roles (id, name, rights) VALUES (2, 'Поддержка', '01')");
  Call("api/dbtable", {{"table", "roles"}, {"sort", "id"}});
  web::Response res = Send(web::testing::MakeRequest("GET", "/api/dwnlist?table=roles"));
  ASSERT_EQ(res.Get("Content-Type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")
      << res.Body();
  auto cells = SheetCells(std::string(res.Body()));
  EXPECT_EQ(cells["A1"], "№");
  EXPECT_EQ(cells["B1"], "Наименование");
  EXPECT_EQ(cells["C1"], "Администрирование");
  EXPECT_EQ(cells["D1"], "Обращения");
  // Uses count because looking up with [] would add the missing cell to the map.
  EXPECT_EQ(cells.count("E1"), 0u) << "no column of the raw rights text";
  // Rights "01" are spelled out as no access in C3 and reading only in D3. The ids are expected as
  // text, since SheetCells sees no other cells.
  std::map<std::string, std::string> want = {
      {"A2", "1"}, {"B2", "Администраторы"}, {"C2", "Полный доступ"}, {"D2", "Полный доступ"},
      {"A3", "2"}, {"B3", "Поддержка"},      {"C3", "Нет доступа"},   {"D3", "Только чтение"}};
  for (const auto& [ref, text] : want) EXPECT_EQ(cells[ref], text) << ref;
}

TEST_F(AdminTest, GroupRightsAreShownAndEditedOneSlotAtATime) {
  // Two irregular rights texts: "3" is too short to have a digit for f1, and 7 is a level without
  // a title.
  Exec("INSERT INTO roles (id, name, rights) VALUES (2, 'Поддержка', '3'), (3, 'Странная', '7')");
  json table = Call("admin/groupstable", {{"table", "roles"}, {"sort", "id"}});
  ASSERT_FALSE(table.contains("error")) << table.dump();
  std::vector<std::string> names;
  for (const json& c : table["columns"]) names.push_back(c["name"]);
  // The single rights column is replaced by one column for each slot.
  EXPECT_THAT(names, ::testing::ElementsAre("id", "name", "f0", "f1"));
  EXPECT_EQ(table["columns"][2]["title"], "Администрирование");
  EXPECT_EQ(table["columns"][3]["width"], 15);
  EXPECT_FALSE(table["columns"][3].value("sortable", false));
  ASSERT_EQ(table["values"].size(), 3u);
  EXPECT_EQ(table["values"][0], json({"1", "Администраторы", "Полный доступ", "Полный доступ"}))
      << "the administrators' group has every right whatever its text";
  // The slot missing from "3" is an empty cell in the table, whereas the form below gives it as
  // "0", a value its list can select.
  EXPECT_EQ(table["values"][1], json({"2", "Поддержка", "Полный доступ", ""}));
  EXPECT_EQ(table["values"][2], json({"3", "Странная", "ar7", ""}))
      << "an unknown level as its key";

  json form = Call("admin/groupsform", {{"name", "roles"}, {"id", "2"}});
  ASSERT_FALSE(form.contains("error")) << form.dump();
  EXPECT_EQ(form["values"]["f0"], "3");
  EXPECT_EQ(form["values"]["f1"], "0");
  // The slots' controls come last on the form, so the last one is that of f1.
  const json& slot = form["ctrls"].back();
  EXPECT_EQ(slot["type"], "combo");
  EXPECT_EQ(slot["field"], "f1");
  EXPECT_EQ(slot["list"], json::parse(R"([{"id":0,"title":"Нет доступа"},
      {"id":1,"title":"Только чтение"},{"id":3,"title":"Полный доступ"}])"));
  EXPECT_FALSE(form.contains("readonly"));

  EXPECT_EQ(Call("admin/groupsupdate", {{"table", "roles"}, {"id", "2"}, {"values", {{"f1", 1}}}}),
            json({{"id", "2"}}));
  // The short "3" is filled up to "31": f1 is given here as a number, and f0 keeps its level.
  EXPECT_EQ(Text("SELECT rights FROM roles WHERE id = 2"), "31");
  // A rights text sent as it is does not get past the slots.
  Call("admin/groupsupdate",
       {{"table", "roles"}, {"id", "2"}, {"values", {{"rights", "33"}, {"name", "Поддержка 2"}}}});
  EXPECT_EQ(Text("SELECT rights FROM roles WHERE id = 2"), "31");
  // The name sent along is stored, so the raw rights were left out and the request was not refused
  // as a whole.
  EXPECT_EQ(Text("SELECT name FROM roles WHERE id = 2"), "Поддержка 2");

  // A new group: no slot values on its card; saved with the slots given.
  form = Call("admin/groupsform", {{"name", "roles"}, {"id", ""}});
  EXPECT_FALSE(form["values"].contains("f0"));
  json r = Call("admin/groupsupdate",
                {{"table", "roles"}, {"id", ""}, {"values", {{"name", "Новая"}, {"f1", "3"}}}});
  ASSERT_TRUE(r.contains("id")) << r.dump();
  // f0 was not given and becomes 0. Without that filling the text would be "3", which grants
  // administration instead of tickets.
  EXPECT_EQ(Text("SELECT rights FROM roles WHERE id = ?", {std::string(r["id"])}), "03");

  // The administrators' group: full rights, read-only, never saved.
  form = Call("admin/groupsform", {{"name", "roles"}, {"id", "1"}});
  EXPECT_EQ(form["values"]["f0"], "3");
  EXPECT_EQ(form["values"]["f1"], "3");
  EXPECT_EQ(form["readonly"], true);
  // Name and rights together, because for this group even the name must not change.
  const std::string before = Text("SELECT name || '|' || rights FROM roles WHERE id = 1");
  // Answered like a successful save, so only the comparison below shows that nothing was stored.
  EXPECT_EQ(Call("admin/groupsupdate",
                 {{"table", "roles"}, {"id", "1"}, {"values", {{"name", "X"}, {"f0", "0"}}}}),
            json({{"id", "1"}}));
  EXPECT_EQ(Text("SELECT name || '|' || rights FROM roles WHERE id = 1"), before);
}

TEST_F(AdminTest, VersionWithTheBuildDateAsDayMonthYear) {
  // The version and date are literals, so this expectation has to change along with what the
  // program reports.
  EXPECT_EQ(Call("admin/version", json::object()),
            json({{"version", "2.0.1"}, {"date", "28.03.2025"}, {"mode", 1}}));
  // Only a date in the exact form of four, two and two digits is turned around. The others come
  // back as they are: "2025-3-28" lacks a digit, and "2025-03-2x" has the right length but a
  // letter in it.
  for (auto [in, out] : {std::pair{"2025-03-28", "28.03.2025"},
                         {"2025-3-28", "2025-3-28"},
                         {"", ""},
                         {"28.03.2025", "28.03.2025"},
                         {"2025-03-2x", "2025-03-2x"}}) {
    EXPECT_EQ(DisplayDate(in), out) << in;
  }
}

}  // namespace
}  // namespace velmora::admin
