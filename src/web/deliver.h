// Delivery of attached files to the browser: as a download, opened in the browser, or as the
// thumbnail of a reduced picture.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "web/web.h"

namespace velmora::web {

//! The access hash of a file for public pages: 32 lower-case hexadecimal digits, keyed with the
//! server's secrets so that it cannot be made up from the workspace, owner row and file name.
std::string FileHash(const Web& w, std::string_view owner_id, std::string_view name);

//! Sends the file as an attachment under its stored name. With an empty hash the request's user
//! needs the right to read the owner's table; otherwise the hash must be the file's FileHash.
//! Failures are answered as the JSON error reply.
Status Download(Web& w, std::string_view id, std::string_view hash);
//! Sends the file for the browser to show when its type is safe to show, else as an attachment.
Status OpenFile(Web& w, std::string_view id, std::string_view hash);
//! Sends the thumbnail stored after the file (empty when it has none).
Status Preview(Web& w, std::string_view id, std::string_view hash);

//! The media type of a Content-Type value ("type/subtype", lower case, parameters left out), or
//! empty when the value is not a well-formed media type.
std::string MediaType(std::string_view content_type);
//! True for the media types the browser may show as they are (pictures other than SVG, PDF,
//! plain text, audio, video); every other file is delivered as an attachment.
bool ShownInline(std::string_view media_type);

//! The Content-Disposition value of an attachment: a plain fallback name and the UTF-8 name.
std::string AttachmentDisposition(std::string_view name);

}  // namespace velmora::web
