// Spooled request bodies and slices of open files.
#include "core/spool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/platform.h"

namespace velmora::core {
namespace fs = std::filesystem;

namespace {

// Keeps data in files and reads it back by position, in slices or through a memory map. A
// SpoolFile is filled with Append and then read through View or Slice; the first successful View
// of a non-empty file fixes its size, as Append refuses from then on. OpenFile owns the descriptor
// and is shared, so a slice stays readable after its SpoolFile is gone, while the text from View
// lasts only as long as the SpoolFile. File reads and appends name their position, so slices on
// one descriptor do not disturb each other.
constexpr std::size_t kChunk = 1 << 20;

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<OpenFile>> OpenFile::Open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failf("open %s: %s", path.string(), ErrnoText());
  return std::make_shared<OpenFile>(fd);
}

Result<std::size_t> FileSlice::ReadAt(std::int64_t pos, char* buffer, std::size_t size) const {
  if (pos < 0 || pos > length) return Fail("read: position outside the file");
  // pos counts from the start of the slice, and the read is cut at its end: with offset 100,
  // length 50, pos 40 and size 20, 10 bytes are read from file position 140. At pos 50 the result
  // is 0 bytes, not an error.
  auto want = static_cast<std::size_t>(std::min<std::int64_t>(length - pos, size));
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::pread(file->fd(), buffer + got, want - got, offset + pos + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failf("read: %s", ErrnoText());
    // The file ends before the slice does, so the bytes promised by length do not exist.
    if (n == 0) return Fail("read: unexpected EOF");
    got += static_cast<std::size_t>(n);
  }
  return got;
}

Result<std::string> FileSlice::ReadAll() const {
  std::string out(static_cast<std::size_t>(length), '\0');
  for (std::int64_t pos = 0; pos < length;) {
    auto n = ReadAt(pos, out.data() + pos, out.size() - static_cast<std::size_t>(pos));
    if (!n) return std::unexpected(n.error());
    pos += static_cast<std::int64_t>(*n);
  }
  return out;
}

Status FileSlice::CopyTo(int out) const {
  // The buffer holds at most kChunk bytes, whatever the length: a slice of 2.5 MiB passes through
  // in pieces of 1, 1 and 0.5 MiB. Output starts at the current position of out, and a failure
  // leaves there what was already written.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(length, kChunk)));
  for (std::int64_t pos = 0; pos < length;) {
    auto n = ReadAt(pos, buffer.data(), buffer.size());
    if (!n) return std::unexpected(n.error());
    for (std::size_t done = 0; done < *n;) {
      ssize_t w = ::write(out, buffer.data() + done, *n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Failf("write: %s", ErrnoText());
      done += static_cast<std::size_t>(w);
    }
    pos += static_cast<std::int64_t>(*n);
  }
  return {};
}

Result<std::shared_ptr<SpoolFile>> SpoolFile::Create(const fs::path& dir) {
  // A file that never has a name where the system allows it; else a name removed at once.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = (dir / (std::string(kPrefix) + "XXXXXX")).string();
    // mkostemp replaces the X's inside name itself, so name then holds the real path for the
    // unlink. The open descriptor keeps the data alive without a name.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Failf("create a file in %s: %s", dir.string(), ErrnoText());
    ::unlink(name.c_str());
  }
  return std::shared_ptr<SpoolFile>(new SpoolFile(std::make_shared<OpenFile>(fd)));
}

SpoolFile::~SpoolFile() {
  if (map_ != nullptr) ::munmap(map_, static_cast<std::size_t>(size_));
}

Status SpoolFile::Append(std::string_view bytes) {
  // The mapping was made for the current size_, which the destructor also passes to munmap, so
  // size_ must not change any more. This test takes no lock: finish appending before other threads
  // call View.
  if (map_ != nullptr) return Fail("append: the file is mapped");
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(file_->fd(), bytes.data(), bytes.size(), size_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failf("write: %s", ErrnoText());
    // Counted after each partial write, so after a failure size_ still matches the bytes that were
    // stored.
    size_ += n;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string_view> SpoolFile::View() const {
  std::lock_guard lock(mutex_);
  // mmap rejects a length of 0, so an empty file gets an empty view and stays open to Append.
  if (size_ == 0) return std::string_view();
  if (map_ == nullptr) {
    void* p =
        ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_PRIVATE, file_->fd(), 0);
    if (p == MAP_FAILED) return Failf("map: %s", ErrnoText());
    map_ = static_cast<char*>(p);
  }
  return std::string_view(map_, static_cast<std::size_t>(size_));
}

void SpoolFile::Release(std::size_t offset) const {
  std::lock_guard lock(mutex_);
  if (map_ == nullptr) return;
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounded down to a whole page, as the page holding offset may still be in use: with pages of
  // 4096 bytes, 10000 becomes 8192. Dropped pages are read from the file again when touched, so
  // existing views stay valid.
  offset = std::min(offset, static_cast<std::size_t>(size_)) / page * page;
  // Called over and over as a scan goes on: only the stretch new since the last call.
  std::size_t from = released_ < offset ? released_ : 0;
  if (offset > from) ::madvise(map_ + from, offset - from, MADV_DONTNEED);
  released_ = offset;
}

FileSlice SpoolFile::Slice(std::int64_t offset, std::int64_t length) const {
  // The range is not checked here; a slice reaching past the end of the file fails when it is
  // read.
  return FileSlice{file_, offset, length};
}

void RemoveSpoolLeftovers(const fs::path& dir) {
  std::error_code ec;
  // A missing folder sets ec and ends the loop before it starts. A file that cannot be removed
  // does not stop it, because increment sets ec anew.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(SpoolFile::kPrefix)) fs::remove(it->path(), ec);
  }
}

}  // namespace velmora::core
