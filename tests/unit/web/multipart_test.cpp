// Tests of the multipart/form-data parser: boundaries, part headers, file names, limits.
#include "web/multipart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::web {
namespace {

using namespace std::string_literals;

// Bodies are written with "\n" line ends and sent with CR LF, as browsers do.
std::string Crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // A '\r' is added before every '\n', even one that already has it, so "\r\n" would become
    // "\r\r\n". Text with its final line ends is therefore joined outside the call.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Expected {
  std::string name;
  // Unset means that the part had no filename parameter, so it is a field; an empty string means a
  // file input with nothing chosen. The comparison keeps the two apart.
  std::optional<std::string> filename;
  std::string content_type;
  std::string data;
};

// Parses and checks every part against the expectation, and that each data view lies inside the
// body (the parser must never copy or point elsewhere).
void ExpectParts(std::string_view body, std::string_view boundary,
                 const std::vector<Expected>& expected, const MultipartLimits& limits = {}) {
  const auto form = ParseMultipart(body, boundary, limits);
  // A failed ASSERT leaves this helper and not the calling test, so a loop over cases goes on with
  // the next one.
  ASSERT_TRUE(form.has_value()) << form.error().Message();
  // The count has to match before the loop, because parts is indexed by the positions of expected.
  ASSERT_EQ(form->parts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("part " + std::to_string(i));
    const MultipartPart& part = form->parts[i];
    EXPECT_EQ(part.name, expected[i].name);
    EXPECT_EQ(part.filename, expected[i].filename);
    EXPECT_EQ(part.content_type, expected[i].content_type);
    EXPECT_EQ(part.data, expected[i].data);
    // std::less_equal gives a total order even for pointers into different buffers, where a plain
    // <= promises nothing. The end is inclusive, so an empty view may sit at the very end of the
    // body, but it still has to point into it.
    EXPECT_TRUE(std::less_equal<>()(body.data(), part.data.data()) &&
                std::less_equal<>()(part.data.data() + part.data.size(), body.data() + body.size()))
        << "data view outside the body";
  }
}

TEST(MultipartBoundary, ReadsTheParameter) {
  struct Case {
    std::string content_type;
    std::optional<std::string> boundary;  // unset: an error is expected
    std::string error;
  };
  // Seventy characters is the longest boundary accepted. The table uses this string as it is and
  // again with one more 'x', which must be refused.
  const std::string seventy(70, 'x');
  // Quotes permit a space and a colon inside the boundary, but not a space at its end. Parameter
  // names match in any case, and the first of two boundaries wins. A missing parameter, an invalid
  // value and a header that cannot be parsed have separate messages.
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW",
       "----WebKitFormBoundary7MA4YWxkTrZu0gW", ""},
      {"multipart/form-data;boundary=abc", "abc", ""},
      {"multipart/form-data; boundary=\"a b:c=d\"", "a b:c=d", ""},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY = xyz ", "xyz", ""},
      {"multipart/form-data; boundary=first; boundary=second", "first", ""},
      {"multipart/form-data; boundary=" + seventy, seventy, ""},
      {"multipart/form-data; boundary=" + seventy + "x", std::nullopt,
       "multipart: invalid boundary"},
      {"multipart/form-data", std::nullopt, "multipart: no boundary parameter"},
      {"multipart/form-data; name=x", std::nullopt, "multipart: no boundary parameter"},
      {"multipart/form-data; boundary=", std::nullopt, "multipart: invalid boundary"},
      {"multipart/form-data; boundary=\"\"", std::nullopt, "multipart: invalid boundary"},
      {"multipart/form-data; boundary=\"abc \"", std::nullopt, "multipart: invalid boundary"},
      {"multipart/form-data; boundary=a@b", std::nullopt, "multipart: invalid boundary"},
      {"multipart/form-data; boundary=\"abc", std::nullopt, "multipart: malformed Content-Type"},
      {"multipart/form-data; boundary", std::nullopt, "multipart: malformed Content-Type"},
      {"multipart/mixed; boundary=abc", std::nullopt,
       "multipart: Content-Type is not multipart/form-data"},
      {"application/json", std::nullopt, "multipart: Content-Type is not multipart/form-data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    const auto boundary = MultipartBoundary(c.content_type);
    if (c.boundary) {
      ASSERT_TRUE(boundary.has_value()) << boundary.error().Message();
      EXPECT_EQ(*boundary, *c.boundary);
    } else {
      ASSERT_FALSE(boundary.has_value()) << *boundary;
      EXPECT_EQ(boundary.error().Message(), c.error);
    }
  }
}

