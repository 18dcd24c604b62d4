// Saving and deleting through "api/dbupdate" and "api/dbdelete", uploads included.
#include <gmock/gmock.h>

#include <array>

#include "api_testing.h"

namespace velmora::api::testing {
namespace {

using json = nlohmann::ordered_json;
using UpdateApi = ApiTest;

// A multipart body: the JSON in the field "json" (unless empty) and the files as (form name,
// file name, bytes).
web::Request Multipart(const std::string& json_text,
                       const std::vector<std::array<std::string, 3>>& files) {
  // The same boundary is named in the header and written before each part. It must not occur
  // inside the JSON text or the file bytes, or a part would end early.
  const std::string b = "XyZbOuNdArY";
  std::string body;
  // An empty text leaves the whole part out, so the request has no "json" field at all rather than
  // one with an empty value.
  if (!json_text.empty())
    body +=
        "--" + b + "\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n" + json_text + "\r\n";
  for (const auto& [name, file, bytes] : files)
    body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
            file + "\"\r\nContent-Type: text/plain\r\n\r\n" + bytes + "\r\n";
  // The two dashes after the last boundary close the form; without them the body would count as
  // cut short.
  body += "--" + b + "--\r\n";
  return web::testing::MakeRequest("POST", "/api/dbupdate",
                                   {{"Content-Type", "multipart/form-data; boundary=" + b}}, body);
}

TEST_F(UpdateApi, RowsAreSavedWithTheChangeRightOnly) {
  // With an empty id a new row is made. The id in the reply feeds the calls below, so their order
  // matters: save, read back, change.
  json r = Call("api/dbupdate", {{"table", "roles"}, {"id", ""}, {"values", {{"name", "Ops"}}}});
  ASSERT_TRUE(r.contains("id")) << r.dump();
  std::string id = r["id"];
  EXPECT_EQ(Call("api/dbrow", {{"table", "roles"}, {"id", id}})["values"]["name"], "Ops");
  r = Call("api/dbupdate", {{"table", "roles"}, {"id", id}, {"values", {{"name", "Ops 2"}}}});
  // The whole reply is compared: a change answers with the id it was given and nothing else.
  EXPECT_EQ(r, json({{"id", id}}));

  AddUser("reader", 2, "1");
  // The last argument of Call is the user who sends the request; the same delete or save without
  // it runs with other rights.
  EXPECT_EQ(Call("api/dbupdate", {{"table", "users"}, {"values", {{"login", "x"}}}}, "reader"),
            json({{"error", "access denied"}}));
  EXPECT_EQ(Call("api/dbdelete", {{"table", "roles"}, {"id", id}}, "reader"),
            json({{"error", "access denied"}}));

  // A user of a branch saves new rows into it.
  AddUser("north", 4, "33", 7);
  r = Call("api/dbupdate",
           {{"table", "users"}, {"values", {{"login", "new"}, {"role", 4}, {"name", "N"}}}},
           "north");
  ASSERT_TRUE(r.contains("id")) << r.dump();
  // The request names no branch, so the 7 can only come from the user "north", who was added with
  // it.
  auto branch = db_->QueryInt("SELECT branch FROM users WHERE login = 'new'");
  ASSERT_TRUE(branch);
  EXPECT_EQ(*branch, 7);
}

TEST_F(UpdateApi, UploadsAreAttachedByFieldAndAMissingJsonFieldWritesNothing) {
  // The topic sent below has "ticket" set to 1 and so refers to this row.
  Exec("INSERT INTO tickets (id, title) VALUES (1, 't')");
  std::string topic =
      json({{"table", "topics"}, {"id", ""}, {"values", {{"ticket", 1}, {"text", "см. файлы"}}}})
          .dump();
  // The form name of a file picks the field it is attached to. Two files share "files" and both
  // are kept in the order sent; "nofield" matches no field of the row that is read back, so its
  // file doesn't show up there.
  web::Response res = Send(Multipart(topic, {{"files", "a.txt", "первый"},
                                             {"files", "b.txt", "второй"},
                                             {"nofield", "c.txt", "лишний"}}));
  json r = json::parse(res.Body());
  ASSERT_TRUE(r.contains("id")) << r.dump();
  json row = Call("api/dbrow", {{"table", "topics"}, {"id", r["id"]}});
  ASSERT_EQ(row["values"]["files"].size(), 2u) << row.dump();
  EXPECT_EQ(row["values"]["files"][0]["name"], "a.txt");
  EXPECT_EQ(row["values"]["files"][1]["name"], "b.txt");
  // Sizes are in bytes: the six Cyrillic letters of this file take two bytes each in UTF-8, which
  // gives 12.
  EXPECT_EQ(row["values"]["files"][1]["size"], 12);
  EXPECT_EQ(row["values"]["files"][1]["mime"], "text/plain");

  auto before = db_->QueryInt("SELECT COUNT(*) FROM storage");
  res = Send(Multipart("", {{"files", "d.txt", "x"}}));
  // The failure is told in the body, while the HTTP status stays 200.
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(json::parse(res.Body()).contains("error")) << res.Body();
  // The fallbacks differ on purpose: if both queries failed, -1 and -2 would still not compare
  // equal.
  EXPECT_EQ(db_->QueryInt("SELECT COUNT(*) FROM storage").value_or(-1), before.value_or(-2));
}

TEST_F(UpdateApi, ShortTextsAreCutToTheirDeclaredSizeAtACharacterBoundary) {
  struct Case {
    std::string sent;
    std::string stored;
  };
  // The limit is 128 characters, not bytes. This prefix has 127 two-byte letters, 254 bytes, so
  // exactly one more character fits: with the four-byte one the stored text is 128 characters in
  // 258 bytes, and "tail" is dropped.
  std::string ya;
  for (int i = 0; i < 127; ++i) ya += "я";
  const Case cases[] = {
      {std::string(128, 'a'), std::string(128, 'a')},
      {std::string(5'000'000, 'b'), std::string(128, 'b')},
      // A four-byte character across the limit is kept whole or left out, never split.
      {ya + "😀" + "tail", ya + "😀"},
      {ya + "é", ya + "é"},
      {"", ""},
  };
  for (const Case& c : cases) {
    json r =
        Call("api/dbupdate", {{"table", "tickets"}, {"id", ""}, {"values", {{"title", c.sent}}}});
    // The message is shortened, as the texts sent here can be millions of bytes long.
    ASSERT_TRUE(r.contains("id")) << r.dump().substr(0, 200);
    auto stored = db_->QueryText("SELECT title FROM tickets WHERE id = ?", {std::string(r["id"])});
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, c.stored) << c.sent.substr(0, 40);
    // Changed again, the same rule.
    r = Call("api/dbupdate",
             {{"table", "tickets"}, {"id", r["id"]}, {"values", {{"title", c.sent + "zz"}}}});
    // The changed text isn't read back here; its length is covered by the MAX query after the
    // loop.
    EXPECT_FALSE(r.contains("error")) << r.dump();
  }
  // This takes in the texts changed with "zz" too: 128 letters plus two are cut to 128 again,
  // while the empty text has become "zz". LENGTH counts characters here, or the 258-byte row would
  // give more.
  EXPECT_EQ(db_->QueryInt("SELECT MAX(LENGTH(title)) FROM tickets").value_or(-1), 128);
}

TEST_F(UpdateApi, DeletingPrefersTheIdAndRefusesLinkedRows) {
  Exec("INSERT INTO roles (id, name, rights) VALUES (5, 'a', ''), (6, 'b', ''), (7, 'c', '')");
  // Both "id" and "list" are given, and only row 5 goes; 6 and 7 are still counted below. The list
  // is used once no id is sent.
  EXPECT_EQ(Call("api/dbdelete", {{"table", "roles"}, {"id", "5"}, {"list", {"6", "7"}}}),
            json::object());
  EXPECT_EQ(db_->QueryInt("SELECT COUNT(*) FROM roles WHERE id IN (5, 6, 7)").value_or(0), 2);
  EXPECT_EQ(Call("api/dbdelete", {{"table", "roles"}, {"list", {"6", "7"}}}), json::object());
  // Zero is the expected count, so a failed query falls back to -1 and can't pass for success.
  EXPECT_EQ(db_->QueryInt("SELECT COUNT(*) FROM roles WHERE id IN (6, 7)").value_or(-1), 0);

  // The administrators' group still has its administrator.
  json r = Call("api/dbdelete", {{"table", "roles"}, {"id", "1"}});
  // A refusal must also leave the row in place, so the reply and the table are both checked.
  ASSERT_TRUE(r.contains("error")) << r.dump();
  EXPECT_EQ(db_->QueryInt("SELECT COUNT(*) FROM roles WHERE id = 1").value_or(0), 1);
}

}  // namespace
}  // namespace velmora::api::testing
