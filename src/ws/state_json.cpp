// State values to and from the JSON of the state API.
#include "ws/state_json.h"

#include "ws/state_codec.h"

namespace velmora::ws {
namespace {

// Translates between Value and nlohmann JSON by recursion in both directions. ToJSON switches on
// the held kind, while the two FromJSON overloads start the shared Convert template at level 0.
// The round trip is not symmetric: both integer kinds come back as Kind::Number, a text map comes
// back as a plain Map, and the array written for filters is refused on input. One unsupported item
// inside an object fails the whole conversion.
template <class Json>
Result<Value> Convert(const Json& j, std::size_t level) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return Value();
    case nlohmann::json::value_t::string:
      return Value(j.template get<std::string>());
    case nlohmann::json::value_t::boolean:
      return Value(j.template get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return Value(j.template get<double>());
    case nlohmann::json::value_t::object: {
      // level counts the enclosing objects, so the outermost object (level 0) has depth 1 and one
      // at level kMaxDepth is refused, even when empty. The break leads to the Fail below.
      if (level + 1 > kMaxDepth) break;
      Map map;
      for (const auto& [key, item] : j.items()) {
        auto v = Convert(item, level + 1);
        if (!v) return v;
        map.insert_or_assign(key, std::move(*v));
      }
      return Value(std::move(map));
    }
    default:
      break;
  }
  return Fail("unsupported state value");
}

}  // namespace

nlohmann::ordered_json ToJSON(const Value& value) {
  using ojson = nlohmann::ordered_json;
  switch (value.GetKind()) {
    case Kind::Null:
      return nullptr;
    case Kind::Text:
      return *value.Get<Kind::Text>();
    case Kind::Int:
      return *value.Get<Kind::Int>();
    case Kind::Int64:
      return *value.Get<Kind::Int64>();
    case Kind::Number:
      return *value.Get<Kind::Number>();
    case Kind::Bool:
      return *value.Get<Kind::Bool>();
    case Kind::Map: {
      ojson out = ojson::object();
      // Map iterates in key order and ordered_json keeps insertion order, so the output is sorted
      // by key.
      for (const auto& [k, v] : *value.Get<Kind::Map>()) out[k] = ToJSON(v);
      return out;
    }
    case Kind::TextMap: {
      ojson out = ojson::object();
      for (const auto& [k, v] : *value.Get<Kind::TextMap>()) out[k] = v;
      return out;
    }
    case Kind::Filters: {
      ojson out = ojson::array();
      for (const auto& f : *value.Get<Kind::Filters>()) out.push_back(f);
      return out;
    }
    case Kind::Grid:
      return ojson(*value.Get<Kind::Grid>());
  }
  return nullptr;
}

Result<Value> FromJSON(const nlohmann::ordered_json& j) { return Convert(j, 0); }
Result<Value> FromJSON(const nlohmann::json& j) { return Convert(j, 0); }

}  // namespace velmora::ws
