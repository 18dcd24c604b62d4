// Fetching a URL over HTTP(S) into memory.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::sys {

//! GETs the URL (http or https, redirects followed) and returns the whole body, whatever the
//! status code. A transport failure is returned as `Get "<address>": <reason>`, where the address
//! keeps only scheme, host and port: paths of the Bot API carry the bot token.
Result<std::string> Download(std::string_view url);

//! The URL reduced to scheme, host and port, with "/<redacted>" standing for any path, query or
//! credentials, so that it can go into a log.
std::string RedactURL(std::string_view url);

}  // namespace velmora::sys
