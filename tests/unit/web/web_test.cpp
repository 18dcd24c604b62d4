// The request context: the JSON reply envelope and its replies, body binding, query values and
// the request's access and error lines.
#include "web/web.h"

#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/lang.h"
#include "web_testing.h"

namespace velmora::web {
namespace {

using testing::Fields;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::MakeRequest;
using ::testing::SizeIs;

// A request context over a fresh response, filled as the router fills it.
struct Context {
  // Members are initialised in declaration order, so the request is moved into req before w is
  // built from it. From here on the code must use req, because the parameter is already empty;
  // that is why the host is read from req.
  explicit Context(Request request) : req(std::move(request)), w(req, res) {
    w.Path = "x";
    w.RelPath = "x";
    w.Host = std::string(req.Header("Host"));
    w.RealIP = "10.0.0.5";
    // The pointer goes to the process-wide language that the test environment loads before the
    // first test runs.
    w.Lang = &core::DefaultLang();
    w.Now = core::Clock::now();
  }
  // Deleting the copy also removes the implicit move, so w stays tied to the req and res of its
  // own object. A function can still return a Context, because a freshly built return value is
  // constructed in the caller's place.
  Context(const Context&) = delete;
  Request req;
  Response res;
  // This has to stay the last member, since its constructor takes req and res, which must exist by
  // then.
  Web w;
};

// Builds the context directly in the return value. The tests call it as Post(...).w.BindJSON(),
// where the context is destroyed at the end of that statement, so they keep only the returned
// result and not a reference into the context.
Context Post(std::string content_type, std::string body) {
  return Context(
      MakeRequest("POST", "/x", {{"Content-Type", std::move(content_type)}}, std::move(body)));
}

// A multipart/form-data body with the boundary "b0undary": each part a name, an optional file
// name and the data.
struct Part {
  std::string name;
  // Being empty is what selects a plain field, so a file part with an empty file name cannot be
  // expressed.
  std::string filename;  // empty: a plain field
  std::string data;
};
constexpr char kMultipartType[] = "multipart/form-data; boundary=b0undary";
// Each part is a delimiter line, its headers, an empty line and the data. The part {"title", "",
// "x"} becomes --b0undary, the Content-Disposition line with name="title", an empty line and x,
// each ended by CR LF. Names and data are inserted unescaped, so they must hold no quotes and no
// delimiter.
std::string Multipart(const std::vector<Part>& parts) {
  std::string body;
  for (const auto& p : parts) {
    body += "--b0undary\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) {
      body += "; filename=\"" + p.filename + "\"\r\nContent-Type: application/octet-stream";
    }
    body += "\r\n\r\n" + p.data + "\r\n";
  }
  // The closing delimiter has two more dashes than the ones between parts. With no parts at all,
  // it is the whole body.
  return body + "--b0undary--\r\n";
}

// Each case leaves a different set of the three strings empty, and the dumped text is compared
// whole, so an extra key, an empty value or a different order fails.
TEST(Resp, EmptyKeysAreLeftOutAndTheOrderIsFixed) {
  struct Case {
    Resp resp;
    std::string json;
  };
  const std::vector<Case> cases = {
      // Error, Message, Redirect.
      {{"", "", ""}, "{}"},
      {{"e", "", ""}, R"({"error":"e"})"},
      {{"", "m", ""}, R"({"message":"m"})"},
      {{"", "", "/"}, R"({"redirect":"/"})"},
      {{"e", "m", "r"}, R"({"error":"e","message":"m","redirect":"r"})"},
  };
  for (const auto& c : cases) {
    json j = c.resp;
    EXPECT_EQ(DumpJSON(j), c.json);
  }
  // A reply record begins with the envelope and keeps its own keys after it.
  json record = Resp{"", "saved", ""};
  record["id"] = 7;
  // In alphabetical order "id" would come before "message", so this text also shows that the json
  // type keeps the order of insertion.
  EXPECT_EQ(DumpJSON(record), R"({"message":"saved","id":7})");
}

TEST(DumpJSON, EscapesMarkupCharactersEverywhere) {
  json j = {{"<key&>", "</script><b>&amp;"}, {"n", 1}};
  EXPECT_EQ(DumpJSON(j),
            R"({"\u003ckey\u0026\u003e":"\u003c/script\u003e\u003cb\u003e\u0026amp;","n":1})");
  // The escapes are plain JSON, so a parser gets back the original keys and values.
  EXPECT_EQ(json::parse(DumpJSON(j)), j);
}

// The body is the text of DumpJSON followed by one line feed. No status is set beforehand, so 200
// is what a reply has by default.
TEST(WebJSON, WritesTheValueWithContentTypeAndLineFeed) {
  Context c(MakeRequest("POST", "/x"));
  ASSERT_TRUE(c.w.JSON(json{{"a", "<>&"}, {"b", {1, 2}}}).has_value());
  EXPECT_EQ(c.res.status, 200);
  EXPECT_EQ(c.res.Get("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(c.res.Get("Cache-Control"), "no-store");
  EXPECT_EQ(c.res.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(c.res.Body(), "{\"a\":\"\\u003c\\u003e\\u0026\",\"b\":[1,2]}\n");
}

// Each absolute path is cut down to its last component and the text around it stays. In "mkdir
// \"/data/ws/2\" failed (/data/ws)" the quote and the bracket end the paths, which leaves "2" and
// (ws). A Windows path with backslashes is shortened in the same way.
TEST(HidePaths, AbsolutePathsOfTheDiskKeepOnlyTheirLastComponent) {
  struct Case {
    std::string text, shown;
  };
  const std::vector<Case> cases = {
      {"write /srv/velmora/ws/1/storage/42.unit: No space left on device",
       "write 42.unit: No space left on device"},
      {"open /tmp/x/ws/1/3.state: Permission denied", "open 3.state: Permission denied"},
      {"state.Save 7 rename /a/b/c.state: Read-only file system",
       "state.Save 7 rename c.state: Read-only file system"},
      {"mkdir \"/data/ws/2\" failed (/data/ws)", "mkdir \"2\" failed (ws)"},
      {"open C:\\velmora\\ws\\1\\base.db: access denied", "open base.db: access denied"},
      // Not paths of the disk: routes, a lone slash, addresses, fractions, words.
      {"see /signin or / and https://example.com/a/b",
       "see /signin or / and https://example.com/a/b"},
      {"1/2 and/or api/dbupdate", "1/2 and/or api/dbupdate"},
      {"access denied", "access denied"},
  };
  // The input is printed on a mismatch, since a loop over a table does not otherwise show which
  // row failed.
  for (const auto& c : cases) EXPECT_EQ(HidePaths(c.text), c.shown) << c.text;
}

// The client gets the shortened message, while the error log keeps the whole path for whoever has
// to find the file.
TEST(WebJSON, AnErrorNamingAPathIsLoggedWholeAndAnsweredWithout) {
  LogCapture logs;
  Context c(MakeRequest("POST", "/api/dbupdate"));
  ASSERT_TRUE(c.w.JSONError(Error("write /srv/app/ws/1/storage/42.unit: No space left on device"))
                  .has_value());
  EXPECT_EQ(json::parse(c.res.Body()), json({{"error", "write 42.unit: No space left on device"}}));
  // Taken before the second request, so the path can be checked on exactly one line.
  auto errors = logs.Errors();
  ASSERT_THAT(errors, SizeIs(1));
  EXPECT_THAT(errors[0], HasSubstr("/srv/app/ws/1/storage/42.unit"));
  // An error without a path is not logged again.
  Context plain(MakeRequest("POST", "/api/dbupdate"));
  ASSERT_TRUE(plain.w.JSONError("access denied").has_value());
  // Reading the capture does not clear it. The count is still 1, which means that the second reply
  // added no line.
  EXPECT_THAT(logs.Errors(), SizeIs(1));
}

// A handler may choose the status before it writes its reply. The JSON reply then keeps 202 and
// does not fall back to 200.
TEST(WebJSON, KeepsAStatusTheHandlerSetBefore) {
  Context c(MakeRequest("POST", "/x"));
  c.res.WriteHeader(202);
  ASSERT_TRUE(c.w.JSONRedirect("/").has_value());
  EXPECT_EQ(c.res.status, 202);
}

// The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, the bytes EF BF BD, so the reply
// stays valid JSON where a strict dump would throw.
TEST(WebJSON, TextThatIsNotUTF8DoesNotBreakTheReply) {
  Context c(MakeRequest("POST", "/x"));
  ASSERT_TRUE(c.w.JSONError("bad \xff byte").has_value());
  std::string body(c.res.Body());
  ASSERT_TRUE(body.ends_with("\n"));
  // The line feed at the end of the body does not disturb the parser, which skips white space
  // after the value.
  EXPECT_EQ(json::parse(body)["error"], "bad \xEF\xBF\xBD byte");
}

// Every reply writes a complete body and leaves the status at 200, also for errors: the client
// tells success from failure by the keys of the envelope.
TEST(WebJSON, ErrorAndRedirectReplies) {
  struct Case {
    std::string name;
    std::function<Status(Web&)> reply;
    std::string body;
  };
  const std::string missing_row = core::DefaultLang().Get("notfoundrow");
  // An unknown entry comes back as its own name. This check makes sure that the pattern is really
  // in the language file, since the cases below build their expected text from it.
  ASSERT_NE(missing_row, "notfoundrow");
  // An empty error text gives {} because the envelope drops empty keys. An unknown language entry
  // is answered with its own name, so the reply still says something.
  const std::vector<Case> cases = {
      {"JSONError of an error", [](Web& w) { return w.JSONError(Error("access denied")); },
       "{\"error\":\"access denied\"}\n"},
      {"JSONError of a text", [](Web& w) { return w.JSONError("a \"quoted\" <text>"); },
       "{\"error\":\"a \\\"quoted\\\" \\u003ctext\\u003e\"}\n"},
      {"JSONError of an empty text", [](Web& w) { return w.JSONError(""); }, "{}\n"},
      {"JSONRedirect", [](Web& w) { return w.JSONRedirect("/"); }, "{\"redirect\":\"/\"}\n"},
      {"JSONErrorLang", [](Web& w) { return w.JSONErrorLang("internalerror"); },
       DumpJSON(json{{"error", core::DefaultLang().Get("internalerror")}}) + "\n"},
      {"JSONErrorLang with values", [](Web& w) { return w.JSONErrorLang("notfoundrow", 42); },
       DumpJSON(json{{"error", core::Sprintf(missing_row, 42)}}) + "\n"},
      {"JSONErrorLang of an unknown entry", [](Web& w) { return w.JSONErrorLang("nosuchentry"); },
       "{\"error\":\"nosuchentry\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh context for each case keeps the body and status of one reply out of the next.
    Context ctx(MakeRequest("POST", "/x"));
    ASSERT_TRUE(c.reply(ctx.w).has_value());
    EXPECT_EQ(ctx.res.Body(), c.body);
    EXPECT_EQ(ctx.res.status, 200);
  }
  // The pattern's placeholder is filled in.
  EXPECT_THAT(core::Sprintf(missing_row, 42), HasSubstr("42"));
}

// The same object is sent in several wrappings and each result is compared with the one read
// directly, so the content type and the parts around the field must not change the value.
TEST(BindJSON, ReadsJSONBodiesAndTheJsonFieldOfMultipartForms) {
  const std::string object = R"({"title":"Help","n":3,"tags":["a","b"],"x":null})";
  auto direct = Post("application/json", object).w.BindJSON();
  ASSERT_TRUE(direct.has_value()) << direct.error().Message();
  EXPECT_EQ((*direct)["title"], "Help");

  struct Case {
    std::string name, content_type, body;
  };
  const std::vector<Case> cases = {
      {"JSON with a charset", "application/json; charset=utf-8", object},
      {"multipart", kMultipartType, Multipart({{"json", "", object}})},
      {"multipart with files around the field", kMultipartType,
       Multipart({{"file", "a.txt", "first"}, {"json", "", object}, {"file", "b.bin", "x"}})},
      // A file input that happens to be called "json" is not the field.
      {"multipart with a file named json before the field", kMultipartType,
       Multipart({{"json", "json.txt", "[1]"}, {"json", "", object}})},
  };
  // In the last case the file part named json holds [1] and comes first. Equality with the object
  // shows that the search passes over it and goes on to the plain field.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = Post(c.content_type, c.body).w.BindJSON();
    ASSERT_TRUE(value.has_value()) << value.error().Message();
    EXPECT_EQ(*value, *direct);
  }
}

// A content type other than JSON or multipart is refused before decoding: the body {} sent as
// text/plain would parse, yet it gives "Unsupported Media Type".
TEST(BindJSON, RefusesOtherContentTypesAndReportsTheDecoderError) {
  auto empty = Post("application/json", "").w.BindJSON();
  ASSERT_FALSE(empty.has_value());
  // The decoder's message for empty input is kept as the expected text of the two multipart cases
  // without a json field, because a missing field is reported just like an empty body.
  const std::string empty_input = empty.error().Message();
  EXPECT_THAT(empty_input, HasSubstr("unexpected end of input"));

  struct Case {
    std::string name, content_type, body, error;
  };
  const std::vector<Case> cases = {
      {"text/plain", "text/plain", "{}", "Unsupported Media Type"},
      {"no content type", "", "{}", "Unsupported Media Type"},
      {"form", "application/x-www-form-urlencoded", "a=1", "Unsupported Media Type"},
      {"multipart without the field", kMultipartType, Multipart({{"title", "", "x"}}), empty_input},
      {"multipart with only a file named json", kMultipartType,
       Multipart({{"json", "j.json", "{}"}}), empty_input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty type in the table means that no Content-Type header is sent, not one with an empty
    // value. Both branches create a new Context, so the conditional needs no copy.
    Context ctx = c.content_type.empty() ? Context(MakeRequest("POST", "/x", {}, c.body))
                                         : Post(c.content_type, c.body);
    auto value = ctx.w.BindJSON();
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().Message(), c.error);
  }

  auto broken = Post("application/json", R"({"a":)").w.BindJSON();
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error().Message(), HasSubstr("syntax error"));
  // The JSON library starts its messages with an exception tag in square brackets, and that tag
  // must not reach the client.
  EXPECT_THAT(broken.error().Message(), ::testing::Not(HasSubstr("[json.exception")));
}

// The defaults differ from anything the tests send, so a field the body did not mention can be
// told from one that was filled.
struct Ticket {
  std::string title = "keep";
  int count = -1;
};
// The JSON library finds this function by its argument type, so it must stay in the namespace of
// Ticket. A missing key leaves the field as it was, while a value of the wrong type makes get_to
// throw.
void from_json(const json& j, Ticket& t) {
  if (j.contains("title")) j.at("title").get_to(t.title);
  if (j.contains("count")) j.at("count").get_to(t.count);
}

TEST(Bind, FillsTheTargetAndTurnsDecoderExceptionsIntoErrors) {
  Ticket t;
  // The body has no title and one key that Ticket does not know. The title keeps its default and
  // the extra key is ignored.
  ASSERT_TRUE(Post("application/json", R"({"count":5,"extra":true})").w.Bind(t).has_value());
  EXPECT_EQ(t.title, "keep");
  EXPECT_EQ(t.count, 5);

  Ticket wrong;
  // Reading "five" into an int throws inside from_json. Bind has to catch that and return it as an
  // error whose text names the expected type.
  auto st = Post("application/json", R"({"count":"five"})").w.Bind(wrong);
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().Message(), HasSubstr("number"));

  auto refused = Post("text/plain", "{}").w.Bind(wrong);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "Unsupported Media Type");
}

// Keys and values are both decoded before use: %69d is found as id, and a+b%2Bc gives "a b+c",
// because a plus stands for a space and %2B for a plus. For x the first value, 1, wins over the
// later 2.
TEST(WebQuery, DecodedValuesOfTheFirstMatchingKey) {
  Context c(MakeRequest(
      "GET", "/url/a%20b/c?q=hello%20world&x=1&flag&e=%C3%A9&plus=a+b%2Bc&x=2&%69d=7&empty=&"));
  struct Case {
    std::string name, value;
  };
  const std::vector<Case> cases = {
      {"q", "hello world"}, {"x", "1"},    {"flag", ""}, {"e", "é"}, {"plus", "a b+c"},
      {"id", "7"},          {"empty", ""}, {"none", ""}, {"Q", ""},
  };
  // A key without a value, a key with an empty value and an absent key all give "", so a caller
  // cannot tell them apart. Names are case sensitive, hence "Q" finds nothing.
  for (const auto& c2 : cases) EXPECT_EQ(c.w.Query(c2.name), c2.value) << c2.name;
  EXPECT_EQ(Context(MakeRequest("GET", "/x")).w.Query("q"), "");
}

// The lines depend on what was logged before them, so the order of the calls matters. The first
// access line names the agent, shortened to the text in its first brackets, and the next one for
// the same client leaves it out.
TEST(WebLog, AccessAndErrorLinesOfTheRequest) {
  LogCapture logs;
  Context c(MakeRequest(
      "POST", "/api/app?x=1",
      {{"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"}}));
  c.w.Path = "api/app";
  c.w.WSID = 1;
  c.w.UserID = 3;
  c.w.LogAccess();
  c.w.LogAccess();
  c.w.LogError(Error("disk full"));
  // Besides writing a line with 401 in place of the method, this stores the status in the context,
  // which changes the error line written after it.
  c.w.LogAccessStatus(401);
  EXPECT_EQ(c.w.Status, 401);
  c.w.LogError("after sign-in check");

  auto access = logs.Access();
  ASSERT_THAT(access, SizeIs(3));
  // All lines carry the time stored in the context and not the time of writing, so the expected
  // stamp can be computed from it.
  const std::string stamp = core::TimeStamp(c.w.Now);
  EXPECT_EQ(access[0],
            stamp + "|10.0.0.5|POST|h/api/app?x=1|ws=1,uid=3,agent=Windows NT 10.0; Win64; x64\n");
  EXPECT_EQ(access[1], stamp + "|10.0.0.5|POST|h/api/app?x=1|ws=1,uid=3\n");
  EXPECT_EQ(access[2], stamp + "|10.0.0.5|401|h/api/app?x=1|ws=1,uid=3,err=Unauthorized\n");
  auto errors = logs.Errors();
  ASSERT_THAT(errors, SizeIs(2));
  // Field 4 holds the details. Error lines repeat the agent each time, unlike access lines.
  EXPECT_EQ(Fields(errors[0])[4], "ws=1,uid=3,err=disk full,agent=Windows NT 10.0; Win64; x64");
  // Once the status is 401, the error line shows it in place of the method, and its details give
  // the status text, Unauthorized, instead of the text passed in.
  EXPECT_EQ(Fields(errors[1])[2], "401");
  EXPECT_EQ(Fields(errors[1])[4], "ws=1,uid=3,err=Unauthorized,agent=Windows NT 10.0; Win64; x64");
}

// Neither ID is set and the request has no User-Agent header, so the last field is there but
// empty. The number of fields does not change.
TEST(WebLog, NoWorkspaceAndNoUserWriteNeitherKey) {
  LogCapture logs;
  Context c(MakeRequest("GET", "/x"));
  c.w.LogAccess();
  auto access = logs.Access();
  ASSERT_THAT(access, SizeIs(1));
  EXPECT_EQ(Fields(access[0])[4], "");
}

TEST(Web, HomeDateFormatAndLanguageTexts) {
  Context c(MakeRequest("GET", "/x"));
  EXPECT_EQ(c.w.Home(), "/");
  EXPECT_EQ(c.w.DateFormat(), "%d.%m.%Y");
  EXPECT_EQ(c.w.Lng("notfoundpage"), core::DefaultLang().Get("notfoundpage"));
  // An entry that the language lacks is shown by its name, so a missing text does not leave a
  // blank in the page.
  EXPECT_EQ(c.w.Lng("nosuchentry"), "nosuchentry");
}

}  // namespace
}  // namespace velmora::web
