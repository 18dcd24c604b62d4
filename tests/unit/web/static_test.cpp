// The file responder (content types, byte ranges, gzip) and the embedded asset routes.
#include "web/static.h"

#include <zlib.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/resources.h"
#include "web/router.h"
#include "web_testing.h"

namespace velmora::web {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::MakeRequest;

// Decompresses a whole gzip stream through a 4096-byte buffer. Failures come back as marker
// strings instead of errors, so a comparison with the expected bytes fails and prints a readable
// reason.
std::string Inflate(std::string_view gz) {
  z_stream zs{};
  // 15 is the largest window zlib supports, and adding 16 makes it expect a gzip header and
  // trailer instead of the zlib wrapper. Without the 16 every body under test would be rejected.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<inflateInit2 failed>";
  std::string out;
  char buf[4096];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  // inflate returns Z_OK while it makes progress. The loop ends at Z_STREAM_END, on corrupt data,
  // or with Z_BUF_ERROR when truncated input leaves nothing more to read, so a cut-off stream
  // cannot loop forever.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // avail_out is the part of the buffer left unused: if 96 of 4096 bytes remain, 4000 are
    // appended.
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<corrupt gzip>";
}

// Builds text in which the byte at offset i is the digit i % 10, so Digits(12) is "012345678901".
// A slice with a wrong start shows up as different text unless it is off by a multiple of ten, and
// the repetition compresses very well.
std::string Digits(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

class ServeContentTest : public ::testing::Test {
 protected:
  Response Serve(HeaderList headers, const Content& content) {
    Response res;
    ServeContent(MakeRequest("GET", "/a.txt", std::move(headers)), res, content);
    return res;
  }
  // The content refers to the fixture's own strings, and with owned false a response body may
  // point straight into data_. Such a response must not outlive the fixture.
  Content Text() const {
    return Content{.name = "a.txt", .data = data_, .gzip = gzip_, .owned = false};
  }

  // data_ has to stay declared before gzip_: members are initialised in declaration order, and the
  // gzip_ initialiser reads data_.
  const std::string data_ = Digits(1000);
  const std::string gzip_ = Gzip(data_);
};

TEST(ContentTypeOf, ByExtension) {
  struct Case {
    std::string name, type;
  };
  // Letter case does not matter, and only the last extension counts: "archive.tar.gz" is looked up
  // as gz, which has no type of its own here. The dot in "dir.v2/file" belongs to the folder, so
  // that name has no extension and gets the octet-stream fallback, as does the empty name.
  const std::vector<Case> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"css/style.css", "text/css; charset=utf-8"},
      {"js/velmora201.js", "text/javascript; charset=utf-8"},
      {"JS/APP.JS", "text/javascript; charset=utf-8"},
      {"tableau.json", "application/json"},
      {"site.webmanifest", "application/manifest+json"},
      {"favicon.svg", "image/svg+xml"},
      {"apple-touch-icon.png", "image/png"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"robots.txt", "text/plain; charset=utf-8"},
      {"photo.JPEG", "image/jpeg"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"dir.v2/file", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentTypeOf(c.name), c.type) << c.name;
}

TEST(Gzip, RoundTrips) {
  // The empty string still has to give a non-empty result, because a gzip stream carries a header
  // and trailer even around no data. The 100000-byte text makes Inflate go round its 4096-byte
  // buffer at least 25 times.
  for (std::string data : {std::string(), std::string("x"), Digits(100000)}) {
    std::string gz = Gzip(data);
    ASSERT_FALSE(gz.empty());
    EXPECT_EQ(Inflate(gz), data);
  }
  // The round trip alone would also pass for stored, uncompressed blocks; this bound shows that
  // the data really shrinks.
  EXPECT_LT(Gzip(Digits(100000)).size(), 1000u);
}

TEST_F(ServeContentTest, WholeFileWithTypeAndNoCachingHeaders) {
  Response res = Serve({}, Text());
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Body(), data_);
  EXPECT_EQ(res.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res.Get("Accept-Ranges"), "bytes");
  EXPECT_EQ(res.Get("Vary"), "Accept-Encoding");
  // An empty string from Get is how these tests recognise a header that was not set.
  EXPECT_EQ(res.Get("Content-Encoding"), "");
  for (const char* name : {"Cache-Control", "Last-Modified", "ETag", "Expires", "Content-Range"})
    EXPECT_EQ(res.Get(name), "") << name;
}

TEST_F(ServeContentTest, EmbeddedBytesAreSentWithoutCopyOwnedBytesAreCopied) {
  Content embedded = Text();
  // Compares addresses, not contents: equal pointers mean the body is the fixture's buffer itself,
  // which a content check could not tell from a copy.
  EXPECT_EQ(Serve({}, embedded).Body().data(), data_.data());
  Content owned = embedded;
  // Only the flag changes; the content still refers to data_. The different address checked below
  // therefore comes from the owned flag alone.
  owned.owned = true;
  Response res = Serve({}, owned);
  EXPECT_EQ(res.Body(), data_);
  EXPECT_NE(res.Body().data(), data_.data());
  // The same holds for a range of either.
  EXPECT_EQ(Serve({{"Range", "bytes=10-"}}, embedded).Body().data(), data_.data() + 10);
  EXPECT_NE(Serve({{"Range", "bytes=10-"}}, owned).Body().data(), data_.data() + 10);
}