TEST(ParseMultipart, BrowserFormWithFieldsAndFiles) {
  // The shape browsers send: a JSON field, several files under one name, an empty file input;
  // preamble and epilogue are ignored.
  const std::string body = Crlf(
      "This is the preamble.\n"
      "--XyZ\n"
      "Content-Disposition: form-data; name=\"json\"\n"
      "\n"
      "{\"table\":\"topics\",\n\"values\":{\"text\":\"a \\\"quoted\\\" word\"}}\n"
      "--XyZ\n"
      "Content-Disposition: form-data; name=\"files\"; filename=\"one.txt\"\n"
      "Content-Type: text/plain\n"
      "\n"
      "first file\n"
      "--XyZ\n"
      "Content-Disposition: form-data; name=\"other\"; filename=\"mid.png\"\n"
      "Content-Type: image/png\n"
      "\n"
      "png\n"
      "--XyZ\n"
      "Content-Disposition: form-data; name=\"files\"; filename=\"two.bin\"\n"
      "\n"
      "second file\n"
      "--XyZ\n"
      "Content-Disposition: form-data; name=\"files\"; filename=\"\"\n"
      "Content-Type: application/octet-stream\n"
      "\n"
      "\n"
      "--XyZ--\n"
      "This is the epilogue. --XyZ\n");
  // The line break inside the JSON went through Crlf with the rest of the body, so the expected
  // data needs it too. A part without a Content-Type is text/plain as a field and
  // application/octet-stream as a file.
  ExpectParts(body, "XyZ",
              {{"json", std::nullopt, "text/plain",
                Crlf("{\"table\":\"topics\",\n\"values\":{\"text\":\"a \\\"quoted\\\" word\"}}")},
               {"files", "one.txt", "text/plain", "first file"},
               {"other", "mid.png", "image/png", "png"},
               {"files", "two.bin", "application/octet-stream", "second file"},
               {"files", "", "application/octet-stream", ""}});

  // ExpectParts keeps its result to itself, so the body is parsed again to try the lookups.
  const auto form = ParseMultipart(body, "XyZ");
  ASSERT_TRUE(form.has_value());
  const MultipartPart* json = form->Field("json");
  ASSERT_NE(json, nullptr);
  // Field returns a pointer to the element inside parts and not a copy, so the pointer is good
  // only as long as form is alive and its vector unchanged.
  EXPECT_EQ(json, &form->parts[0]);
  // A file input is never a field, chosen or not.
  EXPECT_EQ(form->Field("files"), nullptr);
  EXPECT_EQ(form->Field("missing"), nullptr);
  // Files in body order; the empty file input counts as no file.
  const auto files = form->Files();
  // Of the five parts the first is a field and the last a file input with an empty name, which
  // leaves three. "mid.png" stays between the two parts named "files": the order is that of the
  // body and is not grouped by name.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], &form->parts[1]);
  EXPECT_EQ(files[1], &form->parts[2]);
  EXPECT_EQ(files[2], &form->parts[3]);
  EXPECT_FALSE(form->parts[4].IsFile());
}

TEST(ParseMultipart, FieldIsTheFirstNonFilePartOfItsName) {
  const std::string body = Crlf(
      "--b\n"
      "Content-Disposition: form-data; name=\"a\"; filename=\"a.txt\"\n\nfile\n"
      "--b\n"
      "Content-Disposition: form-data; name=\"a\"\n\nfirst\n"
      "--b\n"
      "Content-Disposition: form-data; name=\"a\"\n\nsecond\n"
      "--b--\n");
  const auto form = ParseMultipart(body, "b");
  ASSERT_TRUE(form.has_value()) << form.error().Message();
  // Field gives null when no field has the name, so the pointer is asserted before it is followed.
  ASSERT_NE(form->Field("a"), nullptr);
  // Three parts share the name "a". The file comes first and is passed over, and of the two fields
  // the earlier one is taken.
  EXPECT_EQ(form->Field("a")->data, "first");
}

