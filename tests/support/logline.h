// Reading log lines back in tests.
#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

//! The "|"-separated fields of a log line, without its line end.
std::vector<std::string> LogFields(const std::string& line);

}  // namespace velmora::testing
