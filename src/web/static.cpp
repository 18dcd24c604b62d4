// Static assets: the embedded web folder, the ".well-known" folder, and the file responder.
#include "web/static.h"

#include <zlib.h>

#include <charconv>
#include <memory>

#include "core/file.h"
#include "core/resources.h"
#include "web/router.h"

namespace velmora::web {
namespace {

// Answers requests for files from two sources: those embedded in the program and those in a
// ".well-known" folder on disk. StaticDir runs ahead of requests: it compresses the embedded files
// worth compressing and registers a handler per file that holds both forms. WellKnown registers
// one prefix handler that checks the name and reads the file anew for each request. Both end in
// ServeContent, which tries a byte range first, then the gzip form, then the plain bytes.
struct Range {
  std::size_t start = 0;
  std::size_t length = 0;
};

// None makes ServeContent go on as if no range had been asked for; Unsatisfiable becomes a 416.
enum class RangeKind { None, One, Unsatisfiable };

// The whole string must be digits: "12x" stops early and fails the end check, and a number too
// large for size_t comes back as an error.
bool ParseSize(std::string_view s, std::size_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// One "bytes=" range; several ranges or a malformed header send the whole file.
RangeKind ParseRange(std::string_view header, std::size_t size, Range& r) {
  if (!header.starts_with("bytes=")) return RangeKind::None;
  std::string_view ranges = header.substr(6);
  if (ranges.find(',') != std::string_view::npos) return RangeKind::None;
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return RangeKind::None;
  std::string_view first = ranges.substr(0, dash), last = ranges.substr(dash + 1);
  std::size_t a = 0, b = 0;
  if (first.empty()) {  // the last n bytes
    if (!ParseSize(last, b)) return RangeKind::None;
    // "bytes=-0" asks for nothing and an empty file has no last bytes, so neither can be met.
    if (b == 0 || size == 0) return RangeKind::Unsatisfiable;
    // With 100 bytes, "-30" gives start 70, length 30; "-500" is cut to the whole file, which also
    // keeps size - b from wrapping.
    if (b > size) b = size;
    r = {size - b, b};
    return RangeKind::One;
  }
  if (!ParseSize(first, a)) return RangeKind::None;
  // This also turns away every start on an empty file, so size - 1 below cannot wrap.
  if (a >= size) return RangeKind::Unsatisfiable;
  if (last.empty()) {
    b = size - 1;
  } else {
    if (!ParseSize(last, b) || b < a) return RangeKind::None;
    // An end past the file is allowed and clamped; as a < size, b stays at or above a.
    if (b >= size) b = size - 1;
  }
  // Both ends are inclusive, hence the + 1: "900-1999" of 1000 bytes becomes 900 to 999, length
  // 100.
  r = {a, b - a + 1};
  return RangeKind::One;
}

bool AcceptsGzip(std::string_view accept) {
  // An explicit "gzip" entry decides; "*" only stands for codings the header does not name.
  int gzip = -1, any = -1;  // -1 not named, 0 refused, 1 accepted
  while (!accept.empty()) {
    auto comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    auto semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    int* slot = EqualFold(coding, "gzip") ? &gzip : coding == "*" ? &any : nullptr;
    // Codings other than these two are skipped, and the first entry for a coding wins over later
    // ones.
    if (!slot || *slot >= 0) continue;
    bool ok = true;
    if (semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      auto q = params.find("q=");
      if (q != std::string_view::npos) {
        std::string_view value = params.substr(q + 2);
        // Only a zero weight refuses: "0" and "0.000" hold nothing but zeros and dots, while "0.5"
        // counts as accepted.
        ok = !(value.starts_with("0") && value.find_first_not_of("0. ") == std::string_view::npos);
      }
    }
    *slot = ok ? 1 : 0;
  }
  // "gzip;q=0, *" is refused by its own entry, "*" alone accepts, and an empty header leaves both
  // at -1 and refuses.
  return gzip >= 0 ? gzip == 1 : any == 1;
}

bool Compressible(std::string_view type) {
  return type.starts_with("text/") || type.starts_with("application/json") ||
         type.starts_with("application/manifest+json") || type.starts_with("image/svg+xml") ||
         type.starts_with("image/vnd.microsoft.icon") || type.starts_with("text/javascript");
}

}  // namespace

std::string_view ContentTypeOf(std::string_view name) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // The extension starts at the last dot, so "app.min.js" is looked up as ".js".
    std::string_view ext = name.substr(dot);
    for (auto& t : kTypes)
      if (EqualFold(t.ext, ext)) return t.type;
  }
  return "application/octet-stream";
}

