// Parsing of multipart/form-data request bodies (RFC 7578) held whole in memory
// or mapped from a file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velmora::web {

//! Bounds that keep a hostile body from costing more than its own size.
struct MultipartLimits {
  //! Most parts one body may hold; one more is an error.
  std::size_t max_parts = 1000;
  //! Most bytes of one part's header block, its closing empty line included.
  std::size_t max_part_header = 16 * 1024;
  //! Called as the search for delimiters goes on, with the offset before which the body will
  //! not be scanned again, so that a body mapped from a file can give that memory back.
  std::function<void(std::size_t)> scanned;
};

//! One part of a form, its data a view into the parsed body.
struct MultipartPart {
  //! The form name (the name parameter of Content-Disposition).
  std::string name;
  //! The file name, reduced to its last path component without control characters; unset for
  //! a plain field, and empty for a file input on which no file was chosen.
  std::optional<std::string> filename;
  //! The part's Content-Type value, or "text/plain" for fields and "application/octet-stream"
  //! for files when the part has none.
  std::string content_type;
  //! The part's bytes, pointing into the body given to ParseMultipart.
  std::string_view data;

  //! True for a part that carries a chosen file (a non-empty file name).
  bool IsFile() const { return filename.has_value() && !filename->empty(); }
};

//! A parsed form: its parts in body order.
struct MultipartForm {
  //! Every part, in the order of the body.
  std::vector<MultipartPart> parts;

  //! The first part of that name that came from a field rather than a file input, or nullptr.
  const MultipartPart* Field(std::string_view name) const;
  //! Every part that carries a chosen file, in body order.
  std::vector<const MultipartPart*> Files() const;
};

//! The boundary parameter of a multipart/form-data Content-Type value.
Result<std::string> MultipartBoundary(std::string_view content_type);

//! Parses a whole multipart/form-data body; the parts' data views point into body, which must
//! outlive the result.
Result<MultipartForm> ParseMultipart(std::string_view body, std::string_view boundary,
                                     const MultipartLimits& limits = {});

struct Request;
//! Parses the request's body, in memory or spooled to a file; a spooled body is scanned without
//! keeping it in memory, and the parts' data views stay valid while the request lives.
Result<MultipartForm> ParseMultipart(const Request& req, std::string_view boundary);

}  // namespace velmora::web
