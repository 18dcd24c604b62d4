// State files: the typed tree as CBOR, and its strict, depth-limited decoder.
#include "ws/state_codec.h"

#include <cstdint>
#include <exception>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace velmora::ws {
namespace {

using json = nlohmann::json;

// The format number written first; a file with another one is refused.
constexpr std::uint64_t kFormat = 1;
// CBOR nesting the decoder accepts: two levels per map (the [kind, payload] pair and the map
// itself), the root pair, and the deepest payload (grid: record, list, item, columns).
constexpr std::size_t kMaxCborDepth = 2 * kMaxDepth + 8;

json Strings(const std::vector<std::string>& list) {
  json out = json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

json EncodeNode(const Map& map);

// Each Get is dereferenced untested because the case has already established the kind; for a value
// of another kind it returns null, which MapDepth relies on. The payload starts as JSON null, so
// Kind::Null has nothing to assign.
json EncodeValue(const Value& value) {
  json payload;
  switch (value.GetKind()) {
    case Kind::Null:
      break;
    case Kind::Text:
      payload = *value.Get<Kind::Text>();
      break;
    case Kind::Int:
      payload = *value.Get<Kind::Int>();
      break;
    case Kind::Int64:
      payload = *value.Get<Kind::Int64>();
      break;
    case Kind::Number:
      payload = *value.Get<Kind::Number>();
      break;
    case Kind::Bool:
      payload = *value.Get<Kind::Bool>();
      break;
    case Kind::Map:
      payload = EncodeNode(*value.Get<Kind::Map>());
      break;
    case Kind::TextMap:
      // Assigning the object first keeps an empty TextMap a map; left null, it would fail the
      // is_object test in DecodeValue.
      payload = json::object();
      for (const auto& [k, v] : *value.Get<Kind::TextMap>()) payload[k] = v;
      break;
    case Kind::Filters:
      payload = json::array();
      for (const auto& f : *value.Get<Kind::Filters>())
        payload.push_back(json::array({f.Column, f.Not, f.Type, f.Value, f.Raw, f.Prev}));
      break;
    case Kind::Grid: {
      const auto& g = *value.Get<Kind::Grid>();
      json list = json::array();
      for (const auto& item : g.List)
        list.push_back(json::array({item.ID, item.Title, Strings(item.Columns)}));
      payload = json::array({g.Table, Strings(g.Fix), std::move(list)});
      break;
    }
  }
  // The kind is stored as its enumerator's number, so renumbering Kind would change the meaning of
  // files already written.
  return json::array({static_cast<std::uint64_t>(value.GetKind()), std::move(payload)});
}

json EncodeNode(const Map& map) {
  json out = json::object();
  for (const auto& [name, value] : map) out[name] = EncodeValue(value);
  return out;
}

// Every decoding failure: a text naming what is wrong.
struct Bad {
  // The struct does not derive from std::exception, so DecodeStates needs a separate catch clause
  // for it.
  std::string what;
};

std::vector<std::string> DecodeStrings(const json& j, std::string_view what) {
  if (!j.is_array()) throw Bad{std::string(what) + " is not a list"};
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& s : j) {
    if (!s.is_string()) throw Bad{std::string(what) + " holds a value that is not a text"};
    out.push_back(s.get<std::string>());
  }
  return out;
}

std::int64_t DecodeInt(const json& j, std::string_view what) {
  // CBOR keeps negative integers apart from the rest, so a stored 5 is parsed as unsigned and -5
  // as signed. The unsigned test must come first: is_number_integer accepts both, and 2^63 would
  // then turn negative instead of being refused.
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw Bad{std::string(what) + " is out of range"};
    return static_cast<std::int64_t>(u);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  throw Bad{std::string(what) + " is not an integer"};
}

// Callers index fixed positions right after this check. The const operator[] of a JSON array does
// not check bounds, so the exact size has to be established first.
const json& Element(const json& j, std::size_t size, std::string_view what) {
  if (!j.is_array() || j.size() != size)
    throw Bad{std::string(what) + " is not a list of " + std::to_string(size)};
  return j;
}

Map DecodeNode(const json& j, std::size_t level);

Value DecodeValue(const json& pair, std::size_t level) {
  Element(pair, 2, "value");
  // The range is tested on the full 64-bit number, before the cast could turn a large one into a
  // valid kind.
  if (!pair[0].is_number_unsigned() || pair[0].get<std::uint64_t>() > kLastKind)
    throw Bad{"unknown value kind"};
  auto kind = static_cast<Kind>(pair[0].get<std::uint64_t>());
  const json& p = pair[1];
  auto want = [&](bool ok) {
    if (!ok) throw Bad{"bad payload of kind " + std::string(KindName(kind))};
  };
  switch (kind) {
    case Kind::Null:
      want(p.is_null());
      return Value();
    case Kind::Text:
      want(p.is_string());
      return Value(p.get<std::string>());
    case Kind::Int:
      return Value::Int(DecodeInt(p, "int"));
    case Kind::Int64:
      return Value::Int64(DecodeInt(p, "int64"));
    case Kind::Number:
      // Doubles are written as CBOR floats even when whole, so 2.0 comes back as a float and an
      // integer here is a wrong payload.
      want(p.is_number_float());
      return Value(p.get<double>());
    case Kind::Bool:
      want(p.is_boolean());
      return Value(p.get<bool>());
    case Kind::Map:
      // The root node has level 0. A map found at level 31 is decoded at level 32, the deepest
      // allowed; one found at level 32 would need 33 and is refused before the recursion.
      if (level + 1 > kMaxDepth) throw Bad{"maps nested too deep"};
      return Value(DecodeNode(p, level + 1));
    case Kind::TextMap: {
      want(p.is_object());
      TextMap out;
      for (const auto& [k, v] : p.items()) {
        want(v.is_string());
        out.emplace(k, v.get<std::string>());
      }
      return Value(std::move(out));
    }
    case Kind::Filters: {
      want(p.is_array());
      Filters out;
      out.reserve(p.size());
      for (const auto& f : p) {
        Element(f, 6, "filter");
        // Position 2 is missing here because DecodeInt checks it below and reports it under its
        // own name.
        want(f[0].is_string() && f[1].is_boolean() && f[3].is_string() && f[4].is_string() &&
             f[5].is_string());
        db::FilterInfo info;
        info.Column = f[0].get<std::string>();
        info.Not = f[1].get<bool>();
        info.Type = DecodeInt(f[2], "filter compare");
        info.Value = f[3].get<std::string>();
        info.Raw = f[4].get<std::string>();
        info.Prev = f[5].get<std::string>();
        out.push_back(std::move(info));
      }
      return Value(std::move(out));
    }
    case Kind::Grid: {
      Element(p, 3, "grid");
      want(p[0].is_string() && p[2].is_array());
      db::Grid grid;
      grid.Table = p[0].get<std::string>();
      grid.Fix = DecodeStrings(p[1], "grid fix");
      for (const auto& item : p[2]) {
        Element(item, 3, "grid item");
        want(item[1].is_string());
        grid.List.push_back(db::GridItem{.ID = DecodeInt(item[0], "grid item id"),
                                         .Title = item[1].get<std::string>(),
                                         .Columns = DecodeStrings(item[2], "grid columns")});
      }
      return Value(std::move(grid));
    }
  }
  // Reached when a number up to kLastKind matches no case above.
  throw Bad{"unknown value kind"};
}

Map DecodeNode(const json& j, std::size_t level) {
  if (!j.is_object()) throw Bad{"node is not a map"};
  Map out;
  // The level is passed on unchanged: DecodeValue raises it only when a value is itself a map.
  for (const auto& [name, value] : j.items()) out.emplace(name, DecodeValue(value, level));
  return out;
}

}  // namespace

