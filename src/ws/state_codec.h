// The file encoding of a user's state tree: CBOR in which every value carries its kind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "ws/state_value.h"

namespace velmora::ws {

//! The extension of state files; it names their encoding.
inline constexpr std::string_view kStateExt = ".cbor";

//! The deepest nesting of maps below the root of a state tree. Deeper trees are neither stored
//! nor read, so that no file we write can fail to load and no input can exhaust the stack.
inline constexpr std::size_t kMaxDepth = 32;

//! The number of map levels a value brings: 0 for a value that is not a map, 1 for a map of
//! plain values, and so on.
std::size_t MapDepth(const Value& value);

//! Encodes the tree: the CBOR array [1, node], where a node is a CBOR map from name to the
//! array [kind number, payload]. The tree must not be deeper than kMaxDepth.
std::string EncodeStates(const Map& tree);

//! Decodes what EncodeStates wrote. Any other input (damaged, truncated, unknown kind, wrong
//! payload type, too deep) gives an error, never a crash.
Result<Map> DecodeStates(std::string_view bytes);

}  // namespace velmora::ws
