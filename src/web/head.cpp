// Writing the head of a reply by hand: the connection keeps the buffer, so a warm connection
// writes a head without allocating.
#include "web/head.h"

#include <charconv>

#include "web/beast.h"

namespace velmora::web {
namespace {

bool TokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool Token(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!TokenChar(c)) return false;
  return true;
}

void AppendNumber(std::string& out, std::uint64_t n) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and ec needs no check.
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

void AppendValue(std::string& out, std::string_view value) {
  // Cleaning starts at the value's own first byte, because the line ends already in out must
  // survive. Each control character is replaced one for one, so "a\r\nb" becomes "a", two spaces
  // and "b". Bytes from 0x80 up pass unchanged.
  std::size_t start = out.size();
  out.append(value);
  for (std::size_t i = start; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) out[i] = ' ';
  }
}

}  // namespace

bool StatusWithoutBody(int status) {
  return (status >= 100 && status < 200) || status == 204 || status == 304;
}

void WriteHead(std::string& out, int status, int version, const HeaderList& headers,
               std::optional<std::uint64_t> content_length, bool keep_alive) {
  namespace http = boost::beast::http;
  // Clearing keeps the capacity, which is what lets a reused buffer be filled without allocating.
  out.clear();
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  AppendNumber(out, static_cast<std::uint64_t>(status));
  out += ' ';
  auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  for (const auto& [name, value] : headers) {
    // The length and connection fields are written below from the arguments; letting a handler's
    // copies through could produce duplicates or contradict how the body is really sent.
    if (!Token(name) || EqualFold(name, "Content-Length") || EqualFold(name, "Connection") ||
        EqualFold(name, "Transfer-Encoding"))
      continue;
    out.append(name);
    out.append(": ");
    AppendValue(out, value);
    out.append("\r\n");
  }
  if (content_length) {
    out.append("Content-Length: ");
    AppendNumber(out, *content_length);
    out.append("\r\n");
  }
  // HTTP/1.1 connections persist by default, so only closing is announced. HTTP/1.0 closes by
  // default, so staying open has to be stated.
  if (!keep_alive) {
    out.append("Connection: close\r\n");
  } else if (version == 10) {
    out.append("Connection: keep-alive\r\n");
  }
  // The empty line ends the head and is needed even when no field was written.
  out.append("\r\n");
}

}  // namespace velmora::web
