// Fuzz target for the multipart/form-data parser: the first input line is the Content-Type
// value (or the bare boundary), the rest is the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/multipart.h"

namespace {

using velmora::web::MultipartForm;
using velmora::web::MultipartLimits;
using velmora::web::MultipartPart;

// Stops the run with abort(), which libFuzzer reports as a crash and saves the input for; the text
// names the rule that failed.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "multipart invariant broken: %s\n", what);
    std::abort();
  }
}

// The addresses are compared as integers because ordering pointers into unrelated buffers has no
// defined result. The end is inclusive: with a 10-byte body, an empty view at offset 10 still
// counts as inside.
bool Inside(std::string_view inner, std::string_view outer) {
  const auto begin = reinterpret_cast<std::uintptr_t>(outer.data());
  const auto first = reinterpret_cast<std::uintptr_t>(inner.data());
  return first >= begin && first + inner.size() <= begin + outer.size();
}

// Puts a backslash before quotes and backslashes, so a"b becomes "a\"b". Every other byte goes
// through as it is, and the parser has to undo exactly this for the rebuilt form to match.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The body a well-behaved client would send for the same form.
std::string Rebuild(const MultipartForm& form, std::string_view boundary) {
  const std::string dash = "--" + std::string(boundary);
  std::string out;
  for (const MultipartPart& part : form.parts) {
    out += dash + "\r\nContent-Disposition: form-data; name=" + Quote(part.name);
    // An empty file name is still written, since a part with filename="" is not the same as a part
    // without one.
    if (part.filename) out += "; filename=" + Quote(*part.filename);
    out += "\r\nContent-Type: " + part.content_type + "\r\n\r\n";
    out += part.data;
    out += "\r\n";
  }
  return out + dash + "--\r\n";
}

// Takes only a form that was just parsed from this same body, because the data views are checked
// by their addresses in it.
void CheckForm(const MultipartForm& form, std::string_view body, const MultipartLimits& limits) {
  Check(form.parts.size() <= limits.max_parts, "more parts than the limit");
  const char* previous_end = body.data();
  std::size_t files = 0;
  for (const MultipartPart& part : form.parts) {
    Check(Inside(part.data, body), "data view outside the body");
    // Each view must start at or after the end of the one before, which proves both the order and
    // that no two parts share bytes.
    Check(part.data.data() >= previous_end, "data views out of order or overlapping");
    previous_end = part.data.data() + part.data.size();
    Check(!part.content_type.empty(), "empty content type");
    if (part.filename) {
      for (const char c : *part.filename) {
        const auto byte = static_cast<unsigned char>(c);
        Check(byte >= 0x20 && byte != 0x7F && c != '/' && c != '\\', "unclean file name");
      }
    }
    if (part.IsFile()) ++files;
    const MultipartPart* field = form.Field(part.name);
    // With a repeated name the look-up may give an earlier part than this one, but not a later
    // one.
    if (!part.filename) Check(field != nullptr && field <= &part, "field not found by name");
    if (field != nullptr) Check(field->name == part.name && !field->filename, "wrong field");
  }
  const auto listed = form.Files();
  Check(listed.size() == files, "Files() count");
  for (std::size_t i = 0; i < listed.size(); ++i) {
    Check(listed[i]->IsFile(), "Files() gave a non-file");
    // Strictly rising addresses rule out a repeated entry, so an equal count cannot hide a missing
    // file behind a double.
    if (i > 0) Check(listed[i - 1] < listed[i], "Files() out of order");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = input.find('\n');
  if (nl == std::string_view::npos) {
    (void)velmora::web::MultipartBoundary(input);
    return 0;
  }
  const std::string_view line = input.substr(0, nl);
  const std::string_view body = input.substr(nl + 1);
  const auto from_header = velmora::web::MultipartBoundary(line);
  // A line that is no usable Content-Type value becomes the boundary as it stands, including a
  // "\r" before the newline, so malformed boundaries reach the parser too.
  const std::string boundary = from_header ? *from_header : std::string(line);

  const MultipartLimits limits{.max_parts = 16, .max_part_header = 1024};
  const auto form = velmora::web::ParseMultipart(body, boundary, limits);
  if (!form) {
    Check(!form.error().Message().empty(), "error without a text");
    // This compares the exact message text: if the parser's wording changes, the check passes
    // without testing anything, so change both together.
    Check(!from_header || form.error().Message() != "multipart: invalid boundary",
          "a boundary from the header refused");
    return 0;
  }
  CheckForm(*form, body, limits);

  // Parsing what a clean client sends for the same form gives the same form back.
  const std::string rebuilt = Rebuild(*form, boundary);
  // The limits come from the rebuilt form, not from the first parse: escaping and the Content-Type
  // line written for each part can make a header longer than 1024 bytes.
  const auto again = velmora::web::ParseMultipart(
      rebuilt, boundary, {.max_parts = form->parts.size(), .max_part_header = rebuilt.size()});
  Check(again.has_value(), "rebuilt body refused");
  // The counts must agree before the loop, which indexes both lists with the same i.
  Check(again->parts.size() == form->parts.size(), "rebuilt part count");
  for (std::size_t i = 0; i < form->parts.size(); ++i) {
    const MultipartPart& a = form->parts[i];
    const MultipartPart& b = again->parts[i];
    // The data views point into two different buffers, so bytes are compared, not addresses; both
    // buffers must live until here.
    Check(a.name == b.name && a.filename == b.filename && a.content_type == b.content_type &&
              a.data == b.data,
          "rebuilt part differs");
  }
  return 0;
}