TEST(ParseMultipart, DelimitersAndData) {
  struct Case {
    std::string label;
    std::string body;
    std::vector<Expected> parts;
  };
  // This block has bare LF ends, so it can be used as it is for LF bodies or sent through Crlf.
  // The file block below already has CR LF, because it is joined to binary data that must not be
  // converted.
  const std::string field = "Content-Disposition: form-data; name=\"f\"\n\n";
  const std::string file =
      "Content-Disposition: form-data; name=\"up\"; filename=\"x.bin\"\r\n"
      "Content-Type: application/x-thing\r\n\r\n";
  // The s suffix makes a std::string of the literal's full length; read as a C string it would end
  // at the leading NUL. The "--b" inside follows a NUL and not a line end, so it must stay data.
  const std::string binary = "\0\x01\xff\r\n\0--b\0\r\r\n\n\x80"s;
  // A delimiter counts only after the line end the body itself uses. In an LF body "v\r\n--b--"
  // gives the data "v\r", since the CR is not part of the delimiter; in a CR LF body "a\n--b" is
  // data throughout. After the boundary just padding and a line end, or the closing dashes, may
  // follow, so "--bb", "--b-" and "--b x" are data as well.
  const std::vector<Case> cases = {
      {"no parts", Crlf("--b--\n"), {}},
      {"no parts, no line end", "--b--", {}},
      {"closing delimiter ends the body",
       Crlf("--b\n" + field + "v\n--b--"),
       {{"f", std::nullopt, "text/plain", "v"}}},
      {"transport padding after delimiters",
       Crlf("--b \t\n" + field + "v\n--b--\t \nafter"),
       {{"f", std::nullopt, "text/plain", "v"}}},
      {"LF-only lines",
       "--b\n" + field + "line1\nline2\n--b\n" + field + "\n--b--\n",
       {{"f", std::nullopt, "text/plain", "line1\nline2"}, {"f", std::nullopt, "text/plain", ""}}},
      {"LF lines keep a CR before the delimiter as data",
       "--b\n" + field + "v\r\n--b--\n",
       {{"f", std::nullopt, "text/plain", "v\r"}}},
      {"boundary text inside data without a preceding line end",
       Crlf("--b\n" + field + "x--b\nx --b--\n--b--\n"),
       {{"f", std::nullopt, "text/plain", Crlf("x--b\nx --b--")}}},
      {"boundary text after a bare LF in a CR LF body",
       Crlf("--b\n" + field) + "a\n--b\r\nb\n--b--\r\n" + Crlf("\n--b--\n"),
       {{"f", std::nullopt, "text/plain", "a\n--b\r\nb\n--b--\r\n"}}},
      {"longer boundary-like lines are data",
       Crlf("--b\n" + field + "--bb\n--b-\n--b x\n--b--\n"),
       {{"f", std::nullopt, "text/plain", Crlf("--bb\n--b-\n--b x")}}},
      {"a closing delimiter needs its line end",
       Crlf("--b\n" + field + "\n--b--x\n--b--\n"),
       {{"f", std::nullopt, "text/plain", Crlf("\n--b--x")}}},
      {"data starting with boundary-like text",
       Crlf("--b\n" + field + "--bX\n--b--\n"),
       {{"f", std::nullopt, "text/plain", "--bX"}}},
      {"delimiter right after the header block",
       Crlf("--b\n" + field + "--b--\n"),
       {{"f", std::nullopt, "text/plain", ""}}},
      {"preamble line that only looks like a delimiter",
       Crlf("--bogus\n--b x\n--b\n" + field + "v\n--b--\n"),
       {{"f", std::nullopt, "text/plain", "v"}}},
      {"binary bytes with NULs",
       "--b\r\n" + file + binary + "\r\n--b--\r\n",
       {{"up", "x.bin", "application/x-thing", binary}}},
      {"empty file",
       "--b\r\n" + file + "\r\n--b--\r\n",
       {{"up", "x.bin", "application/x-thing", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectParts(c.body, "b", c.parts);
  }
}

TEST(ParseMultipart, PartHeaders) {
  struct Case {
    std::string headers;  // the header block of the single part, "\n" line ends
    Expected part;
  };
  // Header names, form-data and parameter names match in any case, and white space around values
  // is trimmed. A line that starts with a space or tab continues the previous one. An empty
  // Content-Type counts as none, and the first of two Content-Disposition headers is used.
  const std::vector<Case> cases = {
      {"content-disposition: FORM-DATA; NAME=plain\nCONTENT-TYPE:  text/csv ;charset=utf-8 \n",
       {"plain", std::nullopt, "text/csv ;charset=utf-8", "D"}},
      {"X-Other: 1\nContent-Disposition: form-data; name=\"n\"; filename=token.txt\n",
       {"n", "token.txt", "application/octet-stream", "D"}},
      {"Content-Disposition: form-data; filename=\"a.txt\"; name=\"n\"\nContent-Type:\n",
       {"n", "a.txt", "application/octet-stream", "D"}},
      {"Content-Disposition: form-data;\n name=\"folded\";\n\tfilename=\"f.txt\"\n",
       {"folded", "f.txt", "application/octet-stream", "D"}},
      {"Content-Disposition: form-data; name=\"a; b=\\\"c\\\"\"\n",
       {"a; b=\"c\"", std::nullopt, "text/plain", "D"}},
      {"Content-Disposition: form-data; name=\"\"\n", {"", std::nullopt, "text/plain", "D"}},
      {"Content-Disposition: form-data; name=\"n\"\nContent-Disposition: form-data; "
       "name=\"second\"\n",
       {"n", std::nullopt, "text/plain", "D"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    // Each headers string ends its own last line, so the "\n" added here is the empty line that
    // closes the block, and "D" is the whole data.
    ExpectParts(Crlf("--b\n" + c.headers + "\nD\n--b--\n"), "b", {c.part});
  }
}

TEST(ParseMultipart, FileNames) {
  struct Case {
    std::string params;  // Content-Disposition parameters after name
    std::optional<std::string> filename;
  };
  // The name is decoded first and reduced afterwards: "a%2Fb%5Cc.txt" becomes "a/b\c.txt", and
  // what follows the last slash or backslash is "c.txt". Control characters are dropped, whether
  // raw or percent-encoded. The ISO-8859-1 byte E9 comes out as the UTF-8 pair C3 A9.
  const std::vector<Case> cases = {
      {"filename=\"report.pdf\"", "report.pdf"},
      {"filename=\"say \\\"hi\\\".txt\"", "say \"hi\".txt"},
      {"filename=\"C:\\x\\y.txt\"", "y.txt"},
      {"filename=\"C:\\\\x\\\\y.txt\"", "y.txt"},
      {"filename=\"../../etc/passwd\"", "passwd"},
      {"filename=\"a\x01\x1f\tb\x7f.txt\"", "ab.txt"},
      {"filename=\"\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82.txt\"",
       "\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82.txt"},
      // The extended form wins over the plain one wherever it stands.
      {"filename=\"fallback.txt\"; filename*=UTF-8''%E2%82%AC%20rates.txt",
       "\xe2\x82\xac rates.txt"},
      {"filename*=utf-8'en'a%2Fb%5Cc.txt; filename=\"fallback.txt\"", "c.txt"},
      {"filename*=\"UTF-8''quoted%21.txt\"", "quoted!.txt"},
      {"filename*=ISO-8859-1''caf%E9.txt", "caf\xc3\xa9.txt"},
      {"filename*=UTF-8''nul%00and%0Anewline.txt", "nulandnewline.txt"},
      // An extended name that cannot be read leaves the plain one.
      {"filename=\"fallback.txt\"; filename*=UTF-8''bad%zz", "fallback.txt"},
      {"filename=\"fallback.txt\"; filename*=KOI8-R''%C1", "fallback.txt"},
      {"filename=\"fallback.txt\"; filename*=no-quotes", "fallback.txt"},
      {"filename=\"fallback.txt\"; filename*=UTF-8''trailing%4", "fallback.txt"},
      // An empty name is a file input without a file.
      {"filename=\"\"", ""},
      {"filename*=UTF-8''", ""},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // The row without parameters leaves "; " at the end of the header, so it also shows that a
    // trailing semicolon is accepted.
    const std::string body =
        Crlf("--b\nContent-Disposition: form-data; name=\"f\"; " + c.params + "\n\nD\n--b--\n");
    // The default type depends on whether a filename was given at all, not on its text: the rows
    // with an empty name still expect application/octet-stream.
    ExpectParts(body, "b",
                {{"f", c.filename, c.filename ? "application/octet-stream" : "text/plain", "D"}});
  }
}

TEST(ParseMultipart, Errors) {
  struct Case {
    std::string label;
    std::string body;
    std::string error;
    // Rows that leave this out run with the parser's default limits; the two limit rows name just
    // the one they lower.
    MultipartLimits limits = {};
  };
  const std::string field = "Content-Disposition: form-data; name=\"f\"\n\n";
  const std::string three_parts =
      Crlf("--b\n" + field + "1\n--b\n" + field + "2\n--b\n" + field + "3\n--b--\n");
  // The name alone takes 100 characters, so the header block is well over the limit of 100 that
  // its row sets.
  const std::string big_header = Crlf("--b\nContent-Disposition: form-data; name=\"" +
                                      std::string(100, 'n') + "\"\n\nv\n--b--\n");
  // A body that breaks off after its opening line is an error as a whole, even when some parts
  // were complete. Without a full opening line the message is a different one: "--b" alone has no
  // line end and does not open anything. "dir/" has text but nothing after its slash, so it is
  // refused, whereas an empty filename is accepted as no file.
  const std::vector<Case> cases = {
      {"empty body", "", "multipart: no opening boundary"},
      {"other boundary", Crlf("--c\n" + field + "v\n--c--\n"), "multipart: no opening boundary"},
      {"opening line without a line end", "--b", "multipart: no opening boundary"},
      {"no closing delimiter", Crlf("--b\n" + field + "value"),
       "multipart: body ends before the closing boundary"},
      {"cut inside a delimiter", Crlf("--b\n" + field + "value\n--b"),
       "multipart: body ends before the closing boundary"},
      {"cut after a delimiter", Crlf("--b\n" + field + "value\n--b\n"),
       "multipart: body ends before the closing boundary"},
      {"cut inside the headers", Crlf("--b\nContent-Disposition: form-data; name=\"f\""),
       "multipart: body ends before the closing boundary"},
      {"too many parts", three_parts, "multipart: too many parts", {.max_parts = 2}},
      {"oversized header",
       big_header,
       "multipart: part header too large",
       {.max_part_header = 100}},
      {"header line without a colon", Crlf("--b\nContent-Disposition form-data\n\nv\n--b--\n"),
       "multipart: malformed part header"},
      {"folded line first", Crlf("--b\n name=x\n\nv\n--b--\n"), "multipart: malformed part header"},
      {"no headers", Crlf("--b\n\nv\n--b--\n"), "multipart: part without a form-data name"},
      {"no name", Crlf("--b\nContent-Disposition: form-data; filename=\"a\"\n\nv\n--b--\n"),
       "multipart: part without a form-data name"},
      {"not form-data", Crlf("--b\nContent-Disposition: attachment; name=\"f\"\n\nv\n--b--\n"),
       "multipart: part without a form-data name"},
      {"unterminated quote", Crlf("--b\nContent-Disposition: form-data; name=\"f\n\nv\n--b--\n"),
       "multipart: malformed Content-Disposition"},
      {"junk after a quoted value",
       Crlf("--b\nContent-Disposition: form-data; name=\"f\"x\n\nv\n--b--\n"),
       "multipart: malformed Content-Disposition"},
      {"file name that leaves nothing",
       Crlf("--b\nContent-Disposition: form-data; name=\"f\"; filename=\"dir/\"\n\nv\n--b--\n"),
       "multipart: invalid file name"},
      {"unreadable extended file name alone",
       Crlf("--b\nContent-Disposition: form-data; name=\"f\"; filename*=UTF-8''%G1\n\nv\n--b--\n"),
       "multipart: invalid file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto form = ParseMultipart(c.body, "b", c.limits);
    ASSERT_FALSE(form.has_value());
    EXPECT_EQ(form.error().Message(), c.error);
  }
  // The parser checks the boundary itself and does not rely on MultipartBoundary having been
  // called. The body is well formed, so the empty boundary is the cause of the error.
  const auto bad_boundary = ParseMultipart(three_parts, "");
  ASSERT_FALSE(bad_boundary.has_value());
  EXPECT_EQ(bad_boundary.error().Message(), "multipart: invalid boundary");
}

TEST(ParseMultipart, LimitsAreInclusive) {
  const std::string field = "Content-Disposition: form-data; name=\"f\"\n\n";
  const std::string two_parts = Crlf("--b\n" + field + "1\n--b\n" + field + "2\n--b--\n");
  // Exactly as many parts as allowed are accepted; the closing delimiter does not count as a
  // third.
  ExpectParts(two_parts, "b",
              {{"f", std::nullopt, "text/plain", "1"}, {"f", std::nullopt, "text/plain", "2"}},
              {.max_parts = 2});
  // The header block, its empty line included, is exactly the limit.
  const std::string header = Crlf(field);
  ExpectParts("--b\r\n" + header + "v\r\n--b--\r\n", "b", {{"f", std::nullopt, "text/plain", "v"}},
              {.max_part_header = header.size()});
  // The same body with one byte less allowed fails, which together with the case above pins the
  // limit to the byte.
  const auto over = ParseMultipart("--b\r\n" + header + "v\r\n--b--\r\n", "b",
                                   {.max_part_header = header.size() - 1});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(), "multipart: part header too large");
}

TEST(ParseMultipart, LargeFileIsNotCopied) {
  // Three MiB of 'a' contain no dash, so no delimiter can arise in the data. The line-end
  // characters strewn in below give the search many false starts that it has to pass over.
  std::string data(3 << 20, 'a');
  for (std::size_t i = 0; i < data.size(); i += 4093) data[i] = '\r';
  for (std::size_t i = 7; i < data.size(); i += 8191) data[i] = '\n';
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big\"\r\n\r\n" + data +
      "\r\n--b--\r\n";
  const auto form = ParseMultipart(body, "b");
  ASSERT_TRUE(form.has_value()) << form.error().Message();
  ASSERT_EQ(form->parts.size(), 1u);
  // The first empty line of the body ends the header block, and the data starts 4 bytes after it.
  // Equal addresses prove a view into the body; equal contents alone would also fit a copy.
  EXPECT_EQ(form->parts[0].data.data(), body.data() + body.find("\r\n\r\n") + 4);
  EXPECT_EQ(form->parts[0].data, data);
}

}  // namespace
}  // namespace velmora::web

namespace velmora::web {
namespace {

// Large bodies are searched window by window (4 MiB): a delimiter across a window's edge is
// still found, and the scan reports its progress only up to bytes it will not read again.
TEST(ParseMultipart, LargeBodiesAcrossSearchWindows) {
  // This must equal the parser's own window. With another value the test would still pass, but its
  // delimiters would no longer lie across an edge.
  constexpr std::size_t kWindow = 4 << 20;
  const std::string head =
      Crlf("--b\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\n\n");
  // With 0 the delimiter ends exactly at the window's edge, 1 and 3 split it, 5 starts it on the
  // edge, and 7 and 64 put it wholly beyond.
  for (std::size_t shift : {0, 1, 3, 5, 7, 64}) {
    SCOPED_TRACE("delimiter ends " + std::to_string(shift) + " bytes past the window");
    // "\r\n--b" (5 bytes) begins so that it ends shift bytes past the first window.
    const std::size_t data_size = kWindow + shift - 5;
    std::string data(data_size, 'x');
    data[data_size / 2] = '\n';  // a bare line end inside the data is data
    const std::string body =
        head + data + Crlf("\n--b\nContent-Disposition: form-data; name=\"g\"\n\nv\n--b--\n");
    std::vector<std::size_t> reported;
    MultipartLimits limits;
    // The callback keeps a reference to reported, which is declared before limits and so outlives
    // it. Both are new for every shift, so offsets of one body do not mix with those of the next.
    limits.scanned = [&](std::size_t offset) { reported.push_back(offset); };
    const auto form = ParseMultipart(body, "b", limits);
    ASSERT_TRUE(form.has_value()) << form.error().Message();
    ASSERT_EQ(form->parts.size(), 2u);
    // The data is megabytes long, so its length is compared and not its text. A delimiter found
    // too early or too late would change the length.
    EXPECT_EQ(form->parts[0].data.size(), data_size);
    EXPECT_EQ(form->parts[1].data, "v");
    // Offsets count from the start of the body, and the bound is where the first delimiter begins.
    // A larger offset would declare bytes finished that are still needed to recognise that
    // delimiter.
    for (std::size_t offset : reported) EXPECT_LE(offset, head.size() + data_size);
  }
  // Without a closing delimiter the scan reaches the end and reports its windows.
  std::string cut = head + std::string(3 * kWindow, 'y');
  std::vector<std::size_t> reported;
  MultipartLimits limits;
  limits.scanned = [&](std::size_t offset) { reported.push_back(offset); };
  // The parse fails, but the callback has been called along the way, so progress may be reported
  // for a body that is refused in the end.
  EXPECT_FALSE(ParseMultipart(cut, "b", limits).has_value());
  ASSERT_GE(reported.size(), 2u);
  // Offsets may repeat but not go back, so a receiver can treat the latest one as the point up to
  // which the body is done.
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  // More than two windows, 8388608 bytes, shows that the offsets are positions in the body and not
  // the sizes of single windows, and that reporting goes on into the last one.
  EXPECT_GT(reported.back(), 2 * kWindow);
}

}  // namespace
}  // namespace velmora::web