TEST_F(ServeContentTest, SingleByteRanges) {
  struct Case {
    std::string range;
    int status;
    std::string content_range;  // empty: none
    // Only the 206 rows fill these in. They are the offset and size of the expected slice, with
    // length equal to last - first + 1, as in 990-999 giving 10.
    std::size_t start = 0, length = 0;
  };
  // The file has 1000 bytes, so the last valid offset is 999. An end past it is clamped: 995-5000
  // becomes 995-999, five bytes. "-5" means the last five bytes, and "-5000" is clamped to the
  // whole file yet still answers 206. A start of 1000 or a suffix of zero selects nothing and
  // gives 416 with the size after the slash.
  const std::vector<Case> cases = {
      {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
      {"bytes=0-9", 206, "bytes 0-9/1000", 0, 10},
      {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=995-5000", 206, "bytes 995-999/1000", 995, 5},
      {"bytes=-5", 206, "bytes 995-999/1000", 995, 5},
      {"bytes=-1000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=1000-", 416, "bytes */1000"},
      {"bytes=1000-1001", 416, "bytes */1000"},
      {"bytes=-0", 416, "bytes */1000"},
      // Several ranges, other units and malformed values send the whole file.
      {"bytes=0-1,5-6", 200, ""},
      {"bytes=0-1, 990-", 200, ""},
      {"bytes=5-2", 200, ""},
      {"bytes=", 200, ""},
      {"bytes=-", 200, ""},
      {"bytes=a-b", 200, ""},
      {"bytes=+1-2", 200, ""},
      {"bytes=0-99999999999999999999999", 200, ""},
      {"items=0-1", 200, ""},
      {"0-1", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    // The identity bytes are ranged even when the client accepts gzip.
    Response res = Serve({{"Range", c.range}, {"Accept-Encoding", "gzip"}}, Text());
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.Get("Content-Range"), c.content_range);
    if (c.status == 206) {
      EXPECT_EQ(res.Body(), data_.substr(c.start, c.length));
      EXPECT_EQ(res.Get("Content-Encoding"), "");
      EXPECT_EQ(res.Get("Content-Type"), "text/plain; charset=utf-8");
    } else if (c.status == 416) {
      EXPECT_THAT(std::string(res.Body()), HasSubstr("invalid range"));
    } else {
      // A range that is ignored leaves the request as if it had no Range header, so the gzip form
      // is chosen again. This sets these rows apart from the 206 ones, which send identity bytes
      // for the same Accept-Encoding.
      EXPECT_EQ(res.Get("Content-Encoding"), "gzip");
      EXPECT_EQ(Inflate(res.Body()), data_);
    }
  }
}

// An empty file has no byte a range could select: every range of it cannot be satisfied.
TEST_F(ServeContentTest, EveryRangeOfAnEmptyFileIsUnsatisfiable) {
  // The suffix forms matter most here: on a longer file "-5" is clamped to the available length,
  // but with a length of 0 nothing is left to send.
  for (std::string range : {"bytes=0-", "bytes=0-0", "bytes=-5", "bytes=-1"}) {
    SCOPED_TRACE(range);
    Response res = Serve({{"Range", range}},
                         Content{.name = "empty.txt", .data = "", .gzip = "", .owned = false});
    EXPECT_EQ(res.status, 416);
    EXPECT_EQ(res.Get("Content-Range"), "bytes */0");
  }
}

TEST_F(ServeContentTest, GzipOnlyWhenTheClientAcceptsIt) {
  struct Case {
    std::string accept;
    bool gzip;
  };
  // Codings are compared as whole tokens without regard to case, so "x-gzip" and "gzipper" do not
  // match. A weight of zero refuses however many decimals it is written with, while 0.001 still
  // accepts. In the last row the explicit refusal of gzip outweighs the "*" that follows it.
  const std::vector<Case> cases = {
      {"", false},
      {"gzip", true},
      {"GZip", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
      {"deflate, br", false},
      {"identity", false},
      {"x-gzip", false},
      {"gzipper", false},
      {"*", true},
      {"gzip;q=0", false},
      {"gzip; q=0.0", false},
      {"gzip;q=0.000", false},
      {"gzip;q=0.001", true},
      {"gzip;q=1", true},
      {"*;q=0", false},
      {"deflate, gzip;q=0, *", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Accept-Encoding: " + c.accept);
    Response res = Serve({{"Accept-Encoding", c.accept}}, Text());
    EXPECT_EQ(res.status, 200);
    // Vary is expected on identity answers too: a shared cache has to know that another client
    // could get different bytes for the same address.
    EXPECT_EQ(res.Get("Vary"), "Accept-Encoding");
    if (c.gzip) {
      EXPECT_EQ(res.Get("Content-Encoding"), "gzip");
      EXPECT_EQ(res.Body(), gzip_);
    } else {
      EXPECT_EQ(res.Get("Content-Encoding"), "");
      EXPECT_EQ(res.Body(), data_);
    }
  }
}

// "*" stands for the codings the header does not name: an explicit "gzip" is accepted even
// after "*;q=0".
TEST_F(ServeContentTest, ExplicitGzipWinsOverARefusedWildcard) {
  Response res = Serve({{"Accept-Encoding", "*;q=0, gzip"}}, Text());
  EXPECT_EQ(res.Get("Content-Encoding"), "gzip");
}

TEST_F(ServeContentTest, WithoutAGzipFormNoVaryAndNoEncoding) {
  // An empty gzip field means that there is no compressed form. The answer then does not depend on
  // Accept-Encoding, so Vary is left out as well.
  Response res = Serve({{"Accept-Encoding", "gzip"}},
                       Content{.name = "a.png", .data = data_, .gzip = "", .owned = false});
  EXPECT_EQ(res.Body(), data_);
  EXPECT_EQ(res.Get("Content-Type"), "image/png");
  EXPECT_EQ(res.Get("Vary"), "");
  EXPECT_EQ(res.Get("Content-Encoding"), "");
}

// Serves every embedded file below dir through the routes StaticDir registered and checks the
// bytes, the type, the gzip form and that no access line is written; returns how many files.
int CheckStaticDir(std::string_view dir) {
  LogCapture logs;
  WebHandler router;
  EXPECT_TRUE(router.StaticDir(dir).has_value());
  // The slash keeps a folder from matching a longer sibling name: "web/" does not match a path
  // that starts with "webx/".
  const std::string prefix = std::string(dir) + "/";
  int files = 0;
  for (const auto& file : core::EmbeddedFiles()) {
    if (!file.path.starts_with(prefix)) continue;
    ++files;
    const std::string name(file.path.substr(prefix.size()));
    SCOPED_TRACE(name);
    Request plain = MakeRequest("GET", "/" + name);
    EXPECT_TRUE(router.Immediate(router.Find(plain)));
    Response res;
    router.ServeHTTP(plain, res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Body(), file.data);
    EXPECT_EQ(res.Get("Content-Type"), ContentTypeOf(name));
    EXPECT_EQ(res.Get("Cache-Control"), "");
    Response gz;
    router.ServeHTTP(MakeRequest("GET", "/" + name, {{"Accept-Encoding", "gzip"}}), gz);
    // A missing Vary marks a file without a gzip form, whose plain bytes must come back even
    // though gzip was accepted. Otherwise the compressed body must unpack to the same data and be
    // strictly smaller.
    if (gz.Get("Vary").empty()) {
      EXPECT_EQ(gz.Body(), file.data);
    } else {
      EXPECT_EQ(gz.Get("Content-Encoding"), "gzip");
      EXPECT_EQ(Inflate(gz.Body()), file.data);
      EXPECT_LT(gz.Body().size(), file.data.size());
    }
  }
  // Checked after the loop so that it covers both requests made for every file.
  EXPECT_THAT(logs.Access(), IsEmpty());
  return files;
}

TEST(StaticDir, ServesEmbeddedFoldersByPathBelowThem) {
  CheckStaticDir("web");  // the client's assets, once the build embeds them
  EXPECT_GT(CheckStaticDir("templates"), 0);
  EXPECT_GT(CheckStaticDir("langs"), 0);

  WebHandler router;
  ASSERT_TRUE(router.StaticDir("templates").has_value());
  // A large text file goes out compressed; a file of an unknown type does not.
  Response html;
  router.ServeHTTP(MakeRequest("GET", "/404.html", {{"Accept-Encoding", "gzip"}}), html);
  EXPECT_EQ(html.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(html.Get("Content-Type"), "text/html; charset=utf-8");
  // Both folders are registered on the same router and both are served from the root, so their
  // file names share one set of paths.
  ASSERT_TRUE(router.StaticDir("langs").has_value());
  Response lng;
  router.ServeHTTP(MakeRequest("GET", "/russian.lng", {{"Accept-Encoding", "gzip"}}), lng);
  EXPECT_EQ(lng.Get("Content-Encoding"), "");
  EXPECT_EQ(lng.Get("Content-Type"), "application/octet-stream");

  // Only files below the folder, by their path without it.
  LogCapture logs;
  // The folder name is not part of the address, so the first two targets are not found. A trailing
  // slash after a file name is tolerated, which is why "/header.html/" still answers 200.
  for (std::string target : {"/templates/404.html", "/langs/russian.lng", "/header.html/"}) {
    Response res;
    router.ServeHTTP(MakeRequest("GET", target), res);
    EXPECT_EQ(res.status, target == "/header.html/" ? 200 : 404) << target;
  }
  // "templ" is only the start of a folder name. Registering it succeeds, but if the match ignored
  // the folder boundary, "templates/404.html" would become reachable as "/ates/404.html".
  WebHandler partial;
  ASSERT_TRUE(partial.StaticDir("templ").has_value());
  Response res;
  partial.ServeHTTP(MakeRequest("GET", "/ates/404.html"), res);
  EXPECT_EQ(res.status, 404);
}

}  // namespace
}  // namespace velmora::web
