// Reading the values of a save request.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmora::admin {

//! A value of a save request as text: a text as it is, null as "", anything else as its JSON.
inline std::string TextOf(const nlohmann::ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

}  // namespace velmora::admin
