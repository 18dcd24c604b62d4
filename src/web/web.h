// The request context every handler receives, the JSON reply envelope and the shared replies.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/lang.h"
#include "core/log.h"
#include "core/result.h"
#include "web/http.h"

namespace velmora::ws {
class WS;
class User;
}  // namespace velmora::ws

namespace velmora::web {

using json = nlohmann::ordered_json;

//! The JSON reply envelope; every other reply record begins with it. Empty keys are left out.
struct Resp {
  std::string Error;
  std::string Message;
  std::string Redirect;
};
//! Writes the envelope's non-empty keys into a JSON object.
void to_json(json& j, const Resp& r);

//! Serialises a JSON value the way every reply is written: "<", ">" and "&" in strings as
//! \u003c, \u003e and \u0026.
std::string DumpJSON(const json& value);

//! The request context.
struct Web {
  Web(const Request& req, Response& res) : Req(req), Res(res) {}

  const Request& Req;
  //! The response writer.
  Response& Res;
  //! Arrival time of the request; log lines of the request carry it.
  core::Clock::time_point Now{};
  std::string RealIP;
  //! URL path without leading and trailing "/".
  std::string Path;
  //! The path relative to the workspace; the same as Path in the server edition.
  std::string RelPath;
  std::string Host;
  const core::Lng* Lang = nullptr;
  ws::WS* WS = nullptr;
  ws::User* User = nullptr;
  //! Keeps the signed-in user's record alive for the request, even if the cache drops it.
  std::shared_ptr<ws::User> UserRef;
  //! Workspace and user numbers for the log, 0 when absent.
  std::int32_t WSID = 0;
  std::int32_t UserID = 0;
  //! A value a page handler hands on to the page's property builder.
  std::any Param;
  //! The status to record in the access log; 0 until set.
  int Status = 0;

  //! The JSON value of the request body: the body itself for "application/json", the field
  //! "json" for "multipart/form-data"; "Unsupported Media Type" for anything else. Failures are
  //! of the kind BadRequest, which the router answers with a JSON error.
  Result<json> BindJSON() const;
  //! Fills the target from the request body (keys without a field are ignored).
  template <class T>
  velmora::Status Bind(T& target) const {
    auto value = BindJSON();
    if (!value) return std::unexpected(value.error());
    try {
      from_json(*value, target);
    } catch (const std::exception& e) {
      return Fail(e.what(), ErrorKind::BadRequest);
    }
    return {};
  }

  //! Writes the value as a JSON reply (status 200 unless set before).
  velmora::Status JSON(const json& value);
  //! A reply whose "error" is the text.
  velmora::Status JSONError(std::string_view text);
  velmora::Status JSONError(const velmora::Error& error) { return JSONError(error.Message()); }
  //! A reply whose "error" is the language text of the entry, a printf pattern for the values.
  template <class... Args>
  velmora::Status JSONErrorLang(std::string_view name, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
      return JSONError(Lng(name));
    } else {
      return JSONError(core::Sprintf(Lng(name), args...));
    }
  }
  //! A reply whose "redirect" is the address.
  velmora::Status JSONRedirect(std::string_view address);

  //! The log record of this request.
  core::LogRecord Record() const;
  //! Writes the access line with the current Status.
  void LogAccess() const;
  //! Sets Status, then writes the access line.
  void LogAccessStatus(int status);
  //! Writes an error line of this request and alerts the sinks.
  void LogError(std::string_view message) const;
  void LogError(const velmora::Error& error) const { LogError(error.Message()); }

  //! The date pattern of the language ("%d.%m.%Y").
  std::string DateFormat() const { return Lng("dateformat"); }
  //! The text of an entry in the request's language.
  std::string Lng(std::string_view name) const;
  //! The address of the home page.
  std::string Home() const;
  //! The value of a query parameter, percent-decoded; empty when absent.
  std::string Query(std::string_view name) const;
  //! The value of a form field: from a URL-encoded or multipart body first, else from the
  //! query; empty when absent.
  std::string FormValue(std::string_view name) const;
  //! The value of a field of a URL-encoded or multipart body only; nothing when absent.
  std::optional<std::string> PostFormValue(std::string_view name) const;

 private:
  Result<json> ReadBody() const;
};

//! A route's handler.
using WebFunc = std::function<velmora::Status(Web&)>;

//! The text with every absolute path of the disk ("/srv/app/ws/1/7.unit", "C:\\app\\x.db")
//! replaced by its last component, as replies show error texts.
std::string HidePaths(std::string_view text);

}  // namespace velmora::web