std::size_t MapDepth(const Value& value) {
  const Map* map = value.Get<Kind::Map>();
  if (!map) return 0;
  std::size_t deepest = 0;
  for (const auto& [name, v] : *map) deepest = std::max(deepest, MapDepth(v));
  // An empty map counts as 1. For {a: 5, b: {c: 6}} the inner map gives 1 and the outer one 2.
  return deepest + 1;
}

std::string EncodeStates(const Map& tree) {
  json root = json::array({kFormat, EncodeNode(tree)});
  std::vector<std::uint8_t> bytes = json::to_cbor(root);
  return std::string(bytes.begin(), bytes.end());
}

Result<Map> DecodeStates(std::string_view bytes) {
  json root;
  // The nesting limit works during parsing, before DecodeNode recurses over the result. With
  // kMaxDepth at 32 it comes to 2 * 32 + 8 = 72 CBOR levels.
  core::DepthLimitedSax<json> sax(root, kMaxCborDepth);
  try {
    // The last argument makes parsing strict, so bytes left over after the root value are an error
    // too.
    if (!json::sax_parse(bytes.begin(), bytes.end(), &sax, json::input_format_t::cbor, true))
      return Fail(sax.Error().empty() ? "bad state encoding" : sax.Error());
    // The size is checked before the format number, so an array of another length is reported as a
    // malformed list, not as an unknown format.
    Element(root, 2, "state file");
    if (!root[0].is_number_unsigned() || root[0].get<std::uint64_t>() != kFormat)
      return Fail("unknown state file format");
    return DecodeNode(root[1], 0);
  } catch (const Bad& bad) {
    return Fail(bad.what);
  } catch (const std::exception& e) {
    // Exceptions of the JSON and standard libraries also become an error result here.
    return Fail(e.what());
  }
}

}  // namespace velmora::ws
