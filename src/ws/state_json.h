// State values to and from the JSON of the state API.
#pragma once

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "ws/state_value.h"

namespace velmora::ws {

//! The JSON of a value: null, text, integer (both integer kinds), number, flag, object (nested
//! maps and text maps), list of filter objects, grid object.
nlohmann::ordered_json ToJSON(const Value& value);

//! The value of JSON sent by the client: null, text, flag, any number as Kind::Number, an
//! object as a nested map of such values (at most kMaxDepth deep). Lists and deeper objects
//! are refused with "unsupported state value".
Result<Value> FromJSON(const nlohmann::ordered_json& j);
//! The same for plain json.
Result<Value> FromJSON(const nlohmann::json& j);

}  // namespace velmora::ws
