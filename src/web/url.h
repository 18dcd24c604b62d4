// Percent-decoding of URL paths and query components (through libcurl).
#pragma once

#include <string>
#include <string_view>

namespace velmora::web {

//! Decodes a query component: "+" is a space, "%XX" a byte.
std::string Unescape(std::string_view text);
//! Decodes a path: "%XX" is a byte, "+" stays.
std::string PathUnescape(std::string_view text);

}  // namespace velmora::web
