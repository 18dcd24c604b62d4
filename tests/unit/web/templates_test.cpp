// Page templates: the not-found page, the page handler and its headers, the default properties,
// and escaping of hostile values in every embedded template.
#include "web/templates.h"

#include <atomic>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/lang.h"
#include "core/resources.h"
#include "web/router.h"
#include "web_testing.h"

namespace velmora::web {
namespace {

using testing::Fields;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::MakeRequest;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Compared as exact text, so even a different order of the directives fails the tests that use it.
constexpr char kNoStore[] = "no-store, no-cache, must-revalidate, max-age=0";

std::string Lang(std::string_view name) { return core::DefaultLang().Get(name); }

// Text as the engine writes it into HTML text and quoted attributes.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  // Each source character is translated once, so the ampersand of an inserted entity is not
  // escaped again: "a<b" becomes "a&lt;b".
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      // The numeric form must match the engine's spelling exactly, because the results are
      // compared as text and not as parsed HTML.
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The text between the first occurrence of begin and the next occurrence of end after it.
std::string Between(std::string_view text, std::string_view begin, std::string_view end) {
  auto b = text.find(begin);
  // A marker is returned instead of an empty string, so a missing delimiter shows up by name in
  // the failed assertion.
  if (b == std::string_view::npos) return "<begin not found>";
  // Moving past the opening text first lets begin and end share characters: with begin "<", end
  // ">" and text "a<x>b" the result is "x".
  b += begin.size();
  auto e = text.find(end, b);
  if (e == std::string_view::npos) return "<end not found>";
  return std::string(text.substr(b, e - b));
}

// The template names of the embedded set ("404", "header", ...).
std::vector<std::string> TemplateNames() {
  std::vector<std::string> names;
  for (const auto& file : core::EmbeddedFiles()) {
    std::string_view path = file.path;
    if (!path.starts_with("templates/") || !path.ends_with(".html")) continue;
    // Cuts ten characters from the front and five from the back, so "templates/404.html" becomes
    // "404". The check above guarantees that both parts are there.
    path.remove_prefix(std::string_view("templates/").size());
    path.remove_suffix(std::string_view(".html").size());
    names.emplace_back(path);
  }
  return names;
}

// The nonce the page's policy names, empty when it names none.
std::string NonceOf(const Response& res) {
  // The closing quote is part of the pattern, so a nonce with a character outside 1-9 and a-z,
  // such as 0 or a capital, does not match at all and yields an empty string.
  static const std::regex nonce(R"('nonce-([1-9a-z]+)')");
  std::smatch m;
  // The match refers to positions inside this string, so it needs a named copy that lives until
  // the captured group has been copied out.
  std::string policy(res.Get("Content-Security-Policy"));
  return std::regex_search(policy, m, nonce) ? m[1].str() : std::string();
}

// The outcome of one request: the response together with the access and error lines captured while
// it was served.
struct Served {
  Response res;
  std::vector<std::string> access;
  std::vector<std::string> errors;
};

Served ServeRoute(const WebHandler& router, const Request& req) {
  // The capture lasts for this call only, so the lines belong to this one request. They are copied
  // into the result before the capture ends.
  LogCapture logs;
  Served s;
  router.ServeHTTP(req, s.res);
  s.access = logs.Access();
  s.errors = logs.Errors();
  return s;
}

TEST(NotFoundPage, StatusHeadersAndTexts) {
  // No handler is registered, so the path falls through to the router's own not-found page.
  WebHandler router;
  Served s = ServeRoute(router, MakeRequest("GET", "/nothing/here"));
  EXPECT_EQ(s.res.status, 404);
  EXPECT_EQ(s.res.Get("Cache-Control"), kNoStore);
  // The nonce is not known in advance. It is read from the header, the whole policy is rebuilt
  // from it, and the same value is then required on the inline script in the body.
  const std::string nonce = NonceOf(s.res);
  EXPECT_EQ(s.res.Get("Content-Security-Policy"), ContentSecurityPolicy(nonce));
  EXPECT_EQ(s.res.Get("Content-Type"), "text/html; charset=UTF-8");
  const std::string body(s.res.Body());
  for (const char* entry : {"notfoundpage", "notfoundtext", "appname"}) {
    // If the lookup handed back the entry's own name, the check below could pass without a real
    // text; this stops the test first.
    ASSERT_NE(Lang(entry), entry);
    EXPECT_THAT(body, HasSubstr(HtmlEscaped(Lang(entry)))) << entry;
  }
  EXPECT_THAT(body, HasSubstr("<title>" + HtmlEscaped(Lang("apptitle")) + "</title>"));
  EXPECT_THAT(body, HasSubstr("<html lang=\"ru\" data-size=\"normal\">"));
  EXPECT_THAT(body, HasSubstr("href=\"https://fonts.googleapis.com/css2?family=Open+Sans:ital,"
                              "wght@0,400;0,600;1,400&amp;display=swap\""));
  EXPECT_THAT(body, HasSubstr("--font-family: \"Open Sans\";"));
  EXPECT_THAT(body, HasSubstr("<link rel=\"stylesheet\" href=\"/css/velmora201.css\">"));
  EXPECT_THAT(body, HasSubstr("<script src=\"/js/velmora201.js\"></script>"));
  // The language export is expected unescaped, because browsers do not decode entities inside a
  // script element.
  EXPECT_THAT(
      body, HasSubstr("<script nonce=\"" + nonce + "\">" + core::DefaultLang().JS() + "</script>"));
  // Template variables are written between double square brackets, so a leftover opening pair
  // would be a variable that was not replaced.
  EXPECT_THAT(body, Not(HasSubstr("[[")));
  ASSERT_THAT(s.access, SizeIs(1));
  EXPECT_EQ(Fields(s.access[0])[2], "404");
  EXPECT_THAT(s.errors, IsEmpty());
}

TEST(Policy, FontServiceAndContentSecurityPolicy) {
  // Spaces in the font name become plus signs, and a name of several words gets one for each
  // space.
  EXPECT_EQ(FontURL("PT Sans"),
            "https://fonts.googleapis.com/css2?family=PT+Sans:ital,wght@0,400;0,600;1,400"
            "&display=swap");
  EXPECT_EQ(FontURL("Open Sans Condensed"),
            "https://fonts.googleapis.com/css2?family=Open+Sans+Condensed:ital,wght@0,400;0,600;"
            "1,400&display=swap");
  EXPECT_EQ(ContentSecurityPolicy("n0nce"),
            "default-src 'self' https://fonts.googleapis.com https://fonts.gstatic.com data:; "
            "script-src 'self' 'nonce-n0nce'; style-src 'self' 'unsafe-inline' "
            "https://fonts.googleapis.com; object-src 'none'; base-uri 'self'; "
            "frame-ancestors 'none'");
}

// Every page: framing refused, no inline script without this response's nonce, the nonce new
// for each response and on every script element the page carries, no sniffing, no referrer to
// other sites.
TEST(Policy, PagesRunOnlyTheirOwnScripts) {
  // Three different templates are covered: the index and login pages through Page, and the
  // not-found page through an unregistered path. "/signin" is requested twice because the nonce
  // has to change even for the same page. The handler with the empty name answers "/".
  WebHandler router;
  router.Handler("signin",
                 Page("login", [](Web& w) -> Result<Render> { return DefaultRender(w); }));
  router.Handler("", Page("index", [](Web& w) -> Result<Render> { return DefaultRender(w); }));
  std::set<std::string> nonces;
  for (const char* target : {"/", "/signin", "/nothing", "/signin"}) {
    SCOPED_TRACE(target);
    Served s = ServeRoute(router, MakeRequest("GET", target));
    const std::string policy(s.res.Get("Content-Security-Policy"));
    EXPECT_THAT(policy, HasSubstr("frame-ancestors 'none'"));
    // Only the script-src directive is cut out. The full policy legitimately contains
    // 'unsafe-inline' for styles and data: in default-src, so the two checks below would fail on
    // it.
    const std::string scripts = Between(policy, "script-src", ";");
    EXPECT_THAT(scripts, Not(HasSubstr("unsafe")));
    EXPECT_THAT(scripts, Not(HasSubstr("data:")));
    const std::string nonce = NonceOf(s.res);
    EXPECT_EQ(nonce.size(), kNonceLength);
    nonces.insert(nonce);
    EXPECT_EQ(s.res.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(s.res.Get("Referrer-Policy"), "same-origin");
    // Each script element either loads from our origin or carries the nonce.
    const std::string body(s.res.Body());
    // The pattern matches opening tags only; the tags are then judged one by one, and body stays
    // alive because the iterator points into it.
    static const std::regex script_tag(R"(<script[^>]*>)");
    int inline_scripts = 0;
    for (std::sregex_iterator it(body.begin(), body.end(), script_tag), end; it != end; ++it) {
      std::string tag = it->str();
      if (tag.find(" src=\"/") != std::string::npos) continue;
      // The whole tag is compared, so an inline script with a missing or different nonce, or with
      // an extra attribute, fails.
      EXPECT_EQ(tag, "<script nonce=\"" + nonce + "\">");
      ++inline_scripts;
    }
    EXPECT_GE(inline_scripts, 1);
  }
  // The set drops duplicates, so a nonce reused by any two of the four responses would leave fewer
  // than four.
  EXPECT_EQ(nonces.size(), 4u);
}

TEST(DefaultRender, PropertiesOfAnUnsignedRequest) {
  Request req = MakeRequest("GET", "/form/abc");
  Response res;
  Web w(req, res);
  // Web is built by hand here without a router, so the path is filled in directly, without a
  // leading slash. DefaultRender has to pass it on unchanged.
  w.Path = "form/abc";
  Render r = DefaultRender(w);
  EXPECT_EQ(r.Title, Lang("apptitle"));
  EXPECT_EQ(r.Font, "Open Sans");
  EXPECT_EQ(r.Version, "201");
  EXPECT_EQ(r.App, "velmora");
  // Without a signed-in user the workspace and login stay empty instead of being errors.
  EXPECT_EQ(r.WS, "");
  EXPECT_EQ(r.Login, "");
  EXPECT_EQ(r.Site, core::SiteURL);
  EXPECT_EQ(r.Path, "form/abc");
  EXPECT_EQ(r.Mode, 1);
  EXPECT_THAT(r.Langs, StartsWith("let lng = "));
  EXPECT_EQ(r.Langs, core::DefaultLang().JS());
}

TEST(Page, RendersWithTheBuilderPropertiesAndTheSameHeadersAsEveryPage) {
  WebHandler router;
  // The builder starts from the default properties and changes only the font, which should reach
  // the page in two spellings: with a plus sign in the style sheet address and as a quoted name in
  // the CSS variable.
  router.Handler("font", Page("404", [](Web& w) -> Result<Render> {
                   Render r = DefaultRender(w);
                   r.Font = "PT Sans";
                   return r;
                 }));
  router.Handler("typed", Page("404", [](Web& w) -> Result<Render> {
                   // The builder runs before the page settles its headers, so a content type it
                   // has set must be kept; the usual UTF-8 value applies only when it sets none.
                   w.Res.Set("Content-Type", "text/html; charset=windows-1251");
                   return DefaultRender(w);
                 }));
  Served font = ServeRoute(router, MakeRequest("GET", "/font"));
  EXPECT_EQ(font.res.status, 404);  // the page "404" always goes out as not found
  const std::string body(font.res.Body());
  EXPECT_THAT(body, HasSubstr("family=PT+Sans:ital"));
  EXPECT_THAT(body, HasSubstr("--font-family: \"PT Sans\";"));
  Served missing = ServeRoute(router, MakeRequest("GET", "/missing"));
  // Compares a page from a registered handler with the router's own not-found page. Each policy is
  // checked against the nonce of its own response, since the two nonces differ.
  for (const Served* s : {&font, &missing}) {
    EXPECT_EQ(s->res.Get("Content-Security-Policy"), ContentSecurityPolicy(NonceOf(s->res)));
    EXPECT_EQ(s->res.Get("Cache-Control"), kNoStore);
  }
  EXPECT_EQ(font.res.Get("Content-Type"), "text/html; charset=UTF-8");
  Served typed = ServeRoute(router, MakeRequest("GET", "/typed"));
  EXPECT_EQ(typed.res.Get("Content-Type"), "text/html; charset=windows-1251");
}

TEST(Page, BuilderAndTemplateErrorsGoToTheRouter) {
  WebHandler router;
  // Three outcomes are set up: an ordinary failure in the builder, a not-found error from the
  // builder, and a builder that succeeds but names a template that does not exist.
  router.Handler("broken", Page("404", [](Web&) -> Result<Render> { return Fail("no form"); }));
  router.Handler(
      "gone", Page("404", [](Web&) -> Result<Render> { return std::unexpected(ErrNotFound()); }));
  router.Handler("unknown",
                 Page("nosuchpage", [](Web& w) -> Result<Render> { return DefaultRender(w); }));
  struct Case {
    std::string target;
    int status;
    std::string error;  // the error line's message, empty: none
  };
  const std::vector<Case> cases = {
      {"/broken", 500, "no form"},
      {"/gone", 404, ""},
      {"/unknown", 500, "template nosuchpage.html is undefined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Served s = ServeRoute(router, MakeRequest("GET", c.target));
    EXPECT_EQ(s.res.status, c.status);
    // An empty error marks the not-found case, which shows the usual page and logs no error. The
    // other cases log one line and answer 500.
    if (c.error.empty()) {
      EXPECT_THAT(s.errors, IsEmpty());
      EXPECT_THAT(std::string(s.res.Body()), HasSubstr(HtmlEscaped(Lang("notfoundpage"))));
    } else {
      ASSERT_THAT(s.errors, SizeIs(1));
      EXPECT_EQ(Fields(s.errors[0])[4], "err=" + c.error);
      // The client gets only the general text and a line break; the cause stays in the log.
      EXPECT_EQ(s.res.Body(), Lang("internalerror") + "\n");
    }
  }
}

// Tries to leave each place a value can stand in: both kinds of quotes end an attribute, the
// made-up element shows whether markup gets through, and the closing tags try to end a script,
// style or title element.
constexpr char kHostile[] = "\"'><x-hostile a=1>&amp;</script></style></title>";

TEST(Templates, EveryTemplateEscapesHostileValues) {
  const Templates* set = PageTemplates();
  ASSERT_NE(set, nullptr);
  const std::vector<std::string> names = TemplateNames();
  ASSERT_THAT(names, Not(IsEmpty()));
  // Group 1 is the variable's name and group 2 its optional modifier with the colon:
  // "[[Langs:none]]" gives "Langs" and ":none". Without a modifier group 2 is empty.
  static const std::regex variable(R"(\[\[([A-Za-z_][A-Za-z0-9_]*)(:[^\]]*)?\]\])");
  for (const auto& name : names) {
    SCOPED_TRACE(name + ".html");
    // Reads the template's source, not its rendered form, to learn which variables it uses. A
    // template added later is therefore covered without changing this test.
    std::string text(*core::Embedded("templates/" + name + ".html"));
    Request req = MakeRequest("GET", "/x");
    Response res;
    Web w(req, res);
    Render r = DefaultRender(w);
    // Langs keeps its real value because it is inserted as script text; escaping it is not
    // expected.
    r.Title = r.Font = r.WS = r.Login = r.Site = r.Path = kHostile;
    // Every other value a template shows (a form's name, a ticket's key) is hostile too.
    for (std::sregex_iterator it(text.begin(), text.end(), variable), end; it != end; ++it) {
      std::string var = (*it)[1];
      std::string modifier = (*it)[2];
      // The modifier inserts a value without escaping, so another variable that starts using it
      // fails here and has to be considered before it is allowed.
      if (modifier == ":none") {
        // Only the language export is script text inserted as it is.
        EXPECT_EQ(var, "Langs");
        continue;
      }
      // Variables with the lng_ prefix are left for the template engine to fill. The other
      // unescaped-free names get the hostile text through Extra, and nothing here removes repeated
      // names.
      if (!var.starts_with("lng_")) r.Extra.emplace_back(var, kHostile);
    }
    auto html = set->GetTemplate(name, r);
    ASSERT_TRUE(html.has_value()) << html.error().Message();
    EXPECT_THAT(*html, Not(HasSubstr("<x-hostile"))) << *html;
    // The payload starts with these three characters, so finding them together means that it
    // reached the page unescaped even where the element's name did not.
    EXPECT_THAT(*html, Not(HasSubstr("\"'>"))) << *html;
  }
}

TEST(Templates, TitleAndFontCannotLeaveTheirPlaces) {
  Request req = MakeRequest("GET", "/x");
  Response res;
  Web w(req, res);
  Render r = DefaultRender(w);
  r.Title = "<b>\"Tom\" & 'Jerry'</title><script>alert(1)</script>";
  r.Font = "\"</style><script>alert(2)</script>";
  auto html = PageTemplates()->GetTemplate("404", r);
  ASSERT_TRUE(html.has_value()) << html.error().Message();
  EXPECT_THAT(*html, Not(HasSubstr("alert(1)</script>")));
  EXPECT_THAT(*html, Not(HasSubstr("<script>alert")));
  // Between stops at the first closing title tag. If the one in the value got through, the text
  // would be cut short and differ from the escaped title.
  EXPECT_EQ(Between(*html, "<title>", "</title>"), HtmlEscaped(r.Title));

  // The font style sheet address stays one attribute value of the font service.
  std::string href = Between(*html, "<link rel=\"stylesheet\" href=\"", "\"");
  EXPECT_THAT(href, StartsWith("https://fonts.googleapis.com/css2?family="));
  // The address was cut at the next quote. A quote let through from the font name would end it
  // early, and the final parameter would be missing.
  EXPECT_THAT(href, ::testing::EndsWith("display=swap"));
  EXPECT_THAT(href, Not(::testing::ContainsRegex("[<>\"]")));

  // The font family stays one CSS string inside the style element.
  std::string style = Between(*html, "<style>:root { --font-family: \"", "</style>");
  EXPECT_THAT(style, ::testing::EndsWith("\"; }"));
  // Removes the four characters that close the rule, leaving only what stands inside the CSS
  // string.
  std::string family = style.substr(0, style.size() - std::string_view("\"; }").size());
  // A quote or backslash could end or alter the string, a semicolon or brace could end the
  // declaration or rule, and an angle bracket could begin the tag that closes the style element.
  EXPECT_THAT(family, Not(::testing::ContainsRegex("[<>\"\\\\;{}]"))) << family;
}

TEST(Templates, UnknownPageIsAnError) {
  Request req = MakeRequest("GET", "/x");
  Response res;
  Web w(req, res);
  // "index2" differs from the existing page "index" by one character, so a lookup that accepted a
  // partial name would be caught.
  auto html = PageTemplates()->GetTemplate("index2", DefaultRender(w));
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().Message(), "template index2.html is undefined");
}

TEST(Templates, RenderingFromManyThreadsGivesTheSamePage) {
  Request req = MakeRequest("GET", "/x");
  Response res;
  Web w(req, res);
  // One const set of properties is shared by all the threads, so only the rendering itself can
  // make the results differ.
  const Render r = DefaultRender(w);
  auto reference = PageTemplates()->GetTemplate("404", r);
  ASSERT_TRUE(reference.has_value());
  // Threads count mismatches in an atomic and leave the assertion to the main thread. Four threads
  // with 50 rounds each give 200 renderings.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto html = PageTemplates()->GetTemplate("404", r);
        // The failure check comes first, because a result without a value must not be
        // dereferenced.
        if (!html || *html != *reference) ++wrong;
      }
    });
  }
  // All threads must finish before the count is read and before the locals they captured by
  // reference go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A second template set (another router, a reload) is built from the same embedded files; it
// must load and render like the first.
TEST(Templates, LoadingASecondSetWorks) {
  auto again = Templates::Load("templates");
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  Request req = MakeRequest("GET", "/x");
  Response res;
  Web w(req, res);
  auto first = PageTemplates()->GetTemplate("404", DefaultRender(w));
  auto second = (*again)->GetTemplate("404", DefaultRender(w));
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // Both pages use the same request object, so equality also needs DefaultRender to give the same
  // values on both calls, including the nonce in the page.
  EXPECT_EQ(*first, *second);
}

}  // namespace
}  // namespace velmora::web
