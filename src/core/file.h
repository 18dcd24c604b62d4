// File helpers: folder creation, line reading from the embedded files or a folder, and
// atomic whole-file writes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::core {

//! A tree of files to read by relative name: the embedded files or a folder on disk.
class FileTree {
 public:
  virtual ~FileTree() = default;
  //! The whole content of the named file.
  virtual Result<std::string> Read(std::string_view name) const = 0;
};

//! The files carried inside the program.
const FileTree& EmbeddedTree();

//! The files below a folder on disk.
class DirTree : public FileTree {
 public:
  explicit DirTree(std::filesystem::path root) : root_(std::move(root)) {}
  Result<std::string> Read(std::string_view name) const override;

 private:
  std::filesystem::path root_;
};

//! Permissions of what the program creates: data, logs and folders are its owner's alone.
inline constexpr std::filesystem::perms kPrivateFile = std::filesystem::perms(0600);
inline constexpr std::filesystem::perms kPrivateDir = std::filesystem::perms(0700);

//! Creates the folder with permissions 0700 unless something already exists at the path.
Status CreateDir(const std::filesystem::path& path);

//! The longest line ReadLines accepts; a line of this length or more ends the reading.
inline constexpr std::size_t kMaxLine = 65536;

//! Calls fn with each line of the file (without "\n" or "\r\n") until fn returns false or the
//! file ends. A line of kMaxLine bytes or more silently ends the reading. Only opening and
//! reading errors are returned.
Status ReadLines(const FileTree& tree, std::string_view name,
                 const std::function<bool(std::string_view)>& fn);
//! The same over a text already in memory.
void ForEachLine(std::string_view text, const std::function<bool(std::string_view)>& fn);

//! Replaces the file with the data atomically (temporary file in the same folder, flush,
//! rename), leaving it with the given permission bits.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                       std::filesystem::perms perms = kPrivateFile);

//! The whole content of a file on disk.
Result<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace velmora::core
