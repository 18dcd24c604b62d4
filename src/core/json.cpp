// JSON text that may sit inside an HTML page, and the depth-limited reader of outside JSON.
#include "core/json.h"

namespace velmora::core {

std::string EscapeForScript(std::string_view json) {
  std::string out;
  // An escape turns one byte into six; the extra eighth is a guess that spares most reallocations,
  // not a limit.
  out.reserve(json.size() + json.size() / 8);
  for (char c : json) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {
// "[json.exception.parse_error.101] parse error" becomes "parse error"; a text without the prefix
// comes back unchanged.
std::string StripParseErrorId(std::string text) {
  // nlohmann prefixes its messages with "[json.exception.<kind>.<id>] ".
  if (text.starts_with("[json.exception.")) {
    auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}
}  // namespace

template <class Json>
Result<Json> ParseJSON(std::string_view text, std::size_t max_depth) {
  Json root;
  DepthLimitedSax<Json> sax(root, max_depth);
  try {
    // The last argument makes the parser strict, so text after the value is an error. False also
    // comes from the depth limit, and sax.Error() then holds the reason.
    if (!Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                         true))
      return Fail(StripParseErrorId(sax.Error().empty() ? "invalid JSON" : sax.Error()));
  } catch (const std::exception& e) {
    return Fail(StripParseErrorId(e.what()));
  }
  return root;
}

// The template body is visible only here, so these two instantiations serve the extern
// declarations in the header; another JSON type needs its own line.
template Result<nlohmann::ordered_json> ParseJSON(std::string_view, std::size_t);
template Result<nlohmann::json> ParseJSON(std::string_view, std::size_t);

}  // namespace velmora::core
