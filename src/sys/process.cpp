// Process: an external program's run turned into an error value.
#include "sys/process.h"

#include "core/platform_process.h"

namespace velmora::sys {

// Hands the arguments and stream pointers to RunProgram, then sorts the outcome: an error of the
// run itself is passed on, an ending by a signal is reported before the exit status is looked at.
Status Process(std::string_view program, std::optional<std::string_view> input, std::string* output,
               std::string* error, const std::vector<std::string>& args) {
  core::platform::ProgramRun run{std::string(program), args, input, output, error};
  auto ended = core::platform::RunProgram(run);
  if (!ended) return std::unexpected(std::move(ended.error()));
  if (ended->signal != 0) return Fail("signal: " + core::platform::SignalName(ended->signal));
  if (ended->status != 0) return Failf("exit status %d", ended->status);
  return {};
}

}  // namespace velmora::sys
