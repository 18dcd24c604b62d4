// The router in-process: route tables, methods, sign-in replacements, handler errors and panics,
// client addresses, the ".well-known" folder and the HTTPS redirect, with their log lines.
#include "web/router.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/lang.h"
#include "support/tempdir.h"
#include "web_testing.h"

namespace velmora::web {
namespace {

using ::testing::ElementsAre;
using testing::Fields;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::MakeRequest;
using ::testing::Not;
using ::testing::SizeIs;

// Expected texts come from the default language table, so a test compares with whatever wording
// the table holds instead of repeating it here.
std::string Lang(std::string_view name) { return core::DefaultLang().Get(name); }

// What a recording handler saw.
struct Call {
  std::string route;
  std::string path;
  std::string rel_path;
  // Copied from the request as the handler sees it: 0 when the route was matched directly, 401
  // when the sign-in route stands in for a protected one.
  int status;
  // Lets ElementsAre compare a whole recorded call at once, all four members included.
  bool operator==(const Call&) const = default;
};

// GoogleTest builds a new fixture for each test, so routes, recorded calls and captured logs don't
// carry over between tests. Within one test they do add up, which is why the table loops clear
// calls_ and reset logs_ before a case that counts them.
class RouterTest : public ::testing::Test {
 protected:
  // A handler that records the call and answers its route name.
  WebFunc Recording(std::string route) {
    // The route name is captured by copy because the handler outlives this call. The fixture
    // itself is reached through the captured pointer, so a router holding such a handler must not
    // serve after the fixture is gone.
    return [this, route](Web& w) -> Status {
      calls_.push_back({route, w.Path, w.RelPath, w.Status});
      w.Res.Write(route);
      return {};
    };
  }
  // Records the call under the fixed name "failing" and then returns its own copy of the error, so
  // the same handler can fail any number of times.
  WebFunc Failing(Error error) {
    return [this, error](Web& w) -> Status {
      calls_.push_back({"failing", w.Path, w.RelPath, w.Status});
      return std::unexpected(error);
    };
  }
  // Each request gets a fresh Response, so nothing from an earlier answer can satisfy a check. The
  // handler has run by the time this returns, so calls_ and logs_ can be examined straight away.
  Response Serve(const Request& req) {
    Response res;
    router_.ServeHTTP(req, res);
    return res;
  }
  // Looks for the text as a substring because the answer is a whole page around it, unlike the
  // plain 405 and 500 bodies, which are compared exactly.
  void ExpectNotFoundPage(const Response& res) {
    EXPECT_EQ(res.status, 404);
    EXPECT_THAT(std::string(res.Body()), HasSubstr(Lang("notfoundpage")));
  }

