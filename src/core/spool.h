// Open files shared by the parts of a request: a request body spooled to disk, or a stretch of
// a stored file being delivered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::core {

//! An open file descriptor, closed with the last holder.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  //! Opens an existing file for reading.
  static Result<std::shared_ptr<OpenFile>> Open(const std::filesystem::path& path);

 private:
  int fd_;
};

//! length bytes at offset of an open file.
struct FileSlice {
  std::shared_ptr<const OpenFile> file;
  std::int64_t offset = 0;
  std::int64_t length = 0;

  explicit operator bool() const { return file != nullptr; }
  //! Up to size bytes at pos (relative to the slice) into buffer; the count read. A file that
  //! ends inside the slice is an error.
  Result<std::size_t> ReadAt(std::int64_t pos, char* buffer, std::size_t size) const;
  //! The whole slice in memory.
  Result<std::string> ReadAll() const;
  //! Writes the whole slice to the end of the open descriptor out, in bounded chunks.
  Status CopyTo(int out) const;
};

//! A file without a name on disk that a request body is written into: it is created in the
//! folder and unlinked at once, so its space comes back when the last holder lets go, also
//! after a crash. Used from one thread at a time.
class SpoolFile {
 public:
  //! Name prefix of the short-lived directory entries (RemoveSpoolLeftovers clears them).
  static constexpr std::string_view kPrefix = "body-";

  static Result<std::shared_ptr<SpoolFile>> Create(const std::filesystem::path& dir);
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  Status Append(std::string_view bytes);
  std::int64_t Size() const { return size_; }
  //! The whole file mapped for reading (mapped on first use, after the last Append).
  Result<std::string_view> View() const;
  //! Gives back the memory of the mapped pages before offset of View(); they are read from the
  //! disk again if touched later, so views into them stay valid.
  void Release(std::size_t offset) const;
  //! length bytes at offset of the file, sharing the descriptor.
  FileSlice Slice(std::int64_t offset, std::int64_t length) const;

 private:
  explicit SpoolFile(std::shared_ptr<OpenFile> file) : file_(std::move(file)) {}
  std::shared_ptr<OpenFile> file_;
  std::int64_t size_ = 0;
  mutable std::mutex mutex_;  // guards the mapping
  mutable char* map_ = nullptr;
  mutable std::size_t released_ = 0;
};

//! Removes the spool entries a killed run may have left in the folder.
void RemoveSpoolLeftovers(const std::filesystem::path& dir);

}  // namespace velmora::core
