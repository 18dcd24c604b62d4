// The router: exact and prefix route tables, route options and the per-request algorithm.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/file.h"
#include "core/result.h"
#include "web/http.h"
#include "web/web.h"

namespace velmora::web {

//! The Strict-Transport-Security value of every reply sent over HTTPS.
inline constexpr std::string_view kHSTS = "max-age=31536000";

class Templates;

//! One route's options.
struct Handle {
  WebFunc f;
  //! Write an access line after the handler.
  bool log = true;
  //! A signed-in user is required.
  bool auth = false;
  //! The only method accepted; empty accepts every method.
  std::string method;
  //! The route answers in JSON, which changes what an unsigned request gets.
  bool json = false;
  //! The handler never blocks, so it is answered on the I/O thread instead of the worker pool.
  bool immediate = false;
};

//! A table of routes by path.
using Routes = std::unordered_map<std::string, Handle>;

//! An option edits a Handle under construction.
using Option = void (*)(Handle&);
void LogOff(Handle& h);
void Auth(Handle& h);
void Json(Handle& h);
void Get(Handle& h);
void Post(Handle& h);
void Immediate(Handle& h);

//! A path and its handler, to register several routes at once.
struct Handler {
  std::string Path;
  WebFunc Handle;
};

//! A part of the program that registers its routes.
class Module {
 public:
  virtual ~Module() = default;
  virtual Status Init(class WebHandler& router) = 0;
};

//! The result of looking a request up: its path and its route (nullptr: no route).
struct Match {
  std::string path;
  const Handle* route = nullptr;
  //! A plain request while HTTPS is active: answered with a redirect.
  bool redirect = false;
};

//! Whether the connection's peer ("host:port") is a proxy named by the setting proxies, whose
//! forwarding headers are believed.
bool TrustedProxy(std::string_view remote_addr);
//! The client address of a request: X-Forwarded-For, X-Real-Ip (both from a trusted proxy
//! only), then the connection.
std::string RealIP(const Request& req);
//! The URL path, decoded, without leading and trailing "/".
std::string RequestPath(const Request& req);
//! Writes a plain-text error reply ("Method Not Allowed", ...) with the status.
void PlainError(Response& res, std::string_view text, int status);

//! The router.
class WebHandler {
 public:
  //! Creates the router with the built-in routes and the ".well-known" prefix.
  WebHandler();

  //! Registers an exact route.
  void Handler(std::string path, WebFunc f, std::initializer_list<Option> options = {});
  //! Registers a prefix route: it serves the paths exactly one level below it.
  void Prefix(std::string path, WebFunc f, std::initializer_list<Option> options = {});
  //! Registers prefix + "/" + Path for every pair (only Path when prefix is empty).
  void Handlers(const std::vector<web::Handler>& list, std::string_view prefix,
                std::initializer_list<Option> options = {});
  //! Registers every embedded file below dir as an exact route of its path without dir.
  Status StaticDir(std::string_view dir);
  //! Registers the ".well-known" prefix, serving files of that folder below app_dir.
  void WellKnown(std::filesystem::path app_dir);

  //! The page templates (the not-found page is rendered from them).
  void SetTemplates(const Templates* templates) { templates_ = templates; }
  const Templates* GetTemplates() const { return templates_; }
  //! The session check: true when the request is signed in (it sets User).
  void SetAuthCheck(std::function<bool(Web&)> check) { auth_check_ = std::move(check); }
  //! Whether HTTPS is active: plain requests are then redirected to it.
  void SetHTTPS(bool active) { https_ = active; }

  //! Finds the route of the request.
  Match Find(const Request& req) const;
  //! True when the request is answered without blocking (no route, or an immediate route).
  bool Immediate(const Match& m) const;
  //! Answers the request.
  void ServeHTTP(const Request& req, Response& res) const;
  void Serve(const Request& req, Response& res, const Match& m) const;

  //! The not-found reply: access line with 404, then the page "404".
  void NotFound(Web& w) const;

 private:
  void Register(Routes& table, std::string path, WebFunc f, std::initializer_list<Option> options);
  void Handle500(Web& w) const;
  void Dispatch(Web& w, const Handle* route) const;

  Routes handlers_;
  Routes prefixes_;
  const Templates* templates_ = nullptr;
  std::function<bool(Web&)> auth_check_;
  bool https_ = false;
};

//! Calls each module's Init in order and returns the first error.
Status InitModules(WebHandler& router, std::initializer_list<Module*> modules);

}  // namespace velmora::web
