// The HTTP request and response as handlers see them, independent of the socket layer.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/spool.h"

namespace velmora::web {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

//! Case-insensitive ASCII comparison of header names and tokens.
bool EqualFold(std::string_view a, std::string_view b);

//! One request, read whole.
struct Request {
  std::string Method;
  //! The request target: path and query as sent ("/api/app?x=1").
  std::string Target;
  HeaderList Headers;
  //! The body when it was kept in memory.
  std::string Body;
  //! The body when it was large enough to be spooled to disk (Body is then empty).
  std::shared_ptr<core::SpoolFile> BodyFile;
  //! The remote address of the connection ("10.0.0.5:51234" or "[::1]:51234").
  std::string RemoteAddr;
  bool TLS = false;
  int Version = 11;

  //! The first value of the header, empty when absent.
  std::string_view Header(std::string_view name) const;
  //! The target without its query.
  std::string_view RawPath() const;
  //! The query without "?", empty when none.
  std::string_view RawQuery() const;
  //! The body's bytes, wherever they are kept; a spooled body is mapped from its file.
  Result<std::string_view> BodyBytes() const;
};

//! One response under construction.
class Response {
 public:
  int status = 0;  // 0 until written: then 200

  //! Replaces every value of the header with one value.
  void Set(std::string_view name, std::string value);
  //! Adds a value of the header.
  void Add(std::string_view name, std::string value);
  //! The first value of the header, empty when absent.
  std::string_view Get(std::string_view name) const;
  const HeaderList& AllHeaders() const { return headers_; }

  //! Sets the status unless one was set already.
  void WriteHeader(int code) {
    if (!header_written_) {
      status = code;
      header_written_ = true;
    }
  }
  bool HeaderWritten() const { return header_written_; }
  //! Appends to the owned body; the status becomes 200 unless set before.
  void Write(std::string_view data);
  //! Sends bytes that outlive the response (embedded files) without copying them.
  void WriteStatic(std::string_view data);
  //! The body to send.
  std::string_view Body() const { return static_ ? static_body_ : std::string_view(body_); }
  //! Sends a stretch of an open file as the body: it is read in bounded chunks while it is
  //! written, never whole. Replaces anything written before.
  void SendFile(core::FileSlice slice);
  //! The file set by SendFile (empty otherwise).
  const core::FileSlice& File() const { return file_; }
  //! True once anything (header or body) was written.
  bool Written() const { return header_written_; }
  //! Holds the finished response back until the time: the connection waits on a timer, so no
  //! thread is kept busy meanwhile.
  void SendNotBefore(std::chrono::steady_clock::time_point when) { not_before_ = when; }
  //! The time set by SendNotBefore, if any.
  std::optional<std::chrono::steady_clock::time_point> NotBefore() const { return not_before_; }

 private:
  HeaderList headers_;
  bool header_written_ = false;
  std::string body_;
  bool static_ = false;
  std::string_view static_body_;
  core::FileSlice file_;
  std::optional<std::chrono::steady_clock::time_point> not_before_;
};

}  // namespace velmora::web
