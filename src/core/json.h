// JSON text that may sit inside an HTML page, and the depth-limited reader of outside JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velmora::core {

//! Writes "<", ">" and "&" of serialised JSON as \u003c, \u003e and \u0026. In JSON text these
//! characters only occur inside strings, where the escapes mean the same, so the value is
//! unchanged while no "</script>" can end a script element around it.
std::string EscapeForScript(std::string_view json);

//! The deepest nesting of arrays and objects accepted from outside.
inline constexpr std::size_t kMaxJSONDepth = 128;

//! Builds a JSON value like the library's own DOM builder, but fails once arrays and objects
//! nest deeper than the limit, so that no later walk over the value can exhaust the stack.
template <class Json>
class DepthLimitedSax {
 public:
  DepthLimitedSax(Json& root, std::size_t max_depth) : dom_(root, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(typename Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(typename Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(typename Json::number_float_t v, const typename Json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(typename Json::string_t& v) { return dom_.string(v); }
  bool binary(typename Json::binary_t& v) { return dom_.binary(v); }
  bool key(typename Json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return Enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return Enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    error_ = ex.what();
    return false;
  }

  //! The reason the reading stopped, empty while none.
  const std::string& Error() const { return error_; }

 private:
  bool Enter() {
    if (++depth_ <= max_depth_) return true;
    error_ = "JSON nested deeper than " + std::to_string(max_depth_) + " levels";
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::string error_;
};

//! Reads JSON text from outside: a syntax error or nesting past the limit is a failure whose
//! text says which (without the library's "[json.exception...]" prefix).
template <class Json = nlohmann::ordered_json>
Result<Json> ParseJSON(std::string_view text, std::size_t max_depth = kMaxJSONDepth);

extern template Result<nlohmann::ordered_json> ParseJSON(std::string_view, std::size_t);
extern template Result<nlohmann::json> ParseJSON(std::string_view, std::size_t);

//! Reads the key of a JSON object into out when it is present and not null, so that an absent key
//! keeps out's default. A value of another type, or a value that is not an object, throws the
//! library's type error, which the decoding callers turn into their error.
template <class Json, class T>
void ReadKey(const Json& j, std::string_view key, T& out) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "body is not an object", &j);
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(out);
}

}  // namespace velmora::core
