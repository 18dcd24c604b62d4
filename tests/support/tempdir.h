// A fresh temporary folder for one test, removed afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace velmora::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

//! Writes a whole file (test fixtures).
void WriteText(const std::filesystem::path& path, const std::string& text);
//! Reads a whole file, empty when missing.
std::string ReadText(const std::filesystem::path& path);

}  // namespace velmora::testing
