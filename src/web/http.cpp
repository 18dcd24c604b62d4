// Requests and responses: header access and body handling.
#include "web/http.h"

#include <algorithm>

namespace velmora::web {

bool EqualFold(std::string_view a, std::string_view b) {
  // The sizes must be compared first, as std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string_view Request::Header(std::string_view name) const {
  for (auto& [k, v] : Headers)
    if (EqualFold(k, name)) return v;
  return {};
}

std::string_view Request::RawPath() const {
  std::string_view t = Target;
  // Without a "?" find returns npos, and substr then yields the whole target.
  return t.substr(0, t.find('?'));
}

std::string_view Request::RawQuery() const {
  std::string_view t = Target;
  auto q = t.find('?');
  // The npos case needs its own branch: npos + 1 wraps to 0 and would return the whole target as
  // the query. Only the first "?" splits, so "/a?b?c" has the path "/a" and the query "b?c".
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

Result<std::string_view> Request::BodyBytes() const {
  if (BodyFile) return BodyFile->View();
  return std::string_view(Body);
}

void Response::SendFile(core::FileSlice slice) {
  // Has no effect when a status was set before, so a handler's own status is kept.
  WriteHeader(200);
  body_.clear();
  static_ = false;
  file_ = std::move(slice);
}

void Response::Set(std::string_view name, std::string value) {
  // Removing first and then appending moves a replaced header to the end of the list.
  std::erase_if(headers_, [&](auto& h) { return EqualFold(h.first, name); });
  headers_.emplace_back(std::string(name), std::move(value));
}

void Response::Add(std::string_view name, std::string value) {
  headers_.emplace_back(std::string(name), std::move(value));
}

std::string_view Response::Get(std::string_view name) const {
  for (auto& [k, v] : headers_)
    if (EqualFold(k, name)) return v;
  return {};
}

void Response::Write(std::string_view data) {
  WriteHeader(200);
  file_ = {};
  // Borrowed bytes are copied into body_ before the new data is added, so WriteStatic("ab")
  // followed by Write("cd") sends "abcd".
  if (static_) {
    body_.assign(static_body_);
    static_ = false;
  }
  body_.append(data);
}

void Response::WriteStatic(std::string_view data) {
  WriteHeader(200);
  // Only a first piece can stay borrowed, since a body made of several pieces needs one continuous
  // buffer.
  if (!static_ && body_.empty()) {
    static_ = true;
    static_body_ = data;
  } else {
    Write(data);
  }
}

}  // namespace velmora::web
