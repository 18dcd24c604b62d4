// Reading the values of a save request, and the rule every new password follows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/format.h"
#include "core/install.h"

namespace velmora::admin {

//! A value of a save request as text: a text as it is, null as "", anything else as its JSON.
inline std::string TextOf(const nlohmann::ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

//! The fewest characters a password has, as the installation asks.
inline constexpr std::size_t kMinPassword = 6;
//! True when the password, trimmed, has at least kMinPassword characters (not bytes).
inline bool PasswordLongEnough(std::string_view password) {
  return core::CountRunes(core::TrimSpace(password)) >= kMinPassword;
}

}  // namespace velmora::admin
