// The file responder: content types, byte ranges and gzip-precompressed bodies.
#pragma once

#include <string>
#include <string_view>

#include "web/http.h"

namespace velmora::web {

//! The content type of a file name by its extension.
std::string_view ContentTypeOf(std::string_view name);

//! Gzip of the data at the best compression; empty when it fails.
std::string Gzip(std::string_view data);

//! One file to send: the bytes (which outlive the response when owned is false) and, when it is
//! worth it, their gzip form.
struct Content {
  std::string_view name;
  std::string_view data;
  std::string_view gzip;
  bool owned = false;
};

//! Sends the content as the platform's file responder does: content type, "Accept-Ranges",
//! one byte range (206, or 416 when it cannot be satisfied), gzip when the client accepts it.
void ServeContent(const Request& req, Response& res, const Content& content);

}  // namespace velmora::web
