// Parsing of multipart/form-data bodies: delimiter lines, part headers, Content-Disposition.
#include "web/multipart.h"

#include "web/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <utility>

namespace velmora::web {
namespace {

constexpr std::string_view kErrBadContentType = "multipart: malformed Content-Type";
constexpr std::string_view kErrNotFormData = "multipart: Content-Type is not multipart/form-data";
constexpr std::string_view kErrNoBoundary = "multipart: no boundary parameter";
constexpr std::string_view kErrBadBoundary = "multipart: invalid boundary";
constexpr std::string_view kErrNoOpening = "multipart: no opening boundary";
constexpr std::string_view kErrTruncated = "multipart: body ends before the closing boundary";
constexpr std::string_view kErrTooManyParts = "multipart: too many parts";
constexpr std::string_view kErrHeaderTooLarge = "multipart: part header too large";
constexpr std::string_view kErrBadHeader = "multipart: malformed part header";
constexpr std::string_view kErrBadDisposition = "multipart: malformed Content-Disposition";
constexpr std::string_view kErrNoName = "multipart: part without a form-data name";
constexpr std::string_view kErrBadFileName = "multipart: invalid file name";

constexpr std::size_t kMaxBoundary = 70;

std::unexpected<Error> Err(std::string_view text) { return Fail(std::string(text)); }

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsAt(std::string_view text, std::size_t pos, std::string_view prefix) {
  return pos <= text.size() && text.substr(pos).starts_with(prefix);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A header value split into its leading value and its parameters (names lower-cased, values
// unquoted), as in Content-Type and Content-Disposition.
struct HeaderValue {
  std::string_view value;
  std::vector<std::pair<std::string, std::string>> params;
};

// Inside a quoted string only \" and \\ are escapes: old browsers send Windows paths with bare
// backslashes ("C:\dir\a.txt"), which must survive.
std::optional<HeaderValue> ParseHeaderValue(std::string_view text) {
  HeaderValue out;
  std::size_t pos = text.find(';');
  out.value = Trim(text.substr(0, pos));
  pos = pos == std::string_view::npos ? text.size() : pos + 1;
  const auto skip_space = [&] {
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
  };
  while (true) {
    skip_space();
    if (pos == text.size()) break;
    if (text[pos] == ';') {
      ++pos;
      continue;
    }
    const std::size_t eq = text.find_first_of("=;", pos);
    if (eq == std::string_view::npos || text[eq] != '=') return std::nullopt;
    std::string name(Trim(text.substr(pos, eq - pos)));
    if (name.empty()) return std::nullopt;
    std::ranges::transform(name, name.begin(), Lower);
    pos = eq + 1;
    skip_space();
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
          closed = true;
          ++pos;
          break;
        }
        if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '"' || text[pos + 1] == '\\')) {
          value += text[pos + 1];
          pos += 2;
          continue;
        }
        value += c;
        ++pos;
      }
      if (!closed) return std::nullopt;
      skip_space();
      if (pos < text.size() && text[pos] != ';') return std::nullopt;
    } else {
      std::size_t end = text.find(';', pos);
      if (end == std::string_view::npos) end = text.size();
      value = Trim(text.substr(pos, end - pos));
      pos = end;
    }
    out.params.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// The first parameter of that (lower-case) name; later duplicates are ignored.
const std::string* Param(const HeaderValue& header, std::string_view name) {
  for (const auto& [key, value] : header.params) {
    if (key == name) return &value;
  }
  return nullptr;
}

bool ValidBoundary(std::string_view boundary) {
  constexpr std::string_view kExtra = "'()+_,-./:=? ";
  if (boundary.empty() || boundary.size() > kMaxBoundary || boundary.back() == ' ') return false;
  return std::ranges::all_of(boundary, [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An RFC 5987 ext-value (charset'language'percent-encoded) as UTF-8, or nullopt when it cannot
// be read.
std::optional<std::string> DecodeExtValue(std::string_view value) {
  const std::size_t q1 = value.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  const std::size_t q2 = value.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  const std::string_view charset = value.substr(0, q1);
  const std::string_view encoded = value.substr(q2 + 1);
  const bool latin1 = EqualsNoCase(charset, "iso-8859-1");
  if (!latin1 && !EqualsNoCase(charset, "utf-8")) return std::nullopt;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') continue;
    if (i + 2 >= encoded.size() || !IsHex(encoded[i + 1]) || !IsHex(encoded[i + 2])) {
      return std::nullopt;
    }
  }
  std::string decoded;
  // libcurl reads a length of 0 as "up to the NUL", so an empty value never reaches it.
  if (!encoded.empty()) {
    if (encoded.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    int length = 0;
    const std::unique_ptr<char, void (*)(void*)> raw(
        curl_easy_unescape(nullptr, encoded.data(), static_cast<int>(encoded.size()), &length),
        curl_free);
    if (!raw || length < 0) return std::nullopt;
    decoded.assign(raw.get(), static_cast<std::size_t>(length));
  }
  if (!latin1) return decoded;
  std::string utf8;
  for (const char c : decoded) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

// File names are shown and stored, never used as paths, but a sender's folders are no business
// of ours and control characters would break log lines and headers.
std::string CleanFileName(std::string_view raw) {
  const std::size_t slash = raw.find_last_of("/\\");
  if (slash != std::string_view::npos) raw.remove_prefix(slash + 1);
  std::string out;
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) out += c;
  }
  return out;
}

// The file name a part declares (filename* before filename): unset for a field, empty when a
// file input was sent without a file.
Result<std::optional<std::string>> FileName(const HeaderValue& disposition) {
  const std::string* plain = Param(disposition, "filename");
  const std::string* extended = Param(disposition, "filename*");
  std::optional<std::string> raw;
  if (extended != nullptr) raw = DecodeExtValue(*extended);
  if (!raw && plain != nullptr) raw = *plain;
  if (!raw) {
    if (extended != nullptr) return Err(kErrBadFileName);
    return std::optional<std::string>();
  }
  if (raw->empty()) return std::optional<std::string>(std::string());
  std::string name = CleanFileName(*raw);
  // A name that was sent but leaves nothing ("dir/", control bytes) must not pass for an
  // unchosen file and silently drop the bytes.
  if (name.empty()) return Err(kErrBadFileName);
  return std::optional<std::string>(std::move(name));
}

// The two header fields of a part that form-data gives meaning to; others are ignored.
struct PartHeaders {
  std::optional<std::string> disposition;
  std::optional<std::string> content_type;
};

// Reads the header block at pos up to and including its empty line; gives the position after it.
Result<std::size_t> ReadHeaders(std::string_view body, std::size_t pos, std::size_t limit,
                                PartHeaders& out) {
  const std::size_t window_end = body.size() - pos <= limit ? body.size() : pos + limit;
  const std::string_view window = body.substr(0, window_end);
  std::string* current = nullptr;  // the field that folded lines continue, when kept
  bool in_field = false;
  while (true) {
    const std::size_t nl = window.find('\n', pos);
    if (nl == std::string_view::npos) {
      return Err(window_end == body.size() ? kErrTruncated : kErrHeaderTooLarge);
    }
    std::string_view line = body.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    if (line.empty()) return pos;
    if (IsSpace(line.front())) {
      if (!in_field) return Err(kErrBadHeader);
      if (current != nullptr) {
        current->push_back(' ');
        current->append(Trim(line));
      }
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Err(kErrBadHeader);
    const std::string_view name = Trim(line.substr(0, colon));
    if (name.empty()) return Err(kErrBadHeader);
    const std::string_view value = Trim(line.substr(colon + 1));
    in_field = true;
    current = nullptr;
    std::optional<std::string>* slot = nullptr;
    if (EqualsNoCase(name, "Content-Disposition")) {
      slot = &out.disposition;
    } else if (EqualsNoCase(name, "Content-Type")) {
      slot = &out.content_type;
    }
    if (slot != nullptr && !slot->has_value()) {
      slot->emplace(value);
      current = &**slot;
    }
  }
}

Result<MultipartPart> MakePart(const PartHeaders& headers, std::string_view data) {
  if (!headers.disposition) return Err(kErrNoName);
  const auto disposition = ParseHeaderValue(*headers.disposition);
  if (!disposition) return Err(kErrBadDisposition);
  const std::string* name = Param(*disposition, "name");
  if (!EqualsNoCase(disposition->value, "form-data") || name == nullptr) return Err(kErrNoName);
  auto filename = FileName(*disposition);
  if (!filename) return std::unexpected(std::move(filename.error()));
  MultipartPart part;
  part.name = *name;
  part.filename = std::move(*filename);
  const std::string_view type = headers.content_type ? Trim(*headers.content_type) : "";
  if (!type.empty()) {
    part.content_type = type;
  } else {
    part.content_type = part.filename ? "application/octet-stream" : "text/plain";
  }
  part.data = data;
  return part;
}

// What follows "--boundary": "--" for the closing delimiter, then optional transport padding
// and a line end (the closing one may also end the body). Anything else makes the boundary
// text ordinary data.
struct Delimiter {
  std::size_t next;  // the first byte after the delimiter line
  bool close;
  bool crlf;  // the line ended with CR LF
};

std::optional<Delimiter> DelimiterAfter(std::string_view body, std::size_t pos) {
  bool close = false;
  if (StartsAt(body, pos, "--")) {
    close = true;
    pos += 2;
  }
  while (pos < body.size() && IsSpace(body[pos])) ++pos;
  if (StartsAt(body, pos, "\r\n")) return Delimiter{pos + 2, close, true};
  if (StartsAt(body, pos, "\n")) return Delimiter{pos + 1, close, false};
  if (close && pos == body.size()) return Delimiter{pos, close, true};
  return std::nullopt;
}

// The next data delimiter at or after from, or npos. The body is searched window by window, and
// every finished window is reported, so a large body is never all in memory at once.
template <class Searcher>
std::size_t FindDelimiter(std::string_view body, std::size_t from, const Searcher& searcher,
                          std::size_t needle, const MultipartLimits& limits) {
  constexpr std::size_t kWindow = 4 << 20;
  while (true) {
    const std::size_t end = body.size() - from <= kWindow + needle ? body.size() : from + kWindow;
    const auto last = body.begin() + static_cast<std::ptrdiff_t>(end);
    const auto found =
        std::search(body.begin() + static_cast<std::ptrdiff_t>(from), last, searcher);
    if (found != last) return static_cast<std::size_t>(found - body.begin());
    if (end == body.size()) return std::string_view::npos;
    // The windows overlap by the delimiter's length less one: no match is split between two.
    from = end - needle + 1;
    if (limits.scanned) limits.scanned(from);
  }
}

}  // namespace

const MultipartPart* MultipartForm::Field(std::string_view name) const {
  for (const MultipartPart& part : parts) {
    if (!part.filename && part.name == name) return &part;
  }
  return nullptr;
}

std::vector<const MultipartPart*> MultipartForm::Files() const {
  std::vector<const MultipartPart*> files;
  for (const MultipartPart& part : parts) {
    if (part.IsFile()) files.push_back(&part);
  }
  return files;
}

Result<std::string> MultipartBoundary(std::string_view content_type) {
  const auto header = ParseHeaderValue(content_type);
  if (!header) return Err(kErrBadContentType);
  if (!EqualsNoCase(header->value, "multipart/form-data")) return Err(kErrNotFormData);
  const std::string* boundary = Param(*header, "boundary");
  if (boundary == nullptr) return Err(kErrNoBoundary);
  if (!ValidBoundary(*boundary)) return Err(kErrBadBoundary);
  return *boundary;
}

Result<MultipartForm> ParseMultipart(std::string_view body, std::string_view boundary,
                                     const MultipartLimits& limits) {
  if (!ValidBoundary(boundary)) return Err(kErrBadBoundary);
  const std::string dash = "--" + std::string(boundary);

  // The preamble ends at the first line that is a delimiter.
  std::optional<Delimiter> delimiter;
  if (body.starts_with(dash)) delimiter = DelimiterAfter(body, dash.size());
  const std::string line_dash = "\n" + dash;
  for (std::size_t from = 0; !delimiter;) {
    const std::size_t at = body.find(line_dash, from);
    if (at == std::string_view::npos) return Err(kErrNoOpening);
    delimiter = DelimiterAfter(body, at + line_dash.size());
    from = at + 1;
  }

  MultipartForm form;
  // The first delimiter line sets the line ends of the body: with CR LF, a bare LF before the
  // boundary text inside data is data.
  const std::string data_dash = (delimiter->crlf ? "\r\n" : "\n") + dash;
  const std::boyer_moore_horspool_searcher searcher(data_dash.begin(), data_dash.end());
  while (!delimiter->close) {
    if (form.parts.size() >= limits.max_parts) return Err(kErrTooManyParts);
    PartHeaders headers;
    const auto data_begin = ReadHeaders(body, delimiter->next, limits.max_part_header, headers);
    if (!data_begin) return std::unexpected(data_begin.error());

    // An empty part may put its delimiter right after the header block's empty line.
    std::optional<Delimiter> next;
    std::size_t data_end = *data_begin;
    if (StartsAt(body, *data_begin, dash)) next = DelimiterAfter(body, *data_begin + dash.size());
    for (std::size_t from = *data_begin; !next;) {
      const std::size_t found = FindDelimiter(body, from, searcher, data_dash.size(), limits);
      if (found == std::string_view::npos) return Err(kErrTruncated);
      data_end = found;
      next = DelimiterAfter(body, data_end + data_dash.size());
      from = data_end + 1;
    }

    auto part = MakePart(headers, body.substr(*data_begin, data_end - *data_begin));
    if (!part) return std::unexpected(std::move(part.error()));
    form.parts.push_back(std::move(*part));
    delimiter = next;
  }
  return form;
}

Result<MultipartForm> ParseMultipart(const Request& req, std::string_view boundary) {
  auto body = req.BodyBytes();
  if (!body) return std::unexpected(body.error());
  MultipartLimits limits;
  if (req.BodyFile) {
    limits.scanned = [file = req.BodyFile.get()](std::size_t offset) { file->Release(offset); };
  }
  auto form = ParseMultipart(*body, boundary, limits);
  if (req.BodyFile) req.BodyFile->Release(body->size());
  return form;
}

}  // namespace velmora::web
