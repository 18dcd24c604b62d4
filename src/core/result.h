// Error values and Result<T>: how every operation of the program reports failure.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/format.h"

namespace velmora {

//! The conditions callers test for; everything else is Other. BadRequest: the request itself
//! could not be read, which the router answers as a JSON error rather than a server failure.
enum class ErrorKind { Other, NotFound, NoRows, BadRequest };

//! One failure: its text exactly as users or logs must see it, a kind, and an optional cause.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other)
      : message_(std::move(message)), kind_(kind) {}
  //! A failure that wraps another; the kind of the cause carries over.
  Error(std::string message, Error cause)
      : message_(std::move(message)),
        kind_(cause.kind_),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  //! The text of the failure.
  const std::string& Message() const { return message_; }
  //! The kind of the failure.
  ErrorKind Kind() const { return kind_; }
  //! True when this failure or one it wraps is of the kind.
  bool Is(ErrorKind kind) const { return kind_ == kind; }
  //! The wrapped failure, or nullptr.
  const Error* Cause() const { return cause_.get(); }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Other;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

//! A failed Result with the given text.
inline std::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected<Error>(Error(std::move(message), kind));
}

//! A failed Result with a printf-style text.
template <class... Args>
std::unexpected<Error> Failf(std::string_view format, const Args&... args) {
  return std::unexpected<Error>(Error(core::Sprintf(format, args...)));
}

//! A failed Result whose text is the given prefix, ": " and the cause's text, keeping the cause.
inline std::unexpected<Error> Wrap(std::string_view prefix, Error cause) {
  std::string text = std::string(prefix) + ": " + cause.Message();
  return std::unexpected<Error>(Error(std::move(text), std::move(cause)));
}

//! The shared not-found error: a handler returns it to get the not-found page.
inline Error ErrNotFound() { return Error("Not found", ErrorKind::NotFound); }

}  // namespace velmora
