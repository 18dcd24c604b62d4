// Unit storage: packing small files into units, files kept by themselves, reading and deleting.
#include "storage/storage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

#include "core/file.h"
#include "core/platform.h"

namespace velmora::storage {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnitsFile = "units.txt";

// A positive decimal number filling the whole line; anything else is a bad line.
bool ParseUnit(std::string_view line, std::int64_t& unit) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (ec != std::errc() || end != line.data() + line.size() || value <= 0) return false;
  unit = value;
  return true;
}

// Writes the bytes as the whole content of a new (or truncated) file, on the disk together with
// its folder entry before the caller commits the row that names it: the database commits durably,
// and a row that outlives a power failure must find its bytes.
Status WriteWhole(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return Failf("open %s: %s", path.string(), core::platform::LastErrorText());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return Failf("write %s: %s", path.string(), core::platform::LastErrorText());
  if (auto st = core::platform::SyncPath(path); !st) return st;
  return core::platform::SyncPath(path.parent_path());
}

// Exactly length bytes at offset. A record must lie whole inside its file: a file that ends
// before the record does is damaged, and handing out zero-filled bytes would hide that.
Result<std::string> ReadAt(const fs::path& path, std::int64_t offset, std::int64_t length) {
  if (offset < 0 || length < 0)
    return Failf("read %s: bad range %d+%d", path.string(), offset, length);
  std::ifstream in(path, std::ios::binary);
  if (!in) return Failf("open %s: %s", path.string(), core::platform::LastErrorText());
  if (length == 0) return std::string();
  // The size first: a damaged record must not make us allocate what its row claims.
  auto size = static_cast<std::int64_t>(in.seekg(0, std::ios::end).tellg());
  if (size < 0 || !in.seekg(offset))
    return Failf("seek %s: %s", path.string(), core::platform::LastErrorText());
  if (offset >= size) return Failf("read %s: EOF", path.string());
  if (length > size - offset)
    return Failf("read %s: unexpected EOF: %d of %d bytes", path.string(), size - offset, length);
  std::string buffer(static_cast<std::size_t>(length), '\0');
  in.read(buffer.data(), length);
  if (in.gcount() != length)
    return Failf("read %s: unexpected EOF: %d of %d bytes", path.string(), in.gcount(), length);
  return buffer;
}

}  // namespace

