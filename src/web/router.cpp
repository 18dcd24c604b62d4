// The router: route registration and the per-request algorithm.
#include "web/router.h"

#include <cstdio>

#include "core/app.h"
#include "core/platform.h"
#include "web/templates.h"
#include "web/url.h"
#include "ws/ws.h"

namespace velmora::web {

// Register runs the options in list order and each one overwrites its field, so {Get, Post} leaves
// a route that takes only POST.
void LogOff(Handle& h) { h.log = false; }
void Auth(Handle& h) { h.auth = true; }
void Json(Handle& h) { h.json = true; }
void Get(Handle& h) { h.method = "GET"; }
void Post(Handle& h) { h.method = "POST"; }
void Immediate(Handle& h) { h.immediate = true; }

namespace {
// Treats chars as a set, not as a prefix or suffix, and returns a view into s. Text made up only
// of those characters gives an empty view.
std::string_view Trim(std::string_view s, std::string_view chars) {
  auto b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

Status Nothing(Web&) { return {}; }
Status NotFoundHandler(Web&) { return std::unexpected(ErrNotFound()); }
}  // namespace

namespace {
// The host part of "host:port" or "[v6]:port"; empty when the address has no port.
std::string_view PeerHost(std::string_view addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return {};
  std::string_view host = addr.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return {};
    return host.substr(1, host.size() - 2);
  }
  // A colon still left means an unbracketed IPv6 address, where host and port cannot be told
  // apart: "fe80::1" would otherwise yield "fe80:".
  if (host.find(':') != std::string_view::npos) return {};
  return host;
}

bool Loopback(std::string_view host) {
  if (host.starts_with("::ffff:")) host.remove_prefix(7);
  return host == "::1" || host.starts_with("127.");
}
}  // namespace

bool TrustedProxy(std::string_view remote_addr) {
  std::string_view host = PeerHost(remote_addr);
  if (host.empty()) return false;
  std::string_view list = core::Cfg().proxies;
  while (!list.empty()) {
    auto end = list.find_first_of(", ");
    std::string_view item = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (item.empty()) continue;
    // Apart from the word "loopback", an item must equal the peer's host character for character;
    // ranges and host names are not expanded.
    if (item == "loopback" ? Loopback(host) : item == host) return true;
  }
  return false;
}

std::string RealIP(const Request& req) {
  // The forwarding headers are anybody's to write: only a proxy of ours is believed, so that a
  // client cannot pick the address its sign-in and posting limits are counted under.
  if (TrustedProxy(req.RemoteAddr)) {
    std::string_view forwarded = req.Header("X-Forwarded-For");
    if (!forwarded.empty()) {
      auto comma = forwarded.find(',');
      if (comma == std::string_view::npos || comma == 0) return std::string(forwarded);
      return std::string(Trim(forwarded.substr(0, comma), "[] "));
    }
    std::string_view real = req.Header("X-Real-Ip");
    if (!real.empty()) return std::string(Trim(real, "[] "));
  }
  // Also reached when a listed proxy sent neither header. The result is empty if the peer address
  // has no port.
  return std::string(PeerHost(req.RemoteAddr));
}

std::string RequestPath(const Request& req) {
  // Decoding comes before trimming, so an encoded slash at either end is stripped too. The site
  // root becomes the empty path.
  std::string path = PathUnescape(req.RawPath());
  return std::string(Trim(path, "/"));
}

void PlainError(Response& res, std::string_view text, int status) {
  res.Set("Content-Type", "text/plain; charset=utf-8");
  res.Set("X-Content-Type-Options", "nosniff");
  res.WriteHeader(status);
  res.Write(text);
  res.Write("\n");
}

// Dispatch looks up "signin" and "error" by name to answer unsigned requests, so both keys have to
// stay registered.
WebHandler::WebHandler() {
  // The sign-in, account and session routes get their handlers from the session module
  // (InitSessions); until then they answer the not-found page.
  Handler("signin", NotFoundHandler, {Get});
  Handler("signup", NotFoundHandler, {Get});
  Handler("auth", NotFoundHandler, {Post});
  Handler("logout", NotFoundHandler, {Get, Auth});
  Handler("create", NotFoundHandler, {Post});
  Handler("error", Nothing, {Post});
}

void WebHandler::Register(Routes& table, std::string path, WebFunc f,
                          std::initializer_list<Option> options) {
  Handle h;
  h.f = std::move(f);
  for (Option o : options) o(h);
  // Assignment replaces an earlier route of the same path, which is how the constructor's
  // placeholders get their real handlers. A Match points into these tables and no lock guards
  // them, so registration must be over before requests are served.
  table[std::move(path)] = std::move(h);
}

// Find looks paths up without outer slashes, so an exact route registered as "/about" would never
// match.
void WebHandler::Handler(std::string path, WebFunc f, std::initializer_list<Option> options) {
  Register(handlers_, std::move(path), std::move(f), options);
}

void WebHandler::Prefix(std::string path, WebFunc f, std::initializer_list<Option> options) {
  Register(prefixes_, std::move(path), std::move(f), options);
}

void WebHandler::Handlers(const std::vector<web::Handler>& list, std::string_view prefix,
                          std::initializer_list<Option> options) {
  for (auto& h : list) {
    std::string path = prefix.empty() ? h.Path : std::string(prefix) + "/" + h.Path;
    Handler(std::move(path), h.Handle, options);
  }
}

Match WebHandler::Find(const Request& req) const {
  Match m;
  m.redirect = https_ && !req.TLS;
  m.path = RequestPath(req);
  if (auto it = handlers_.find(m.path); it != handlers_.end()) {
    m.route = &it->second;
    return m;
  }
  // Only the direct parent is tried: "a/b/c" looks for the prefix "a/b", not "a". A path without a
  // slash, such as "robots.txt", looks for ".".
  auto slash = m.path.rfind('/');
  std::string parent = slash == std::string::npos ? "." : m.path.substr(0, slash);
  if (auto it = prefixes_.find(parent); it != prefixes_.end()) m.route = &it->second;
  return m;
}

bool WebHandler::Immediate(const Match& m) const {
  return m.redirect || m.route == nullptr || m.route->immediate;
}

void WebHandler::ServeHTTP(const Request& req, Response& res) const { Serve(req, res, Find(req)); }

void WebHandler::NotFound(Web& w) const {
  w.LogAccessStatus(404);
  if (!RenderNotFound(w)) PlainError(w.Res, "404 page not found", 404);
}

void WebHandler::Handle500(Web& w) const { PlainError(w.Res, w.Lng("internalerror"), 500); }

void WebHandler::Dispatch(Web& w, const Handle* route) const {
  if (!route) {
    NotFound(w);
    return;
  }
  if (!route->method.empty() && route->method != w.Req.Method) {
    PlainError(w.Res, "Method Not Allowed", 405);
    return;
  }
  const Handle* h = route;
  // Access is refused when there is no workspace or no session check installed. The order matters:
  // the check runs only once w.WS is known to be set.
  if (route->auth && !(w.WS && auth_check_ && auth_check_(w))) {
    std::string replacement = "signin";
    if (route->json) {
      if (auto st = w.JSONRedirect("/"); !st) w.LogError(st.error());
      replacement = "error";
    }
    auto it = handlers_.find(replacement);
    if (it == handlers_.end()) {
      w.LogError("there is not handler " + replacement);
      PlainError(w.Res, "Forbidden", 403);
      return;
    }
    // The replacement runs without a test of its own method or auth option, so a POST to a
    // protected page still gets the GET route "signin". Its log option now decides about the
    // access line.
    h = &it->second;
    w.Status = 401;
  }
  auto st = h->f(w);
  if (!st) {
    // NotFound writes its own access line, so returning here avoids a second one.
    if (st.error().Is(ErrorKind::NotFound)) {
      NotFound(w);
      return;
    }
    if (st.error().Is(ErrorKind::BadRequest)) {
      // A body the handler could not read: the sender is told why, nothing failed here.
      if (auto reply = w.JSONError(st.error()); !reply) w.LogError(reply.error());
    } else {
      // The details go to the log, while the client gets only a general message.
      w.LogError(st.error());
      Handle500(w);
    }
  }
  if (h->log) w.LogAccess();
}

void WebHandler::Serve(const Request& req, Response& res, const Match& m) const {
  if (m.redirect) {
    // Answered before a Web exists, so a redirect runs no handler and leaves no access line.
    res.Set("Location", "https://" + std::string(req.Header("Host")) + req.Target);
    res.WriteHeader(301);
    return;
  }
  Web w(req, res);
  w.Now = core::Clock::now();
  w.RealIP = RealIP(req);
  w.Path = m.path;
  w.RelPath = m.path;
  w.Lang = &core::DefaultLang();
  w.Host = std::string(req.Header("Host"));
  // The server edition serves workspace 1 for every request.
  w.WS = ws::GetByID(1);
  if (w.WS) w.WSID = w.WS->ID;
  try {
    Dispatch(w, m.route);
  } catch (...) {
    core::SendAlert(core::kAlertPanic, "panic");
    core::Println("-------------");
    try {
      // Rethrowing the current exception lets the inner handlers tell a std::exception, which has
      // a message, from anything else.
      throw;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "panic: %s\n", e.what());
    } catch (...) {
      std::fputs("panic: unknown exception\n", stderr);
    }
    core::platform::PrintStackTrace();
    std::fputs("=============\n", stdout);
    std::fflush(stdout);
    w.LogError("panic");
    // Discards whatever the handler had already put into the reply, so the 500 page starts from an
    // empty one.
    res = Response();
    Handle500(w);
  }
  // A browser that reached us over HTTPS keeps to it for this host.
  if (req.TLS) res.Set("Strict-Transport-Security", std::string(kHSTS));
}

// Order counts: a later module can replace an earlier one's routes. After a failure the remaining
// modules are not initialized, and routes already registered stay.
Status InitModules(WebHandler& router, std::initializer_list<Module*> modules) {
  for (Module* m : modules)
    if (auto st = m->Init(router); !st) return st;
  return {};
}

}  // namespace velmora::web
