// Request values from outside through the web layer: Range and Accept-Encoding in the file
// responder, the client address headers, and arbitrary targets through the router (path
// decoding, route look-up, the ".well-known" folder, which must never send a file outside it).
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include "core/resources.h"
#include "web/router.h"
#include "web/static.h"

namespace velmora::core::detail {
// This program carries no embedded files.
std::span<const EmbeddedFile> EmbeddedTable() { return {}; }
}  // namespace velmora::core::detail

namespace {

using namespace velmora::web;

// The files made in Site spell this marker out themselves. If one side changes alone, the search
// in CheckRouter no longer recognises them.
constexpr std::string_view kSecret = "SECRET";

// The working directory of the router checks, removed before a failed check aborts.
std::filesystem::path g_site_dir;

// abort() runs no destructors, so the directory of the static Site has to be removed here. The
// error_code form keeps a failed removal from throwing before the message is printed. Before the
// first router check g_site_dir is empty and nothing is removed.
[[noreturn]] void Broken(const char* what, std::string_view detail) {
  if (!g_site_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(g_site_dir, ec);
  }
  std::fprintf(stderr, "%s: ", what);
  // Both formats take one integer, so a single call serves either: a newline byte is printed as
  // \x0a.
  for (unsigned char c : detail) std::fprintf(stderr, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A working directory whose ".well-known" folder has one public file; every other file holds
// the secret marker and must never be sent.
struct Site {
  Site() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/velmora-webparse-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    // Set as soon as the directory exists, so that Broken can find it from then on.
    g_site_dir = dir;
    auto wk = dir / ".well-known";
    std::filesystem::create_directories(wk / "sub");
    std::filesystem::create_directories(wk / "acme-challenge");
    WriteFile(wk / "x.txt", "public");
    WriteFile(wk / ".hidden", "SECRET hidden");
    WriteFile(wk / "acme-challenge" / "abc", "SECRET deeper");
    WriteFile(wk / "sub" / "y.txt", "SECRET in a folder");
    WriteFile(dir / "secret.txt", "SECRET outside");
    router.Handler("", [](Web& w) -> velmora::Status {
      w.Res.Write("home");
      return {};
    });
    router.Handler("tickets/list",
                   [](Web& w) -> velmora::Status {
                     // Sizes only: a handler echoing request text could carry the secret marker
                     // itself.
                     w.Res.Write(std::to_string(w.Query(w.Path).size()));
                     return {};
                   },
                   {Post});
    router.Prefix("tg", [](Web& w) -> velmora::Status {
      w.Res.Write(std::to_string(w.RealIP.size()));
      return {};
    });
    router.WellKnown(dir);
  }
  ~Site() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  WebHandler router;
};

// Built by the first router input and shared by all later ones, so the files and routes are set up
// once per process.
Site& TheSite() {
  static Site site;
  return site;
}

void CheckServeContent(FuzzedDataProvider& in) {
  std::string data_bytes(in.ConsumeIntegralInRange<std::size_t>(0, 40), '\0');
  // Neighbouring bytes differ, so a range that is off by one gives a different text; the letters
  // start again at offset 26.
  for (std::size_t i = 0; i < data_bytes.size(); ++i)
    data_bytes[i] = static_cast<char>('a' + i % 26);
  // Not real gzip data, just a text that cannot equal the plain one: the body shows which of the
  // two was sent, even for an empty file, where this is "GZ".
  const std::string gzip = in.ConsumeBool() ? "GZ" + data_bytes : std::string();
  std::string range = in.ConsumeRandomLengthString(32);
  // Random text seldom starts with the unit, so half of the choices add it to get to the parsing
  // of the numbers.
  if (in.ConsumeBool()) range = "bytes=" + range;
  const std::string accept = in.ConsumeRandomLengthString(48);
  const std::string name = in.ConsumeBool() ? "a.txt" : in.ConsumeRandomLengthString(16);
  Content c{.name = name, .data = data_bytes, .gzip = gzip, .owned = in.ConsumeBool()};

  Request req;
  req.Method = "GET";
  req.Target = "/a";
  req.Headers = {{"Range", range}, {"Accept-Encoding", accept}};
  Response res;
  ServeContent(req, res, c);

  const std::string size = std::to_string(data_bytes.size());
  const std::string_view content_range = res.Get("Content-Range");
  // The 416 reply is a plain-text error; everything else has the file's type.
  if (res.status != 416 && res.Get("Content-Type") != ContentTypeOf(name))
    Broken("content type", name);
  // Required for every status once a compressed form exists, since the reply then depends on
  // Accept-Encoding and a cache has to know that.
  if (!gzip.empty() && res.Get("Vary") != "Accept-Encoding") Broken("no Vary", accept);
  switch (res.status) {
    case 206: {
      if (!range.starts_with("bytes=") || range.find(',') != std::string::npos)
        Broken("206 for a header that is not one range", range);
      // The offsets checked below count bytes of the plain data, so a range reply may not be
      // encoded.
      if (!res.Get("Content-Encoding").empty()) Broken("encoded range", range);
      unsigned long long a = 0, b = 0, total = 0;
      int end = 0;
      std::string cr(content_range);
      // %n stores how many characters were read and is not counted in the result. "bytes 2-5/40"
      // gives 3 values and an end of 12, its full length; any trailing character makes the two
      // differ.
      if (std::sscanf(cr.c_str(), "bytes %llu-%llu/%llu%n", &a, &b, &total, &end) != 3 ||
          static_cast<std::size_t>(end) != cr.size())
        Broken("Content-Range form", cr);
      if (total != data_bytes.size() || a > b || b >= total) Broken("Content-Range values", cr);
      // Both ends are inclusive: 2-5 is 5 - 2 + 1 = 4 bytes, "cdef". The check above keeps a
      // within the data, so substr cannot throw.
      if (res.Body() != std::string_view(data_bytes).substr(a, b - a + 1)) Broken("range body", cr);
      break;
    }
    case 416:
      if (content_range != "bytes */" + size) Broken("416 Content-Range", content_range);
      break;
    case 200:
      if (!content_range.empty()) Broken("Content-Range on a whole file", content_range);
      if (res.Get("Content-Encoding") == "gzip") {
        // The gzip label is allowed only when a compressed form was supplied, and the body must
        // then be that form.
        if (gzip.empty() || res.Body() != gzip) Broken("gzip body", accept);
      } else if (res.Body() != data_bytes) {
        Broken("whole body", range);
      }
      break;
    default:
      Broken("status", std::to_string(res.status));
  }
}

// Works out separately which value RealIP should have used, then checks the result against that
// value only.
void CheckRealIP(FuzzedDataProvider& in) {
  Request req;
  const std::string forwarded = in.ConsumeRandomLengthString(48);
  const std::string real = in.ConsumeRandomLengthString(48);
  req.RemoteAddr = in.ConsumeRandomLengthString(48);
  req.Headers = {{"X-Forwarded-For", forwarded}, {"X-Real-Ip", real}};
  const std::string ip = RealIP(req);
  // Headers count only from a trusted proxy (loopback by default).
  const bool trusted = TrustedProxy(req.RemoteAddr);
  // X-Forwarded-For goes before X-Real-Ip, and an empty header counts as absent. The reference
  // matters: its address later tells which value was chosen, even if both headers hold the same
  // text.
  const std::string& source = trusted && !forwarded.empty() ? forwarded
                              : trusted && !real.empty()    ? real
                                                            : req.RemoteAddr;
  // The result may be shortened but must be one unbroken piece of the source; an empty result
  // passes.
  if (source.find(ip) == std::string::npos) Broken("address not from its header", ip);
  const bool split = &source == &forwarded && ip != forwarded;
  if (split && ip.find(',') != std::string::npos) Broken("comma in the address", ip);
  // A trimmed address has no brackets or spaces at its ends.
  const bool trimmed = split || &source == &real;
  // front() and back() are undefined on an empty string, so the empty case is tested first.
  if (trimmed && !ip.empty() &&
      (std::string_view("[] ").find(ip.front()) != std::string_view::npos ||
       std::string_view("[] ").find(ip.back()) != std::string_view::npos))
    Broken("untrimmed address", ip);
}

void CheckRouter(FuzzedDataProvider& in) {
  Site& site = TheSite();
  Request req;
  req.Method = in.PickValueInArray({"GET", "POST", "HEAD", "PUT"});
  req.Target = in.ConsumeRandomLengthString(96);
  // Random targets rarely hit a route, so three of the four choices put a known prefix in front;
  // the fourth leaves the target raw, perhaps without a leading slash.
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 1:
      req.Target = "/.well-known/" + req.Target;
      break;
    case 2:
      req.Target = "/tg/" + req.Target;
      break;
    case 3:
      req.Target = "/tickets/list?" + req.Target;
      break;
    default:
      break;
  }
  // Braced initialisers are evaluated from left to right, so the headers take their bytes in a
  // fixed order and an input replays the same way.
  req.Headers = {{"Host", in.ConsumeRandomLengthString(16)},
                 {"Range", in.ConsumeRandomLengthString(16)},
                 {"X-Forwarded-For", in.ConsumeRandomLengthString(24)}};
  req.RemoteAddr = "10.0.0.5:5000";

  const std::string path = RequestPath(req);
  if (!path.empty() && (path.front() == '/' || path.back() == '/'))
    Broken("path keeps an outer slash", path);
  // The router must look routes up by the same path that RequestPath gives, or the path checks
  // here would say nothing about the route taken.
  const Match m = site.router.Find(req);
  if (m.path != path) Broken("look-up path", path);

  Response res;
  site.router.ServeHTTP(req, res);
  // 0: nothing written (the built-in "error" route), which the listener sends as 200.
  if (res.status != 0 && res.status != 200 && res.status != 206 && res.status != 404 &&
      res.status != 405 && res.status != 416)
    Broken("status", std::to_string(res.status));
  // The handlers write only "home" or a number. Error replies must not repeat the target either,
  // since its text could itself contain the marker.
  if (res.Body().find(kSecret) != std::string_view::npos) Broken("secret file sent", req.Target);
  // Only x.txt holds exactly this text, so the body shows that the file was sent.
  if (res.Body() == "public" && !path.starts_with(".well-known/"))
    Broken("public file under another route", req.Target);
}

}  // namespace

// Each input drives one check. The order of the Consume calls is in effect the input format:
// adding or moving one changes what saved inputs mean. When the data runs out, the range calls
// give their minimum, so an empty input takes case 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
      CheckServeContent(in);
      break;
    case 1:
      CheckRealIP(in);
      break;
    default:
      CheckRouter(in);
      break;
  }
  return 0;
}
