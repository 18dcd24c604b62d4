// The small platform layer: everything that differs between operating systems.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::core::platform {

//! The text of the last operating-system error (errno).
std::string LastErrorText();

//! Writes the file whole through a temporary file in the same folder, flushed and renamed.
Status WriteAtomic(const std::filesystem::path& path, std::string_view data,
                   std::filesystem::perms perms);

//! Creates the file empty, readable and writable by its owner only, unless something already
//! exists at the path (which is left as it is).
Status CreateFileIfMissing(const std::filesystem::path& path);

//! True when standard input is a terminal.
bool StdinIsTerminal();

//! Reads one line from standard input without its line end, with the terminal's echo switched
//! off when standard input is a terminal.
Result<std::string> ReadLineNoEcho();

//! Points standard output and standard error at the open file descriptor.
Status RedirectStdio(int fd);

//! Writes the calling thread's stack trace to standard error.
void PrintStackTrace();

}  // namespace velmora::core::platform