  // Members are constructed in this order and destroyed in reverse, so the capture is in place
  // before the router is built and outlasts it.
  LogCapture logs_;
  WebHandler router_;
  std::vector<Call> calls_;
};

// A prefix route takes exactly one further segment: "/tg/123" reaches "tg", while "/tg" and
// "/tg/1/2" reach nothing. An exact route wins over a prefix, so "/tg/hook" goes to its own
// handler although "tg" would match as well, and was registered first.
TEST_F(RouterTest, FindsExactRoutesThenPrefixRoutesOneLevelDeep) {
  router_.Handler("", Recording("home"));
  router_.Handler("tickets/list", Recording("list"));
  router_.Prefix("tg", Recording("tg"));
  router_.Handler("tg/hook", Recording("exact tg/hook"));
  router_.Prefix("pub/preview", Recording("preview"));
  struct Case {
    std::string target;
    std::string route;  // empty: the not-found page
    // Expected in both Path and RelPath, with the query cut off, escapes decoded and outer slashes
    // removed.
    std::string path;
  };
  // Decoding comes before the lookup, so "/tickets%2Flist" finds "tickets/list". Only outer
  // slashes are dropped: "//tickets/list//" matches, but "/tickets//list" keeps its inner double
  // slash and does not. Letter case counts, and "/tgx/1" shows that a prefix must match a whole
  // segment.
  const std::vector<Case> cases = {
      {"/", "home", ""},
      {"//", "home", ""},
      {"", "home", ""},
      {"/?x=1", "home", ""},
      {"/tickets/list", "list", "tickets/list"},
      {"/tickets/list/", "list", "tickets/list"},
      {"//tickets/list//", "list", "tickets/list"},
      {"/tickets/list?page=2", "list", "tickets/list"},
      {"/tickets%2Flist", "list", "tickets/list"},
      {"/Tickets/list", "", ""},
      {"/tickets//list", "", ""},
      {"/tickets", "", ""},
      {"/tg/123", "tg", "tg/123"},
      {"/tg/123/", "tg", "tg/123"},
      {"/tg/hook", "exact tg/hook", "tg/hook"},
      {"/tg/1/2", "", ""},
      {"/tg", "", ""},
      {"/tg/", "", ""},
      {"/tgx/1", "", ""},
      {"/pub/preview/abc", "preview", "pub/preview/abc"},
      {"/pub/preview", "", ""},
      {"/nothing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("target \"" + c.target + "\"");
    // The check further down expects exactly one call, so those of earlier cases have to go first.
    calls_.clear();
    logs_.Reset();
    Response res = Serve(MakeRequest("GET", c.target));
    auto access = logs_.Access();
    // ASSERT is needed because access[0] is read next. It leaves the whole test, so the remaining
    // cases are not run after a failure here.
    ASSERT_THAT(access, SizeIs(1));
    auto fields = Fields(access[0]);
    ASSERT_THAT(fields, SizeIs(5));
    if (c.route.empty()) {
      ExpectNotFoundPage(res);
      EXPECT_THAT(calls_, IsEmpty());
      // The third field holds the status for a refused request and the method for one that was
      // served, as the other branch shows. The last field is empty unless there is an error text.
      EXPECT_EQ(fields[2], "404");
      EXPECT_EQ(fields[4], "err=Not Found");
    } else {
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(res.Body(), c.route);
      EXPECT_THAT(calls_, ElementsAre(Call{c.route, c.path, c.path, 0}));
      EXPECT_EQ(fields[2], "GET");
      EXPECT_EQ(fields[4], "");
    }
    // A missing route belongs in the access log only; it must not produce an error line.
    EXPECT_THAT(logs_.Errors(), IsEmpty());
  }
}

TEST_F(RouterTest, LaterRegistrationReplacesTheRouteOfTheSamePath) {
  router_.Handler("x", Recording("first"));
  // The options are replaced together with the handler. The first registration would have logged
  // the request, so the empty access log shows that LogOff came into force with the second.
  router_.Handler("x", Recording("second"), {LogOff});
  Response res = Serve(MakeRequest("GET", "/x"));
  EXPECT_EQ(res.Body(), "second");
  EXPECT_THAT(logs_.Access(), IsEmpty());
}

// A wrong method is treated differently from an unknown path: the 404 page leaves an access line,
// the 405 answer leaves none. The handler must not run either.
TEST_F(RouterTest, WrongMethodIs405WithoutLogLines) {
  router_.Handler("only-get", Recording("get"), {Get});
  router_.Handler("only-post", Recording("post"), {Post});
  // Without a method in its options a route accepts whatever comes, which the DELETE case relies
  // on.
  router_.Handler("any", Recording("any"));
  struct Case {
    std::string method, target;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET", "/auth", 405},  // the built-in sign-in form route takes POST only
      {"POST", "/only-get", 405}, {"GET", "/only-post", 405},
      {"get", "/only-get", 405},  // methods are case-sensitive
      {"GET", "/only-get", 200},  {"POST", "/only-post", 200},
      {"DELETE", "/any", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    calls_.clear();
    logs_.Reset();
    Response res = Serve(MakeRequest(c.method, c.target));
    EXPECT_EQ(res.status, c.status);
    if (c.status == 405) {
      EXPECT_EQ(res.Body(), "Method Not Allowed\n");
      EXPECT_THAT(res.Get("Content-Type"), HasSubstr("text/plain"));
      EXPECT_THAT(calls_, IsEmpty());
      EXPECT_THAT(logs_.Access(), IsEmpty());
    } else {
      EXPECT_THAT(calls_, SizeIs(1));
      EXPECT_THAT(logs_.Access(), SizeIs(1));
    }
    EXPECT_THAT(logs_.Errors(), IsEmpty());
  }
}

TEST_F(RouterTest, UnsignedJSONRouteGetsRedirectAndAccessLineWith401) {
  // Auth makes the router refuse the unsigned request before the handler runs, and Json selects
  // the form of the refusal: a JSON body telling the client where to go instead of the sign-in
  // page.
  router_.Handler("api/app", Recording("app"), {Post, Auth, Json});
  Response res =
      Serve(MakeRequest("POST", "/api/app", {{"Content-Type", "application/json"}}, R"({"a":1})"));
  // The client gets 200 so that it can read the redirect from the body; the refusal shows up as
  // 401 only in the access line.
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Body(), "{\"redirect\":\"/\"}\n");
  EXPECT_EQ(res.Get("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_THAT(calls_, IsEmpty());
  auto access = logs_.Access();
  ASSERT_THAT(access, SizeIs(1));
  auto fields = Fields(access[0]);
  EXPECT_EQ(fields[1], "10.0.0.5");
  EXPECT_EQ(fields[2], "401");
  EXPECT_EQ(fields[3], "h/api/app");
  EXPECT_EQ(fields[4], "err=Unauthorized");
  EXPECT_THAT(logs_.Errors(), IsEmpty());
}

TEST_F(RouterTest, UnsignedPageRouteGetsTheSigninRoute) {
  router_.Handler("", Recording("home"), {Get, Auth});
  // The router finds the replacement by the path "signin", so a test that expects the sign-in page
  // has to register that route itself.
  router_.Handler("signin", Recording("signin"), {Get});
  Response res = Serve(MakeRequest("GET", "/"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Body(), "signin");
  // The sign-in handler already sees the request marked unauthorised, with the original path.
  EXPECT_THAT(calls_, ElementsAre(Call{"signin", "", "", 401}));
  auto access = logs_.Access();
  ASSERT_THAT(access, SizeIs(1));
  // As with the JSON route, the log says 401 although the client received 200.
  EXPECT_EQ(Fields(access[0])[2], "401");
}

TEST_F(RouterTest, ReplacementRouteDecidesWhetherTheRequestIsLogged) {
  struct Case {
    bool protected_logged;
    bool signin_logged;
  };
  // The two flags are opposite in both cases, so the number of access lines tells which route's
  // option counted: {false, true} must give one line and {true, false} none.
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(::testing::Message() << "protected route logged " << c.protected_logged
                                      << ", sign-in route logged " << c.signin_logged);
    // A router of its own for each case keeps the options registered for one case out of the next.
    WebHandler router;
    if (c.protected_logged) {
      router.Handler("page", Recording("page"), {Auth});
    } else {
      router.Handler("page", Recording("page"), {Auth, LogOff});
    }
    if (c.signin_logged) {
      router.Handler("signin", Recording("signin"));
    } else {
      router.Handler("signin", Recording("signin"), {LogOff});
    }
    logs_.Reset();
    Response res;
    router.ServeHTTP(MakeRequest("GET", "/page"), res);
    EXPECT_EQ(res.Body(), "signin");
    EXPECT_THAT(logs_.Access(), SizeIs(c.signin_logged ? 1 : 0));
  }
}

// The request is marked 401 before the sign-in handler runs, and that mark decides both log lines.
// The client gets 500, yet the error line reads "err=Unauthorized" and not "template missing".
TEST_F(RouterTest, ErrorOfTheSigninRouteIsLoggedAsUnauthorized) {
  router_.Handler("page", Recording("page"), {Auth});
  router_.Handler("signin", Failing(Error("template missing")));
  Response res = Serve(MakeRequest("GET", "/page"));
  EXPECT_EQ(res.status, 500);
  auto errors = logs_.Errors();
  ASSERT_THAT(errors, SizeIs(1));
  EXPECT_EQ(Fields(errors[0])[2], "401");
  EXPECT_EQ(Fields(errors[0])[4], "err=Unauthorized");
  auto access = logs_.Access();
  ASSERT_THAT(access, SizeIs(1));
  EXPECT_EQ(Fields(access[0])[2], "401");
}

TEST_F(RouterTest, HandlerErrorsBecomeTheNotFoundPageOr500) {
  struct Case {
    std::string name;
    Error error;
    // False registers the route with LogOff. That silences the access line of an ordinary failure,
    // but neither the error line nor the access line of a 404.
    bool log;
    int status;
    std::string error_line_list;  // empty: no error line
    std::string access_status;    // empty: no access line
  };
  // A wrapped ErrNotFound must still be recognised as not found. In the error line the bar, the
  // comma and the line break each become "_", so "db | down,\nnow" is written as "db _ down__now"
  // and stays on one line.
  const std::vector<Case> cases = {
      {"not found", ErrNotFound(), true, 404, "", "404"},
      {"not found, wrapped", Error("loading the form", ErrNotFound()), true, 404, "", "404"},
      // The not-found reply writes its access line even on a route without logging.
      {"not found, route without log", ErrNotFound(), false, 404, "", "404"},
      {"other error", Error("db down"), true, 500, "err=db down", "GET"},
      {"other error, route without log", Error("db | down,\nnow"), false, 500, "err=db _ down__now",
       ""},
      // A request the handler could not read is the sender's fault: told so, nothing logged.
      {"unreadable request", Error("JSON nested too deep", ErrorKind::BadRequest), true, 200, "",
       "GET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebHandler router;
    if (c.log) {
      router.Handler("x", Failing(c.error));
    } else {
      router.Handler("x", Failing(c.error), {LogOff});
    }
    logs_.Reset();
    // Called for its effect, with the result dropped: alerts raised earlier must not be counted in
    // this case.
    testing::TakeAlerts();
    Response res;
    router.ServeHTTP(MakeRequest("GET", "/x?id=7"), res);
    EXPECT_EQ(res.status, c.status);
    if (c.status == 404) {
      ExpectNotFoundPage(res);
    } else if (c.status == 200) {
      // For an unreadable request the sender is shown the error's own message, in JSON and with
      // status 200.
      EXPECT_EQ(res.Body(), "{\"error\":\"" + c.error.Message() + "\"}\n");
    } else {
      // For other errors the client sees only a general text; the actual message goes to the error
      // line and the alert.
      EXPECT_EQ(res.Body(), Lang("internalerror") + "\n");
      EXPECT_THAT(res.Get("Content-Type"), HasSubstr("text/plain"));
    }
    auto errors = logs_.Errors();
    if (c.error_line_list.empty()) {
      EXPECT_THAT(errors, IsEmpty());
      EXPECT_THAT(testing::TakeAlerts(), IsEmpty());
    } else {
      ASSERT_THAT(errors, SizeIs(1));
      auto fields = Fields(errors[0]);
      EXPECT_EQ(fields[2], "GET");
      EXPECT_EQ(fields[3], "h/x?id=7");
      EXPECT_EQ(fields[4], c.error_line_list);
      auto alerts = testing::TakeAlerts();
      ASSERT_THAT(alerts, SizeIs(1));
      EXPECT_EQ(alerts[0].Type, core::kAlertError);
      // The alert carries the message unchanged, whereas the log line has its special characters
      // replaced.
      EXPECT_EQ(alerts[0].Message, c.error.Message());
    }
    auto access = logs_.Access();
    if (c.access_status.empty()) {
      EXPECT_THAT(access, IsEmpty());
    } else {
      ASSERT_THAT(access, SizeIs(1));
      EXPECT_EQ(Fields(access[0])[2], c.access_status);
    }
  }
}

TEST_F(RouterTest, HandlerThatThrowsGets500AndTheServerGoesOn) {
  // Sets a header and writes half a body before throwing, so the test can tell whether the router
  // discards a partly built response.
  router_.Handler("boom", [](Web& w) -> Status {
    w.Res.Set("X-Partial", "1");
    w.Res.Write("{\"half\":");
    throw std::runtime_error("index out of range");
  });
  // An int is not derived from std::exception, so a router catching only that type would let this
  // one escape.
  router_.Handler("odd", [](Web&) -> Status { throw 42; });
  router_.Handler("fine", Recording("fine"));
  for (std::string target : {"/boom", "/odd"}) {
    SCOPED_TRACE(target);
    logs_.Reset();
    testing::TakeAlerts();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Response res = Serve(MakeRequest("GET", target));
    // Fetching the text also ends the capture. Both streams must be released in each round,
    // because GoogleTest allows one capture per stream at a time.
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(res.status, 500);
    // What the handler wrote before it failed is not sent.
    EXPECT_EQ(res.Body(), Lang("internalerror") + "\n");
    EXPECT_EQ(res.Get("X-Partial"), "");
    EXPECT_THAT(out, HasSubstr(" -------------\n"));
    EXPECT_THAT(out, HasSubstr("\n=============\n"));
    EXPECT_THAT(err, Not(IsEmpty()));  // the stack trace
    auto errors = logs_.Errors();
    ASSERT_THAT(errors, SizeIs(1));
    EXPECT_EQ(Fields(errors[0])[4], "err=panic");
    // A handler that throws leaves an error line but no access line, unlike one that returns an
    // error on a logged route.
    EXPECT_THAT(logs_.Access(), IsEmpty());
    auto alerts = testing::TakeAlerts();
    // One exception raises two alerts in a fixed order: first the panic itself, then the error
    // that is logged for it.
    ASSERT_THAT(alerts, SizeIs(2));
    EXPECT_EQ(alerts[0].Type, core::kAlertPanic);
    EXPECT_EQ(alerts[0].Message, "panic");
    EXPECT_EQ(alerts[1].Type, core::kAlertError);
  }
  // Uses the same router as the failing requests, to show that an exception does not stop it from
  // serving later ones.
  Response res = Serve(MakeRequest("GET", "/fine"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Body(), "fine");
}

TEST_F(RouterTest, HandlersRegistersEachPathBelowThePrefixWithTheSameOptions) {
  std::vector<web::Handler> list = {{"groupsform", Recording("groupsform")},
                                    {"groupstable", Recording("groupstable")}};
  // Prefix and name are joined with a slash, giving "admin/groupsform"; with the empty prefix
  // below the path is the bare name, without a leading slash. The same list can therefore be
  // registered twice with different options, as the resulting paths differ.
  router_.Handlers(list, "admin", {Post, Json});
  router_.Handlers(list, "", {Get});
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"POST", "/admin/groupsform", 200, "groupsform"},
      {"POST", "/admin/groupstable", 200, "groupstable"},
      {"GET", "/admin/groupsform", 405, "Method Not Allowed\n"},
      {"GET", "/groupstable", 200, "groupstable"},
      {"POST", "/groupstable", 405, "Method Not Allowed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Response res = Serve(MakeRequest(c.method, c.target));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.Body(), c.body);
  }
  // The shared options include the JSON answer to unsigned requests.
  router_.Handlers({{"version", Recording("version")}}, "admin", {Post, Auth, Json});
  EXPECT_EQ(Serve(MakeRequest("POST", "/admin/version")).Body(), "{\"redirect\":\"/\"}\n");
}

TEST_F(RouterTest, InitModulesStopsAtTheFirstError) {
  struct Recorder : Module {
    // Keeps a reference to the shared list, so the list must outlive the module; all recorders
    // append to the same one, which yields the order of the calls.
    Recorder(std::vector<std::string>& log, std::string name, bool fail)
        : log_(log), name_(std::move(name)), fail_(fail) {}
    Status Init(WebHandler& router) override {
      // The name is noted before the failure is returned, so the failing module appears in the
      // list too.
      log_.push_back(name_);
      router.Handler(name_, [](Web&) -> Status { return {}; });
      if (fail_) return Fail(name_ + " failed");
      return {};
    }
    std::vector<std::string>& log_;
    std::string name_;
    bool fail_;
  };
  std::vector<std::string> order;
  Recorder admin(order, "admin", false), api(order, "api", true), tickets(order, "tickets", false);
  // With "api" failing, "tickets" must never be initialised, and the caller gets the error of
  // "api" unchanged.
  auto st = InitModules(router_, {&admin, &api, &tickets});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "api failed");
  EXPECT_THAT(order, ElementsAre("admin", "api"));
  // A failed run does not block a later one on the same router: "admin" registers its path again,
  // which simply replaces the route.
  EXPECT_TRUE(InitModules(router_, {&admin}).has_value());
}

TEST(RealIP, ForwardedHeadersFromTrustedProxiesThenTheConnection) {
  struct Case {
    HeaderList headers;
    std::string remote;
    std::string ip;
  };
  const std::vector<Case> cases = {
      {{{"X-Forwarded-For", "10.0.0.1, 10.0.0.2"}}, "127.0.0.1:80", "10.0.0.1"},
      {{{"x-forwarded-for", "10.0.0.1,10.0.0.2"}}, "[::1]:80", "10.0.0.1"},
      {{{"X-Forwarded-For", "[2001:db8::1] , 10.0.0.2"}}, "127.0.0.2:1", "2001:db8::1"},
      // Without a comma, or with one in front, the value is taken as it is.
      {{{"X-Forwarded-For", " 10.0.0.1 "}}, "127.0.0.1:80", " 10.0.0.1 "},
      {{{"X-Forwarded-For", ", 10.0.0.2"}}, "127.0.0.1:80", ", 10.0.0.2"},
      {{{"X-Forwarded-For", "10.0.0.1"}, {"X-Real-Ip", "10.0.0.9"}}, "[::ffff:127.0.0.1]:9",
       "10.0.0.1"},
      {{{"X-Forwarded-For", ""}, {"X-Real-Ip", "10.0.0.9"}}, "127.0.0.1:80", "10.0.0.9"},
      {{{"X-Real-Ip", "[::1]"}}, "127.0.0.1:80", "::1"},
      {{{"X-Real-Ip", " 192.0.2.7 "}}, "127.0.0.1:80", "192.0.2.7"},
      // A configured proxy is believed; any other peer is the address whatever it claims.
      {{{"X-Forwarded-For", "10.0.0.1"}}, "198.51.100.4:80", "10.0.0.1"},
      {{{"X-Forwarded-For", "10.0.0.1, 10.0.0.2"}}, "192.0.2.1:80", "192.0.2.1"},
      {{{"X-Real-Ip", "10.0.0.9"}}, "[2001:db8::5]:443", "2001:db8::5"},
      {{{"X-Forwarded-For", "10.0.0.1"}}, "198.51.100.40:80", "198.51.100.40"},
      {{{"X-Forwarded-For", "10.0.0.1"}}, "127.0.0.1", ""},
      {{}, "[::1]:5", "::1"},
      {{}, "1.2.3.4:80", "1.2.3.4"},
      {{}, "[fe80::1%eth0]:443", "fe80::1%eth0"},
      {{}, "1.2.3.4", ""},
      {{}, "::1", ""},
      {{}, "[::1]", ""},
      {{}, "", ""},
  };
  core::Config config;
  config.proxies = "loopback, 198.51.100.4";
  core::SetConfig(config);
  for (const auto& c : cases) {
    Request req;
    req.Headers = c.headers;
    req.RemoteAddr = c.remote;
    EXPECT_EQ(RealIP(req), c.ip) << "remote \"" << c.remote << "\", "
                                 << (c.headers.empty() ? "no header" : c.headers[0].second);
  }
  // An empty list believes nobody, not even loopback.
  config.proxies = "";
  core::SetConfig(config);
  Request req;
  req.Headers = {{"X-Forwarded-For", "10.0.0.1"}};
  req.RemoteAddr = "127.0.0.1:80";
  EXPECT_EQ(RealIP(req), "127.0.0.1");
  // The configuration is shared by the whole process, so the default is put back for the tests
  // that follow. The checks above use EXPECT, so a failed one does not skip this step.
  core::SetConfig({});
}

TEST_F(RouterTest, AccessLineCarriesTheForwardedAddress) {
  router_.Handler("x", Recording("x"));
  // Sets no proxy list of its own, so it depends on the default configuration believing a loopback
  // peer. A test that leaves another list behind would make this one fail.
  Serve(MakeRequest("GET", "/x", {{"X-Forwarded-For", "10.0.0.1, 10.0.0.2"}}, {}, "127.0.0.1:9"));
  auto access = logs_.Access();
  ASSERT_THAT(access, SizeIs(1));
  EXPECT_EQ(Fields(access[0])[1], "10.0.0.1");
}

TEST(RequestPath, DecodedWithoutOuterSlashes) {
  struct Case {
    std::string target, path;
  };
  // The query is cut off first, so slashes inside it do not matter. Slashes are trimmed after
  // decoding, which turns "/%2Fa%2F" into "a". A plus sign stays a plus sign; only %20 becomes a
  // space.
  const std::vector<Case> cases = {
      {"/", ""},         {"//", ""},        {"", ""},
      {"/a/b/", "a/b"},  {"/a%20b", "a b"}, {"/a+b", "a+b"},
      {"/%2Fa%2F", "a"}, {"/x?q=/y/", "x"}, {"/caf%C3%A9", "café"},
  };
  for (const auto& c : cases) {
    Request req;
    req.Target = c.target;
    EXPECT_EQ(RequestPath(req), c.path) << c.target;
  }
}

TEST_F(RouterTest, PlainRequestsAreRedirectedWhileHTTPSIsActive) {
  router_.Handler("x", Recording("x"));
  router_.SetHTTPS(true);
  Request plain = MakeRequest("GET", "/x?a=1", {{"Host", "example.com:8080"}});
  Response res = Serve(plain);
  EXPECT_EQ(res.status, 301);
  // Host and port are taken over from the Host header as they are, and the query is kept.
  EXPECT_EQ(res.Get("Location"), "https://example.com:8080/x?a=1");
  EXPECT_THAT(calls_, IsEmpty());
  EXPECT_THAT(logs_.Access(), IsEmpty());

  // Differs from the plain request in the TLS flag alone, so that flag must be what decides
  // between redirect and handler.
  Request secure = plain;
  secure.TLS = true;
  EXPECT_EQ(Serve(secure).Body(), "x");
}

// Blocking handlers (SQLite, bcrypt) must run on the worker pool; only answers that cannot block
// (no route, immediate routes, the redirect to HTTPS) are given on the I/O thread.
TEST_F(RouterTest, OnlyNonBlockingAnswersAreImmediate) {
  router_.Handler("api/app", Recording("app"), {Post});
  router_.Handler("favicon.ico", Recording("icon"), {LogOff, Immediate});
  struct Case {
    bool https, tls;
    std::string target;
    bool immediate;
  };
  // The same path changes sides with the connection: "/api/app" is immediate while a plain request
  // would only be redirected, but over TLS its handler would run, so it is not. "/nothing" is
  // immediate because there is no route to run.
  const std::vector<Case> cases = {
      {false, false, "/api/app", false}, {false, false, "/favicon.ico", true},
      {false, false, "/nothing", true},  {true, false, "/api/app", true},
      {true, true, "/api/app", false},   {true, true, "/favicon.ico", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.target << (c.https ? " with HTTPS active" : "")
                                      << (c.tls ? " over TLS" : ""));
    router_.SetHTTPS(c.https);
    // POST is the method "api/app" accepts, so the result for it is not that of a 405.
    Request req = MakeRequest("POST", c.target);
    req.TLS = c.tls;
    // Immediate judges what Find returned, without running the handler. The TLS flag therefore has
    // to be set on the request before Find is called.
    EXPECT_EQ(router_.Immediate(router_.Find(req)), c.immediate);
  }
}

// Adds a real folder on disk to the router fixture. The refused names partly point at files that
// do exist, so a 404 for them shows a refusal and not just a missing file.
class WellKnownTest : public RouterTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / ".well-known" / "acme-challenge");
    std::filesystem::create_directories(dir_ / ".well-known" / "sub");
    velmora::testing::WriteText(dir_ / ".well-known" / "x.txt", "hello well-known");
    velmora::testing::WriteText(dir_ / ".well-known" / "acme-challenge" / "abc", "token");
    velmora::testing::WriteText(dir_ / ".well-known" / ".hidden", "hidden");
    // Lies beside the ".well-known" folder, exactly where "..%2Fsecret.txt" would lead if the
    // decoded name were followed.
    velmora::testing::WriteText(dir_ / "secret.txt", "outside");
    // Takes the parent directory; the router looks for ".well-known" inside it.
    router_.WellKnown(dir_.Path());
  }
  velmora::testing::TempDir dir_;
};

TEST_F(WellKnownTest, ServesFilesOfTheFolderOnly) {
  struct Case {
    std::string target;
    std::string body;  // empty: the not-found page
  };
  // Only files directly in the folder are served: "acme-challenge/abc" exists but lies one level
  // too deep, and "sub" is a directory. Names that turn into "..", a slash or a backslash (%5C)
  // after decoding are refused like the literal ones, and so is a name starting with a dot.
  const std::vector<Case> cases = {
      {"/.well-known/x.txt", "hello well-known"},
      {"/.well-known/x.txt/", "hello well-known"},
      {"/.well-known/acme-challenge/abc", ""},
      {"/.well-known/missing.txt", ""},
      {"/.well-known/.hidden", ""},
      {"/.well-known/..", ""},
      {"/.well-known/..%2Fsecret.txt", ""},
      {"/.well-known/%2E%2E", ""},
      {"/.well-known/..%5Csecret.txt", ""},
      {"/.well-known/a%5Cb", ""},
      {"/.well-known/x..txt", ""},
      {"/.well-known/sub", ""},
      {"/.well-known", ""},
      {"/.well-known/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    logs_.Reset();
    Response res = Serve(MakeRequest("GET", c.target));
    auto access = logs_.Access();
    ASSERT_THAT(access, SizeIs(1));
    if (c.body.empty()) {
      ExpectNotFoundPage(res);
      EXPECT_EQ(Fields(access[0])[2], "404");
    } else {
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(res.Body(), c.body);
      EXPECT_EQ(res.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(Fields(access[0])[2], "GET");
    }
  }
}

TEST_F(WellKnownTest, RangesWorkOnFilesOfTheFolder) {
  // Range positions count from 0 and include both ends. In the 16 bytes of "hello well-known", 0
  // to 5 are "hello " and 6 to 9 are "well".
  Response res = Serve(MakeRequest("GET", "/.well-known/x.txt", {{"Range", "bytes=6-9"}}));
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.Body(), "well");
  EXPECT_EQ(res.Get("Content-Range"), "bytes 6-9/16");
}

// A NUL byte ends the name for the operating system, so "x.txt%00.html" would otherwise read
// x.txt and send it with the content type of ".html".
TEST_F(WellKnownTest, NameWithANulByteNamesNoFile) {
  Response res = Serve(MakeRequest("GET", "/.well-known/x.txt%00.html"));
  ExpectNotFoundPage(res);
  // Checked apart from the 404, so that the file's content cannot slip out inside the error page.
  EXPECT_THAT(std::string(res.Body()), Not(HasSubstr("hello well-known")));
}

}  // namespace
}  // namespace velmora::web
