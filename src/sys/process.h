// Running an external program with its streams connected to memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velmora::sys {

//! Runs the program (a path or a name looked up in PATH) with the arguments, without a shell,
//! and waits for it. The input, when given, is written to its standard input; output and error,
//! when given, receive (appended) its standard output and standard error; streams not given are
//! connected to the null device. A failure to start, an exit status other than 0 ("exit status
//! 2") and an ending by a signal ("signal: killed") are errors.
Status Process(std::string_view program, std::optional<std::string_view> input, std::string* output,
               std::string* error, const std::vector<std::string>& args);

}  // namespace velmora::sys