std::string Gzip(std::string_view data) {
  z_stream zs{};
  // Adding 16 to the 15 window bits makes zlib write a gzip header and trailer instead of its own,
  // as "Content-Encoding: gzip" requires.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  // The bound depends on the settings made by deflateInit2, so it is asked for afterwards; it
  // gives the single Z_FINISH call room for the whole output.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  // A failure yields an empty string, which StaticDir and ServeContent treat as having no gzip
  // form.
  return rc == Z_STREAM_END ? out : std::string();
}

void ServeContent(const Request& req, Response& res, const Content& c) {
  std::string_view type = ContentTypeOf(c.name);
  res.Set("Content-Type", std::string(type));
  res.Set("Accept-Ranges", "bytes");
  // Set on ranges and plain replies too, so that a cache knows the choice depended on the request
  // even when gzip was not sent.
  if (!c.gzip.empty()) res.Set("Vary", "Accept-Encoding");
  auto send = [&](std::string_view bytes) { c.owned ? res.Write(bytes) : res.WriteStatic(bytes); };

  std::string_view range_header = req.Header("Range");
  if (!range_header.empty()) {
    Range r;
    // Offsets count bytes of the uncompressed data, so a range is cut from c.data even for a
    // client that accepts gzip.
    switch (ParseRange(range_header, c.data.size(), r)) {
      case RangeKind::One:
        res.Set("Content-Range", "bytes " + std::to_string(r.start) + "-" +
                                     std::to_string(r.start + r.length - 1) + "/" +
                                     std::to_string(c.data.size()));
        res.WriteHeader(206);
        send(c.data.substr(r.start, r.length));
        return;
      case RangeKind::Unsatisfiable:
        res.Set("Content-Range", "bytes */" + std::to_string(c.data.size()));
        PlainError(res, "invalid range: failed to overlap", 416);
        return;
      case RangeKind::None:
        break;
    }
  }
  if (!c.gzip.empty() && AcceptsGzip(req.Header("Accept-Encoding"))) {
    res.Set("Content-Encoding", "gzip");
    send(c.gzip);
    return;
  }
  send(c.data);
}

Status WebHandler::StaticDir(std::string_view dir) {
  // The slash keeps a folder "web" from also matching "web2/a.css".
  std::string prefix = std::string(dir) + "/";
  for (const auto& file : core::EmbeddedFiles()) {
    if (!file.path.starts_with(prefix)) continue;
    std::string_view name = file.path.substr(prefix.size());
    auto content = std::make_shared<Content>();
    content->name = file.path;
    content->data = file.data;
    auto gz = std::make_shared<std::string>();
    if (Compressible(ContentTypeOf(name)) && file.data.size() > 256) {
      *gz = Gzip(file.data);
      // The gzip form must save more than 64 bytes: for a 1000-byte file, 936 is dropped and 935
      // is kept.
      if (gz->size() + 64 >= file.data.size()) gz->clear();
    }
    content->gzip = *gz;
    // The handler shares ownership of content and gz, so the compressed bytes last as long as the
    // route. It only touches memory, so Immediate lets the connection's I/O thread run it without
    // a trip through the worker pool.
    Handler(std::string(name),
            [content, gz](Web& w) -> Status {
              ServeContent(w.Req, w.Res, *content);
              return {};
            },
            {LogOff, web::Immediate});
  }
  return {};
}

void WebHandler::WellKnown(std::filesystem::path app_dir) {
  Prefix(".well-known", [dir = app_dir / ".well-known"](Web& w) -> Status {
    std::string_view name =
        std::string_view(w.Path).substr(std::string_view(".well-known/").size());
    // A name from the request must stay inside the folder.
    if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name.find("..") != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
      return std::unexpected(ErrNotFound());
    std::error_code ec;
    auto path = dir / std::string(name);
    // With ec passed, a failed lookup returns false instead of throwing, so a missing file, a
    // folder and an unreadable path all give the same not-found error.
    if (!std::filesystem::is_regular_file(path, ec)) return std::unexpected(ErrNotFound());
    auto data = core::ReadWholeFile(path);
    if (!data) return std::unexpected(ErrNotFound());
    // The bytes belong to a local that ends with this handler, so owned selects Write; WriteStatic
    // is for the embedded data, which outlives the reply.
    ServeContent(w.Req, w.Res, Content{.name = name, .data = *data, .gzip = {}, .owned = true});
    return {};
  });
}

}  // namespace velmora::web
