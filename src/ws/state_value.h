// The typed values of a user's state tree: texts, numbers, flags, maps, filters and grids.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "db/filter.h"
#include "db/gui.h"

namespace velmora::ws {

class Value;

//! A node of the state tree: names to values.
using Map = std::map<std::string, Value, std::less<>>;
//! A map from text to text.
using TextMap = std::map<std::string, std::string, std::less<>>;
//! A list of listing filters.
using Filters = std::vector<db::FilterInfo>;

//! The kind of a stored value. The numbers are written into the state files: never renumber.
enum class Kind : std::uint8_t {
  Null = 0,     //!< nothing
  Text = 1,     //!< std::string
  Int = 2,      //!< the platform integer (std::int64_t)
  Int64 = 3,    //!< the 64-bit integer, a kind of its own (std::int64_t)
  Number = 4,   //!< a floating-point number (double)
  Bool = 5,     //!< a flag
  Map = 6,      //!< a nested node (Map)
  TextMap = 7,  //!< a map from text to text (TextMap)
  Filters = 8,  //!< a list of filter records (Filters)
  Grid = 9,     //!< a grid record (db::Grid)
};

//! The largest Kind number.
inline constexpr std::uint8_t kLastKind = static_cast<std::uint8_t>(Kind::Grid);

namespace detail {
// Owns a nested map and copies it deeply, so that values behave as plain values.
class MapBox {
 public:
  MapBox();
  explicit MapBox(ws::Map&& map);
  MapBox(const MapBox& other);
  MapBox(MapBox&& other) noexcept;
  MapBox& operator=(const MapBox& other);
  MapBox& operator=(MapBox&& other) noexcept;
  ~MapBox();
  ws::Map& Get();
  const ws::Map& Get() const;

 private:
  std::unique_ptr<ws::Map> map_;  // never null
};

template <Kind K>
struct KindTraits;
template <>
struct KindTraits<Kind::Null> {
  using Type = std::monostate;
};
template <>
struct KindTraits<Kind::Text> {
  using Type = std::string;
};
template <>
struct KindTraits<Kind::Int> {
  using Type = std::int64_t;
};
template <>
struct KindTraits<Kind::Int64> {
  using Type = std::int64_t;
};
template <>
struct KindTraits<Kind::Number> {
  using Type = double;
};
template <>
struct KindTraits<Kind::Bool> {
  using Type = bool;
};
template <>
struct KindTraits<Kind::Map> {
  using Type = ws::Map;
};
template <>
struct KindTraits<Kind::TextMap> {
  using Type = ws::TextMap;
};
template <>
struct KindTraits<Kind::Filters> {
  using Type = ws::Filters;
};
template <>
struct KindTraits<Kind::Grid> {
  using Type = db::Grid;
};
}  // namespace detail

//! The C++ type that holds a value of the kind.
template <Kind K>
using KindType = typename detail::KindTraits<K>::Type;

//! One typed value. Int and Int64 hold the same C++ type but are different kinds: a value
//! stored as one is not returned when the other is asked for. Integers therefore have no
//! implicit constructor; use Value::Int or Value::Int64.
class Value {
 public:
  //! Null.
  Value() = default;
  //! A text.
  Value(std::string text) : v_(std::in_place_index<1>, std::move(text)) {}
  //! A text.
  Value(std::string_view text) : Value(std::string(text)) {}
  //! A text.
  Value(const char* text) : Value(std::string(text)) {}
  //! A number.
  Value(double number) : v_(std::in_place_index<4>, number) {}
  //! A flag.
  Value(bool flag) : v_(std::in_place_index<5>, flag) {}
  //! A nested node.
  Value(ws::Map map) : v_(std::in_place_index<6>, std::move(map)) {}
  //! A map from text to text.
  Value(ws::TextMap map) : v_(std::in_place_index<7>, std::move(map)) {}
  //! A list of filters.
  Value(ws::Filters filters) : v_(std::in_place_index<8>, std::move(filters)) {}
  //! A grid record.
  Value(db::Grid grid) : v_(std::in_place_index<9>, std::move(grid)) {}
  //! Integers must say their kind (Value::Int or Value::Int64).
  template <std::integral T>
  requires(!std::same_as<T, bool>) Value(T)
  = delete;

  //! A platform integer.
  static Value Int(std::int64_t n) { return Of<Kind::Int>(n); }
  //! A 64-bit integer.
  static Value Int64(std::int64_t n) { return Of<Kind::Int64>(n); }
  //! A value of the kind.
  template <Kind K>
  static Value Of(KindType<K> v) {
    Value out;
    out.v_.template emplace<static_cast<std::size_t>(K)>(std::move(v));
    return out;
  }

  //! The kind held.
  Kind GetKind() const { return static_cast<Kind>(v_.index()); }
  //! True for the null value.
  bool IsNull() const { return v_.index() == 0; }

  //! The held value when it is of the kind, else nullptr.
  template <Kind K>
  const KindType<K>* Get() const {
    constexpr auto index = static_cast<std::size_t>(K);
    if (v_.index() != index) return nullptr;
    if constexpr (K == Kind::Map) {
      return &std::get<index>(v_).Get();
    } else {
      return &std::get<index>(v_);
    }
  }
  //! The same, for changing it in place.
  template <Kind K>
  KindType<K>* Get() {
    return const_cast<KindType<K>*>(std::as_const(*this).template Get<K>());
  }

  //! Equal when the kinds and the values are (deeply) equal.
  friend bool operator==(const Value& a, const Value& b);

 private:
  // The alternative index is the Kind number.
  std::variant<std::monostate, std::string, std::int64_t, std::int64_t, double, bool,
               detail::MapBox, ws::TextMap, ws::Filters, db::Grid>
      v_;
};

//! The name of a kind ("text", "int", "int64", ...), for messages and tests.
std::string_view KindName(Kind kind);

}  // namespace velmora::ws
