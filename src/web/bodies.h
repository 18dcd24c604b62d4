// Reading a request straight into the connection's Request: the head into its reused strings,
// the body into memory up to a size and into a file on disk past it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/spool.h"
#include "web/beast.h"
#include "web/http.h"

namespace velmora::web {

//! Where a request body goes: the request's Body up to a size, a spooled file past it.
class BodySink {
 public:
  //! Bodies larger than above move to a file in dir; a null dir keeps every body in memory.
  BodySink(Request& req, const std::filesystem::path* dir, std::uint64_t above)
      : req_(req), dir_(dir), above_(above) {}

  //! The declared length, when there is one: a large body is spooled from its first byte.
  void Init(std::optional<std::uint64_t> length, boost::beast::error_code& ec);
  //! Keeps one piece of the body.
  void Put(std::string_view piece, boost::beast::error_code& ec);
  //! Why keeping the body failed, empty while it did not.
  const std::string& Error() const { return error_; }

 private:
  void Fail(std::string text, boost::beast::error_code& ec);
  void Spool(boost::beast::error_code& ec);

  Request& req_;
  const std::filesystem::path* dir_;
  std::uint64_t above_;
  std::string error_;
};

//! An HTTP/1.1 request parser that writes the request line, the header fields and the body into
//! a Request kept by the connection: its strings keep their capacity from one request to the
//! next, so a warm connection reads a request without allocating.
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  //! Starts a request: the method, target, headers and body of req are replaced as they arrive.
  RequestParser(Request& req, const std::filesystem::path* spool_dir, std::uint64_t spool_above)
      : req_(req), sink_(req, spool_dir, spool_above) {}

  //! Why keeping the body failed, empty while it did not.
  const std::string& BodyError() const { return sink_.Error(); }

 private:
  using View = boost::beast::string_view;
  void on_request_impl(boost::beast::http::verb, View method, View target, int version,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int, View, int, boost::beast::error_code& ec) override;
  void on_field_impl(boost::beast::http::field, View name, View value,
                     boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length,
                         boost::beast::error_code& ec) override;
  std::size_t on_body_impl(View body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, View, boost::beast::error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t, View body, boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  Request& req_;
  BodySink sink_;
  std::size_t fields_ = 0;  // header fields of this request so far
};

}  // namespace velmora::web
