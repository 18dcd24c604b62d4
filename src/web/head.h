// The head of a reply as the listeners send it: status line, header fields, length and
// connection fields, written into a buffer the connection keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/http.h"

namespace velmora::web {

//! True for the statuses whose replies never carry a body (1xx, 204, 304).
bool StatusWithoutBody(int status);

//! Replaces out with the head of a reply: the status line of the version (10 or 11), the fields
//! in their order, "Content-Length" when a length is given, and "Connection" as keep_alive and
//! the version need. Fields the connection decides (Content-Length, Transfer-Encoding,
//! Connection) and fields whose name is not a token are left out; a control character in a
//! value (CR, LF, NUL, ...; a tab stays) becomes a space, so no value can end its line or add
//! a field.
void WriteHead(std::string& out, int status, int version, const HeaderList& headers,
               std::optional<std::uint64_t> content_length, bool keep_alive);

}  // namespace velmora::web
