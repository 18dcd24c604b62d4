// Running an external program without a shell: the platform part of sys::Process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velmora::core::platform {

//! What to run and how its standard streams are connected.
struct ProgramRun {
  //! The program: a path, or a name looked up in PATH.
  std::string program;
  //! The arguments after the program name, passed as they are (no shell).
  std::vector<std::string> args;
  //! Written to the program's standard input, which is then closed; none: the null device.
  std::optional<std::string_view> input;
  //! Receives (appended) the standard output; nullptr: the null device.
  std::string* output = nullptr;
  //! Receives (appended) the standard error; nullptr: the null device.
  std::string* error = nullptr;
};

//! How a program ended.
struct ProgramExit {
  //! The exit status when the program exited; -1 when a signal ended it.
  int status = 0;
  //! The number of the signal that ended the program, or 0.
  int signal = 0;
};

//! Starts the program, feeds and collects its streams, waits for it to end and reports how it
//! ended. Only a failure to start or to wait is an error. Safe from any number of threads: no
//! descriptor of one run leaks into another's program.
Result<ProgramExit> RunProgram(const ProgramRun& run);

//! The name of a signal as a short text ("killed", "terminated", ...).
std::string SignalName(int signal);

}  // namespace velmora::core::platform
