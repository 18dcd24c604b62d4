// Files carried inside the program (language, schema, templates, web assets).
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velmora::core {

//! One embedded file: its path below resources/ ("langs/russian.lng") and its bytes.
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

//! Every embedded file, sorted by path.
std::span<const EmbeddedFile> EmbeddedFiles();

//! The bytes of the embedded file at path, or nothing.
std::optional<std::string_view> Embedded(std::string_view path);

}  // namespace velmora::core
