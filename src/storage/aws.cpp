// The aws tool: base arguments, object addresses and the logging of its failures.
#include "storage/aws.h"

#include <algorithm>
#include <cctype>

#include "core/app.h"
#include "core/log.h"
#include "sys/process.h"

namespace velmora::storage::aws {
namespace {

// The path with empty and "." elements dropped and ".." taking back the element before it;
// ".." at the start of the path is dropped as well.
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string clean;
  for (std::string_view part : parts) {
    if (!clean.empty()) clean += '/';
    clean += part;
  }
  return clean;
}

}  // namespace

std::string ObjectAddress(std::string_view key) {
  std::string slashed(key);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return "s3://" + CleanPath(core::InstanceName() + "/" + slashed);
}

Status Upload(std::string_view local_path, std::string_view key) {
  return Exec({"cp", std::string(local_path), ObjectAddress(key)});
}

Status Download(std::string_view key, std::string_view local_path) {
  return Exec({"cp", ObjectAddress(key), std::string(local_path)});
}

Status Delete(std::string_view key) { return Exec({"rm", ObjectAddress(key)}); }

Status Exec(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"s3", "--endpoint-url=" + core::Cfg().s3endpoint};
  all.insert(all.end(), args.begin(), args.end());
  std::string error;
  auto st = sys::Process("aws", std::nullopt, nullptr, &error, all);
  if (!st) {
    while (!error.empty() && std::isspace(static_cast<unsigned char>(error.back())))
      error.pop_back();
    core::ErrFunc("AWSExec error", error.empty() ? st.error().Message() : error);
  }
  return st;
}

}  // namespace velmora::storage::aws