Result<std::unique_ptr<Storage>> Storage::Open(const fs::path& folder) {
  std::unique_ptr<Storage> s(new Storage());
  s->Path = folder;
  fs::path trimmed = folder;
  while (!trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
  s->WS = trimmed.parent_path().filename().string();

  fs::path list = folder / kUnitsFile;
  std::error_code ec;
  if (!fs::exists(list, ec)) return s;
  auto text = core::ReadWholeFile(list);
  if (!text) return std::unexpected(text.error());
  core::ForEachLine(*text, [&](std::string_view line) {
    std::int64_t unit = 0;
    if (ParseUnit(line, unit)) s->Units.push_back(unit);
    return true;
  });
  return s;
}

fs::path Storage::DirOf(std::int64_t n) const { return Path / std::to_string(n / 1000 + 1); }

fs::path Storage::UnitPath(std::int64_t unit) const {
  return DirOf(unit) / (std::to_string(unit) + ".unit");
}

fs::path Storage::FilePath(std::int64_t id) const { return DirOf(id) / std::to_string(id); }

Status Storage::MakeDir(std::int64_t n) {
  std::int64_t dir = n / 1000 + 1;
  if (Dirs.contains(dir)) return {};
  if (auto st = core::CreateDir(DirOf(n)); !st) return st;
  // The new folder's entry, durable before any file in it is named by a committed row.
  if (auto st = core::platform::SyncPath(Path); !st) return st;
  Dirs[dir] = true;
  return {};
}

Status Storage::SaveUnits() {
  std::string text;
  for (std::size_t i = 0; i < Units.size(); ++i) {
    if (i > 0) text += '\n';
    text += std::to_string(Units[i]);
  }
  return core::WriteFileAtomic(Path / kUnitsFile, text);
}

Result<Placement> Storage::AddFile(std::int64_t id, std::string_view bytes,
                                   std::int64_t preview_size) {
  auto n = static_cast<std::int64_t>(bytes.size());
  if (n >= cloud_limit_) {
    if (auto st = CloudAdd(id, bytes); !st) return std::unexpected(st.error());
    return Placement{CloudUnit, 0};
  }

  if (n < PackLimit || preview_size > 0) {
    if (!Units.empty()) {
      std::int64_t unit = Units.back();
      fs::path path = UnitPath(unit);
      // in|out never creates the file: a listed unit that vanished must not restart at 0.
      std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
      if (!out) return Failf("open %s: %s", path.string(), core::platform::LastErrorText());
      out.seekp(0, std::ios::end);
      auto offset = static_cast<std::int64_t>(out.tellp());
      if (offset < 0) return Failf("seek %s: %s", path.string(), core::platform::LastErrorText());
      out.write(bytes.data(), n);
      out.close();
      if (!out) return Failf("write %s: %s", path.string(), core::platform::LastErrorText());
      if (auto st = core::platform::SyncPath(path); !st) return std::unexpected(st.error());
      if (n + offset >= UnitLimit) {
        std::erase(Units, unit);
        if (auto st = SaveUnits(); !st) return std::unexpected(st.error());
      }
      return Placement{unit, offset};
    }
    if (auto st = MakeDir(id); !st) return std::unexpected(st.error());
    if (auto st = WriteWhole(UnitPath(id), bytes); !st) return std::unexpected(st.error());
    Units.push_back(id);
    if (auto st = SaveUnits(); !st) return std::unexpected(st.error());
    return Placement{id, 0};
  }

  if (auto st = MakeDir(id); !st) return std::unexpected(st.error());
  if (auto st = WriteWhole(FilePath(id), bytes); !st) return std::unexpected(st.error());
  return Placement{0, 0};
}

Result<Placement> Storage::AddFile(std::int64_t id, const core::FileSlice& source) {
  std::int64_t n = source.length;
  if (n < PackLimit || n >= cloud_limit_) {
    // Packed files are small; cloud copies are sent whole.
    auto bytes = source.ReadAll();
    if (!bytes) return std::unexpected(bytes.error());
    return AddFile(id, *bytes, 0);
  }
  if (auto st = MakeDir(id); !st) return std::unexpected(st.error());
  fs::path path = FilePath(id);
  auto out = std::make_shared<core::OpenFile>(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out->fd() < 0) return Failf("open %s: %s", path.string(), core::platform::LastErrorText());
  if (auto st = source.CopyTo(out->fd()); !st)
    return Failf("write %s: %s", path.string(), st.error().Message());
  return Placement{0, 0};
}

Result<fs::path> Storage::PathOf(std::int64_t unit, std::int64_t id) {
  if (unit == CloudUnit) return CloudGet(id);
  return unit > 0 ? UnitPath(unit) : FilePath(id);
}

Result<std::string> Storage::ReadFile(std::int64_t unit, std::int64_t id, std::int64_t offset,
                                      std::int64_t length) {
  auto path = PathOf(unit, id);
  if (!path) return std::unexpected(path.error());
  return ReadAt(*path, offset, length);
}

Result<core::FileSlice> Storage::OpenSlice(std::int64_t unit, std::int64_t id, std::int64_t offset,
                                           std::int64_t length) {
  auto path = PathOf(unit, id);
  if (!path) return std::unexpected(path.error());
  if (offset < 0 || length < 0)
    return Failf("read %s: bad range %d+%d", path->string(), offset, length);
  auto file = core::OpenFile::Open(*path);
  if (!file) return std::unexpected(file.error());
  struct stat st {};
  if (::fstat((*file)->fd(), &st) != 0)
    return Failf("stat %s: %s", path->string(), core::platform::LastErrorText());
  // The same checks as a read: a record must lie whole inside its file.
  std::int64_t size = st.st_size;
  if (length > 0 && offset >= size) return Failf("read %s: EOF", path->string());
  if (length > size - offset)
    return Failf("read %s: unexpected EOF: %d of %d bytes", path->string(), size - offset, length);
  return core::FileSlice{std::move(*file), offset, length};
}

Status Storage::DeleteFile(std::int64_t unit, std::int64_t id) {
  if (unit == 0) {
    fs::path path = FilePath(id);
    std::error_code ec;
    if (!fs::remove(path, ec)) {
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return Failf("remove %s: %s", path.string(), ec.message());
    }
    return {};
  }
  if (unit == CloudUnit) return CloudDelete(id);
  return {};
}

Status Storage::RepackStart(std::int64_t unit) { return {}; }
Status Storage::RepackCommit() { return {}; }
Status Storage::RepackRollback() { return {}; }

}  // namespace velmora::storage
