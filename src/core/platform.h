// The small platform layer: everything that differs between operating systems.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::core::platform {

//! The text of the last operating-system error (errno).
std::string LastErrorText();

//! Writes the file whole through a temporary file in the same folder, flushed and renamed.
Status WriteAtomic(const std::filesystem::path& path, std::string_view data,
                   std::filesystem::perms perms);

//! Forces what was written to the file (or the entries of the folder) to the disk, so that it
//! outlives a power failure and not just the process.
Status SyncPath(const std::filesystem::path& path);

//! Opens the file to force its data to the disk again and again (SyncData); the descriptor.
Result<int> OpenForSync(const std::filesystem::path& path);
//! Forces the data written to the file so far to the disk (its size included, not its times).
Status SyncData(int fd);
//! Closes a descriptor of OpenForSync.
void CloseFile(int fd);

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

//! The limits of open files of the process.
struct FileLimits {
  //! The soft limit before the call.
  std::uint64_t Before = 0;
  //! The soft limit now.
  std::uint64_t Soft = 0;
  std::uint64_t Hard = 0;
};
//! Raises the soft limit of open files to the hard limit (a server holds a descriptor per
//! connection, and the usual soft limit of 1,024 is far below what it may hold).
Result<FileLimits> RaiseOpenFileLimit();

//! The moment broken down in the server's time zone; nothing when it cannot be represented.
std::optional<std::tm> LocalTime(std::time_t moment);
//! The moment broken down in UTC; nothing when it cannot be represented.
std::optional<std::tm> UTCTime(std::time_t moment);

//! A file that lives in memory only, for libraries that can write to a path but not to memory.
//! It disappears with the object.
class MemoryFile {
 public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  //! False when the file could not be created.
  bool Ok() const { return fd_ >= 0; }
  //! A path that opens the file while the object lives.
  std::string Path() const;
  //! Everything written to the file so far.
  Result<std::string> Read() const;

 private:
  int fd_ = -1;
};

}  // namespace velmora::core::platform
