// What the routes of the generic data API share and other modules do not need.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/gui.h"
#include "web/web.h"

namespace velmora::ws {
class States;
}

namespace velmora::api {

//! A number stored in the user's state (either integer kind or a number), or nothing.
std::optional<std::int64_t> StateInt(ws::States& states, std::string_view key);

//! The user's column sets of a table (else the built-in ones) and the active set among them.
struct ActiveGridResult {
  std::optional<db::GridItem> active;
  std::optional<db::Grid> grid;
};
//! The active column set: the saved "grid" id (default the first set's), none when no set has it.
ActiveGridResult ActiveGrid(const web::Web& w, std::string_view table);

namespace detail {

//! The raw JSON of the key, null when absent.
inline nlohmann::ordered_json Raw(const nlohmann::ordered_json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nlohmann::ordered_json() : *it;
}

}  // namespace detail

}  // namespace velmora::api
