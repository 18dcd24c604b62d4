// The object store, reached through the aws command-line tool run as an external program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velmora::storage::aws {

//! "s3://" + the instance-name bucket and the key joined as a clean slash-separated path
//! (backslashes in the key count as slashes).
std::string ObjectAddress(std::string_view key);

//! Copies the local file to the object of the key.
Status Upload(std::string_view local_path, std::string_view key);
//! Copies the object of the key to the local file.
Status Download(std::string_view key, std::string_view local_path);
//! Removes the object of the key.
Status Delete(std::string_view key);
//! Runs "aws s3 --endpoint-url=<s3endpoint>" followed by the arguments, with no input or
//! output and the error stream collected; a failure is logged as "AWSExec error" and returned.
Status Exec(const std::vector<std::string>& args);

}  // namespace velmora::storage::aws
