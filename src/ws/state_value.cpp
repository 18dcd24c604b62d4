// Typed state values: deep copies of nested maps, equality and kind names.
#include "ws/state_value.h"

namespace velmora::ws {
namespace detail {

// Gives Value its copying, equality and kind names. Map contains Value, so the variant cannot hold
// a Map directly; MapBox holds it through a pointer instead, and its bodies sit here, where Value
// is complete. Copying a box copies its Map, which copies the nested boxes in turn, and equality
// recurses the same way.
MapBox::MapBox() : map_(std::make_unique<ws::Map>()) {}
MapBox::MapBox(ws::Map&& map) : map_(std::make_unique<ws::Map>(std::move(map))) {}
MapBox::MapBox(const MapBox& other) : map_(std::make_unique<ws::Map>(*other.map_)) {}
// A moved-from box gets a fresh empty map so that it stays usable.
MapBox::MapBox(MapBox&& other) noexcept : map_(std::exchange(other.map_, nullptr)) {
  if (!map_) map_ = std::make_unique<ws::Map>();
}
MapBox& MapBox::operator=(const MapBox& other) {
  // The clone is finished before the old map is released, so a copy that throws leaves this box
  // unchanged.
  if (this != &other) map_ = std::make_unique<ws::Map>(*other.map_);
  return *this;
}
MapBox& MapBox::operator=(MapBox&& other) noexcept {
  // Swapping keeps both pointers non-null without an allocation; the source holds the old map
  // until it is destroyed or reassigned.
  if (this != &other) std::swap(map_, other.map_);
  return *this;
}
MapBox::~MapBox() = default;
ws::Map& MapBox::Get() { return *map_; }
const ws::Map& MapBox::Get() const { return *map_; }

}  // namespace detail

bool operator==(const Value& a, const Value& b) {
  // Differing kinds end here, so Int 5 and Int64 5 are unequal, and the Get calls below cannot
  // return nullptr.
  if (a.v_.index() != b.v_.index()) return false;
  switch (a.GetKind()) {
    case Kind::Null:
      return true;
    case Kind::Text:
      return *a.Get<Kind::Text>() == *b.Get<Kind::Text>();
    case Kind::Int:
      return *a.Get<Kind::Int>() == *b.Get<Kind::Int>();
    case Kind::Int64:
      return *a.Get<Kind::Int64>() == *b.Get<Kind::Int64>();
    case Kind::Number:
      // Plain double comparison: NaN differs even from itself, so States::Store treats storing NaN
      // again as a change.
      return *a.Get<Kind::Number>() == *b.Get<Kind::Number>();
    case Kind::Bool:
      return *a.Get<Kind::Bool>() == *b.Get<Kind::Bool>();
    case Kind::Map:
      return *a.Get<Kind::Map>() == *b.Get<Kind::Map>();
    case Kind::TextMap:
      return *a.Get<Kind::TextMap>() == *b.Get<Kind::TextMap>();
    case Kind::Filters:
      return *a.Get<Kind::Filters>() == *b.Get<Kind::Filters>();
    case Kind::Grid:
      return *a.Get<Kind::Grid>() == *b.Get<Kind::Grid>();
  }
  return false;
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Text:
      return "text";
    case Kind::Int:
      return "int";
    case Kind::Int64:
      return "int64";
    case Kind::Number:
      return "number";
    case Kind::Bool:
      return "bool";
    case Kind::Map:
      return "map";
    case Kind::TextMap:
      return "textmap";
    case Kind::Filters:
      return "filters";
    case Kind::Grid:
      return "grid";
  }
  return "unknown";
}

}  // namespace velmora::ws
