// Attached files reaching the browser: "api/download", "api/openfile", "api/preview" and the
// access hash of public pages.
#include <gmock/gmock.h>

#include "api_testing.h"
#include "crypto/crypto.h"
#include "web/deliver.h"

namespace velmora::api::testing {
namespace {

using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

// Stores files the way a browser does, with a multipart post to "api/dbupdate", and fetches them
// with GET as a chosen user. Both go through the router, so session and rights checks apply to
// each request.
class FilesApi : public ApiTest {
 protected:
  // A topic of a new ticket with one attached file; gives the storage id.
  std::string Attach(const std::string& name, const std::string& mime, const std::string& bytes) {
    // Attach may run several times in one test, so ticket 1 is created by the first call and left
    // alone by the others.
    Exec("INSERT OR IGNORE INTO tickets (id, title) VALUES (1, 't')");
    const std::string b = "b0und";
    // The form has two parts: "json" with the new topic's row and "files" with the attachment.
    // Each delimiter is "--" and the boundary, and the last one ends in another "--". The bytes
    // must not contain the delimiter, or the file would be cut short there.
    std::string body =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"json\"\r\n\r\n" +
        json({{"table", "topics"}, {"values", {{"ticket", 1}, {"text", "x"}}}}).dump() + "\r\n--" +
        b + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
        "\"\r\nContent-Type: " + mime + "\r\n\r\n" + bytes + "\r\n--" + b + "--\r\n";
    web::Response res = Send(web::testing::MakeRequest(
        "POST", "/api/dbupdate", {{"Content-Type", "multipart/form-data; boundary=" + b}}, body));
    json r = json::parse(res.Body());
    EXPECT_TRUE(r.contains("id")) << r.dump();
    // The file just stored has the highest id. A failed query gives an empty string, so callers
    // check the id before they use it.
    auto id = db_->QueryText("SELECT MAX(id) FROM storage");
    return id.value_or("");
  }
  web::Response Get(const std::string& target, const std::string& login = "boss") {
    return Send(web::testing::MakeRequest("GET", target), login);
  }
};

TEST_F(FilesApi, SignedInUsersDownloadOpenAndPreview) {
  // The name holds five Cyrillic letters, a space and a semicolon. In the plain filename the
  // letters and the semicolon become underscores and the space stays; filename* carries the whole
  // name as percent-encoded UTF-8, with %20 for the space and %3B for the semicolon.
  std::string id = Attach("отчёт ;1.txt", "text/html", "<script>alert(1)</script>");
  ASSERT_FALSE(id.empty());

  web::Response res = Get("/api/download?id=" + id);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(web::testing::Sent(res), "<script>alert(1)</script>");
  EXPECT_EQ(res.Get("Content-Type"), "text/html");
  // The stored name cannot break out of the header.
  EXPECT_EQ(res.Get("Content-Disposition"),
            "attachment; filename=\"_____ _1.txt\"; "
            "filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82%20%3B1.txt");
  EXPECT_EQ(res.Get("X-Content-Type-Options"), "nosniff");

  EXPECT_THAT(std::string(res.Get("Content-Security-Policy")), HasSubstr("sandbox"));

  // Opened, a stored page is not shown: it comes as an attachment, sandboxed all the same.
  res = Get("/api/openfile?id=" + id);
  EXPECT_EQ(web::testing::Sent(res), "<script>alert(1)</script>");
  EXPECT_THAT(std::string(res.Get("Content-Disposition")), HasSubstr("attachment"));
  EXPECT_THAT(std::string(res.Get("Content-Security-Policy")), HasSubstr("sandbox"));
  EXPECT_EQ(res.Get("X-Content-Type-Options"), "nosniff");

  // No thumbnail: an empty body.
  res = Get("/api/preview?id=" + id);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(web::testing::Sent(res), "");

  // The browser's PDF viewer does not start in a sandbox; the policy still allows no script.
  std::string pdf = Attach("a.pdf", "application/pdf", "%PDF-1.4");
  res = Get("/api/openfile?id=" + pdf);
  // No disposition at all leaves the browser free to show the document in place.
  EXPECT_EQ(res.Get("Content-Disposition"), "");
  EXPECT_THAT(std::string(res.Get("Content-Security-Policy")), HasSubstr("default-src 'none'"));
  EXPECT_THAT(std::string(res.Get("Content-Security-Policy")), Not(HasSubstr("script-src")));

  // All three routes must give the same two errors: one when the id is absent from the query, one
  // when no file has it. The JSON text ends in a newline, which the comparison includes.
  for (const char* route : {"/api/download", "/api/openfile", "/api/preview"}) {
    EXPECT_EQ(Get(route).Body(), "{\"error\":\"no preview id\"}\n") << route;
    EXPECT_EQ(Get(std::string(route) + "?id=99999").Body(), "{\"error\":\"File not found\"}\n");
  }

  // Without the right to read topics.
  AddUser("op", 2, "30");
  EXPECT_EQ(Get("/api/download?id=" + id, "op").Body(), "{\"error\":\"access denied\"}\n");
}

TEST_F(FilesApi, OnlyAllowedMediaTypesAreShownInTheBrowser) {
  struct Case {
    const char* type;
    bool shown;
  };
  // Letter case and parameters after the semicolon do not matter: "IMAGE/PNG; q=1" counts as
  // image/png. A parameter cannot make a type shown either, so "text/html; x=pdf" stays an
  // attachment. SVG, XHTML and XML are refused although browsers can display them, since such
  // documents can carry script.
  const Case cases[] = {
      {"image/png", true},
      {"IMAGE/PNG; q=1", true},
      {"image/webp", true},
      {"application/pdf", true},
      {"text/plain; charset=utf-8", true},
      {"audio/mpeg", true},
      {"video/mp4", true},
      {"image/svg+xml", false},
      {"text/html", false},
      {"text/html; x=pdf", false},
      {"text/html;application/pdf", false},
      {"application/pdf-not/really", false},
      {"application/xhtml+xml", false},
      {"text/xml", false},
      {"image/png x", false},
      {"", false},
      {"pdf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(web::ShownInline(web::MediaType(c.type)), c.shown);
    // The bytes are the same HTML in every case, so the outcome depends on the declared type
    // alone.
    std::string id = Attach("f.bin", c.type, "<html><script>alert(1)</script>");
    ASSERT_FALSE(id.empty());
    web::Response res = Get("/api/openfile?id=" + id);
    EXPECT_EQ(res.status, 200);
    // A shown type must not be an attachment and any other must be one, so the two flags are
    // always opposite.
    EXPECT_EQ(std::string(res.Get("Content-Disposition")).starts_with("attachment"), !c.shown);
    EXPECT_EQ(res.Get("X-Content-Type-Options"), "nosniff");
    std::string policy(res.Get("Content-Security-Policy"));
    EXPECT_THAT(policy, HasSubstr("default-src 'none'"));
    // PDF is left out here because its viewer does not start in a sandbox; the default-src check
    // above still covers it.
    if (web::MediaType(c.type) != "application/pdf") {
      EXPECT_THAT(policy, HasSubstr("sandbox"));
    }
  }
}

TEST_F(FilesApi, PublicAccessNeedsTheHashOfThatFile) {
  std::string id = Attach("a.txt", "text/plain", "hello");
  // The hash is made from the id of the row that owns the file and the file's name, so the owner
  // is read from storage first.
  auto owner = db_->QueryText("SELECT iditem FROM storage WHERE id = ?", {id});
  ASSERT_TRUE(owner);

  // The request carries no cookie, so only the hash can open the file. No router is involved in
  // these calls, which is why the workspace is set by hand.
  web::Request req = web::testing::MakeRequest("GET", "/pub/download");
  web::Response res;
  web::Web w(req, res);
  w.WS = ws_;
  std::string hash = web::FileHash(w, *owner, "a.txt");
  EXPECT_EQ(hash.size(), 32u);
  EXPECT_NE(hash, web::FileHash(w, *owner, "b.txt"));
  EXPECT_NE(hash, crypto::MD5Hex("1" + *owner + "a.txt")) << "not a plain digest of public data";

  ASSERT_TRUE(web::Download(w, id, hash));
  EXPECT_EQ(web::testing::Sent(res), "hello");

  // The first wrong hash is a real one, but for another name under the same owner; the second
  // merely has the right length.
  for (const std::string& bad : {web::FileHash(w, *owner, "b.txt"), std::string(32, '0')}) {
    web::Response other;
    web::Web w2(req, other);
    w2.WS = ws_;
    // The call returns true for a refused file as well; the refusal shows only in the body.
    ASSERT_TRUE(web::OpenFile(w2, id, bad));
    EXPECT_EQ(other.Body(), "{\"error\":\"Forbidden\"}\n");
  }
  // No hash and nobody signed in.
  web::Response none;
  web::Web w3(req, none);
  w3.WS = ws_;
  ASSERT_TRUE(web::Preview(w3, id, ""));
  EXPECT_EQ(none.Body(), "{\"error\":\"Forbidden\"}\n");
}

}  // namespace
}  // namespace velmora::api::testing
