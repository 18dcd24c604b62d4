// The request context: body binding, JSON replies and the request's log lines.
#include "web/web.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <optional>

#include "core/json.h"
#include "web/multipart.h"
#include "web/url.h"

namespace velmora::web {

void to_json(json& j, const Resp& r) {
  if (!j.is_object()) j = json::object();
  if (!r.Error.empty()) j["error"] = r.Error;
  if (!r.Message.empty()) j["message"] = r.Message;
  if (!r.Redirect.empty()) j["redirect"] = r.Redirect;
}

std::string DumpJSON(const json& value) {
  return core::EscapeForScript(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

Result<json> Web::BindJSON() const {
  auto value = ReadBody();
  if (!value) return Fail(value.error().Message(), ErrorKind::BadRequest);
  return value;
}

Result<json> Web::ReadBody() const {
  std::string_view type = Req.Header("Content-Type");
  if (type.find("multipart/form-data") != std::string_view::npos) {
    auto boundary = MultipartBoundary(type);
    if (!boundary) return std::unexpected(boundary.error());
    auto form = ParseMultipart(Req, *boundary);
    if (!form) return std::unexpected(form.error());
    const MultipartPart* field = form->Field("json");
    return core::ParseJSON(field ? field->data : std::string_view());
  }
  if (type.find("application/json") == std::string_view::npos)
    return Fail("Unsupported Media Type");
  auto body = Req.BodyBytes();
  if (!body) return std::unexpected(body.error());
  return core::ParseJSON(*body);
}

velmora::Status Web::JSON(const json& value) {
  Res.Set("Content-Type", "application/json; charset=UTF-8");
  // Replies carry account data: no cache keeps them, no browser reads them as anything else.
  Res.Set("Cache-Control", "no-store");
  Res.Set("X-Content-Type-Options", "nosniff");
  Res.Write(DumpJSON(value));
  Res.Write("\n");
  return {};
}

std::string HidePaths(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A token begins after a space, a quote, a bracket, "=" or at the start of the text.
  auto starts_token = [&](std::size_t i) {
    if (i == 0) return true;
    char c = text[i - 1];
    return c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'' || c == '(' || c == '[' ||
           c == '=';
  };
  auto is_drive = [&](std::size_t i) {  // "C:\" or "C:/"
    return i + 2 < text.size() && std::isalpha(static_cast<unsigned char>(text[i])) &&
           text[i + 1] == ':' && (text[i + 2] == '\\' || text[i + 2] == '/');
  };
  std::size_t i = 0;
  while (i < text.size()) {
    bool absolute = starts_token(i) && (text[i] == '/' || text[i] == '\\' || is_drive(i));
    if (!absolute) {
      out += text[i++];
      continue;
    }
    // The token runs to white space, a quote, a closing bracket or a ": " that ends it.
    std::size_t end = i;
    while (end < text.size()) {
      char c = text[end];
      if (c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'' || c == ')' || c == ']')
        break;
      if (c == ':' && end > i + 1 && (end + 1 == text.size() || text[end + 1] == ' ')) break;
      ++end;
    }
    std::string_view token = text.substr(i, end - i);
    auto last = token.find_last_of("/\\");
    // One component after the root ("/", "/signin") is no path of the disk worth hiding.
    bool deep = last != std::string_view::npos && last > token.find_first_of("/\\");
    out += deep ? token.substr(last + 1) : token;
    i = end;
  }
  return out;
}

velmora::Status Web::JSONError(std::string_view text) {
  // Errors of the disk name their files with full paths: those stay in the error log, the reply
  // names the file alone.
  std::string shown = HidePaths(text);
  if (shown != text) LogError(text);
  json j = Resp{.Error = std::move(shown)};
  return JSON(j);
}

velmora::Status Web::JSONRedirect(std::string_view address) {
  json j = Resp{.Redirect = std::string(address)};
  return JSON(j);
}

core::LogRecord Web::Record() const {
  core::LogRecord r;
  r.Host = Host;
  r.Method = Req.Method;
  r.IP = RealIP;
  r.Agent = std::string(Req.Header("User-Agent"));
  // The routes that take passwords never log a query: credentials must not land in a log.
  r.URL = Path == "auth" || Path == "profile/changepass" ? std::string(Req.RawPath()) : Req.Target;
  r.WS = WSID;
  r.UID = UserID;
  r.Time = Now;
  r.Status = Status;
  return r;
}

void Web::LogAccess() const { core::LogAccessRecord(Record()); }

void Web::LogAccessStatus(int status) {
  Status = status;
  LogAccess();
}

void Web::LogError(std::string_view message) const { core::LogErrorRecord(message, Record()); }

std::string Web::Lng(std::string_view name) const {
  return (Lang ? *Lang : core::DefaultLang()).Get(name);
}

std::string Web::Home() const {
  // Every request of the server edition is served by workspace 1 at the site root.
  return "/";
}

namespace {

// The first value of the name in URL-encoded pairs ("a=1&b=2"), or nothing.
std::optional<std::string> FindPair(std::string_view pairs, std::string_view name) {
  while (!pairs.empty()) {
    auto amp = pairs.find('&');
    std::string_view pair = pairs.substr(0, amp);
    pairs = amp == std::string_view::npos ? std::string_view() : pairs.substr(amp + 1);
    auto eq = pair.find('=');
    if (Unescape(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : Unescape(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

std::string Web::Query(std::string_view name) const {
  return FindPair(Req.RawQuery(), name).value_or(std::string());
}

std::string Web::FormValue(std::string_view name) const {
  if (auto v = PostFormValue(name)) return *v;
  return Query(name);
}

std::optional<std::string> Web::PostFormValue(std::string_view name) const {
  if (Req.Method == "POST" || Req.Method == "PUT" || Req.Method == "PATCH") {
    std::string_view type = Req.Header("Content-Type");
    if (type.find("application/x-www-form-urlencoded") != std::string_view::npos) {
      auto body = Req.BodyBytes();
      if (!body) return std::nullopt;
      if (auto v = FindPair(*body, name)) return *v;
    } else if (type.find("multipart/form-data") != std::string_view::npos) {
      if (auto boundary = MultipartBoundary(type)) {
        if (auto form = ParseMultipart(Req, *boundary)) {
          if (const MultipartPart* field = form->Field(name)) return std::string(field->data);
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace velmora::web
