// The request parser of the listeners and where request bodies are kept.
#include "web/bodies.h"

namespace velmora::web {

namespace {
std::string_view Std(boost::beast::string_view v) { return {v.data(), v.size()}; }
}  // namespace

// A body of exactly above_ bytes still stays in memory; only a longer one goes to disk. A chunked
// body declares no length, so nothing is prepared here and Put decides as the bytes arrive.
void BodySink::Init(std::optional<std::uint64_t> length, boost::beast::error_code& ec) {
  ec = {};
  if (length && *length > above_) {
    Spool(ec);
  } else if (length) {
    // Reached only when the length is at most above_, so a declared length cannot make this
    // reserve more than that.
    req_.Body.reserve(static_cast<std::size_t>(*length));
  }
}

void BodySink::Put(std::string_view piece, boost::beast::error_code& ec) {
  ec = {};
  // Catches a body that outgrows memory without having declared it. With above_ at 100, 90 bytes
  // held and a piece of 20, 110 exceeds 100: the 90 bytes move to the file and the 20 follow them
  // there. With a null dir_, Spool does nothing and the piece is appended to Body below.
  if (!req_.BodyFile && req_.Body.size() + piece.size() > above_) {
    Spool(ec);
    if (ec) return;
  }
  if (req_.BodyFile) {
    if (auto st = req_.BodyFile->Append(piece); !st) Fail(st.error().Message(), ec);
  } else {
    req_.Body.append(piece);
  }
}

void BodySink::Fail(std::string text, boost::beast::error_code& ec) {
  // The error code can only say "I/O error", so the text is kept aside for BodyError.
  error_ = std::move(text);
  ec = boost::system::errc::make_error_code(boost::system::errc::io_error);
}

void BodySink::Spool(boost::beast::error_code& ec) {
  if (dir_ == nullptr || req_.BodyFile) return;
  auto file = core::SpoolFile::Create(*dir_);
  if (!file) return Fail(file.error().Message(), ec);
  req_.BodyFile = std::move(*file);
  // Bytes already received must enter the file before the piece that caused the move, or the body
  // would be out of order.
  if (auto st = req_.BodyFile->Append(req_.Body); !st) return Fail(st.error().Message(), ec);
  // Swapping with an empty string gives the memory back, where clear() would keep the capacity.
  std::string().swap(req_.Body);
}

void RequestParser::on_request_impl(boost::beast::http::verb, View method, View target, int version,
                                    boost::beast::error_code& ec) {
  ec = {};
  req_.Method.assign(method.data(), method.size());
  req_.Target.assign(target.data(), target.size());
  req_.Version = version;
  req_.Body.clear();
  req_.BodyFile.reset();
  fields_ = 0;
}

void RequestParser::on_response_impl(int, View, int, boost::beast::error_code& ec) {
  ec = boost::beast::http::error::bad_method;  // never called for requests
}

void RequestParser::on_field_impl(boost::beast::http::field, View name, View value,
                                  boost::beast::error_code& ec) {
  ec = {};
  // The pairs of the previous request are written over, so their strings keep their capacity.
  if (fields_ < req_.Headers.size()) {
    req_.Headers[fields_].first.assign(name.data(), name.size());
    req_.Headers[fields_].second.assign(value.data(), value.size());
  } else {
    req_.Headers.emplace_back(Std(name), Std(value));
  }
  ++fields_;
}

void RequestParser::on_header_impl(boost::beast::error_code& ec) {
  ec = {};
  // Fields left from a longer previous request are cut off here: after 12 fields, a request with 8
  // would otherwise still show the last 4 old ones.
  req_.Headers.resize(fields_);
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length,
                                      boost::beast::error_code& ec) {
  sink_.Init(length ? std::optional<std::uint64_t>(*length) : std::nullopt, ec);
}

std::size_t RequestParser::on_body_impl(View body, boost::beast::error_code& ec) {
  sink_.Put(Std(body), ec);
  // A piece is taken whole or, on failure, reported as not consumed.
  return ec ? 0 : body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, View, boost::beast::error_code& ec) {
  // Chunk sizes are not needed, since Put counts the bytes it is given.
  ec = {};
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, View body,
                                              boost::beast::error_code& ec) {
  sink_.Put(Std(body), ec);
  return ec ? 0 : body.size();
}

void RequestParser::on_finish_impl(boost::beast::error_code& ec) { ec = {}; }

}  // namespace velmora::web
