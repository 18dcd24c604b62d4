// File helpers shared by every subsystem.
#include "core/file.h"

#include <fstream>
#include <sstream>

#include "core/platform.h"
#include "core/resources.h"

namespace velmora::core {
namespace fs = std::filesystem;

namespace {
// Reads files from the program itself or from a folder through one interface, so ReadLines works
// the same on both. It loads the whole text first and lets ForEachLine walk over it without
// copying. The lines are views into that text, so a callback of ReadLines must copy what it wants
// to keep.
class EmbeddedFileTree : public FileTree {
 public:
  Result<std::string> Read(std::string_view name) const override {
    auto data = Embedded(name);
    if (!data) return Failf("open %s: file does not exist", std::string(name));
    return std::string(*data);
  }
};
}  // namespace

const FileTree& EmbeddedTree() {
  static const EmbeddedFileTree tree;
  return tree;
}

Result<std::string> DirTree::Read(std::string_view name) const {
  return ReadWholeFile(root_ / name);
}

Result<std::string> ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failf("open %s: %s", path.string(), platform::LastErrorText());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return Failf("read %s: %s", path.string(), platform::LastErrorText());
  return out.str();
}

Status CreateDir(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as existing; whatever is
  // there keeps its permissions.
  if (fs::exists(fs::symlink_status(path, ec))) return {};
  if (!fs::create_directory(path, ec) && ec)
    return Failf("mkdir %s: %s", path.string(), ec.message());
  fs::permissions(path, kPrivateDir, ec);
  return {};
}

void ForEachLine(std::string_view text, const std::function<bool(std::string_view)>& fn) {
  // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Measured before the "\r" is removed, so that byte counts toward the limit.
    if (line.size() >= kMaxLine) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

Status ReadLines(const FileTree& tree, std::string_view name,
                 const std::function<bool(std::string_view)>& fn) {
  auto text = tree.Read(name);
  if (!text) return std::unexpected(text.error());
  ForEachLine(*text, fn);
  return {};
}

Status WriteFileAtomic(const fs::path& path, std::string_view data, fs::perms perms) {
  return platform::WriteAtomic(path, data, perms);
}

}  // namespace velmora::core
