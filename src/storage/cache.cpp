// The file cache: one folder of plain files and an in-memory list ordered by last use.
#include "storage/cache.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/app.h"
#include "core/file.h"
#include "core/log.h"

namespace velmora::storage::cache {
namespace fs = std::filesystem;

namespace {

// Keeps a folder of files and an in-memory use order in step, so that the files unused for longest
// can be removed first. Init must run before the rest, as it sets the folder and rebuilds the list
// from what is on disk. Add writes a file and then lists it through add, which also evicts; Get
// moves a hit to the newest end, and Delete drops both the entry and the file. One mutex guards
// the shared state.
struct Entry {
  std::string name;
  Clock::time_point last;
};

struct NameHash {
  using is_transparent = void;
  // Hashing a string_view, together with the transparent equality of the index, lets find take a
  // name without building a std::string.
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

using List = std::list<Entry>;

// The cache of the process. mutex guards everything below it; the list runs from the oldest
// entry (front) to the newest (back), and index points into it by name.
struct State {
  std::mutex mutex;
  fs::path folder;
  List order;
  std::unordered_map<std::string, List::iterator, NameHash, std::equal_to<>> index;
  std::function<Clock::time_point()> now;
};

State& Cache() {
  static State state;
  return state;
}

// Reads the replaceable clock, so the caller must hold the mutex.
Clock::time_point Now(const State& s) { return s.now ? s.now() : Clock::now(); }

}  // namespace

// Entries are gathered aside and listed only after the whole scan succeeds, so a failure leaves
// the list empty rather than half filled. Nothing is evicted here, even above kMaxEntries.
Status Init(std::string_view name) {
  State& s = Cache();
  std::lock_guard lock(s.mutex);
  s.order.clear();
  s.index.clear();
  s.folder = core::AppDir() / name;
  if (auto st = core::CreateDir(s.folder); !st) return st;

  std::vector<Entry> found;
  std::error_code ec;
  fs::directory_iterator it(s.folder, ec);
  if (ec) return Failf("open %s: %s", s.folder.string(), ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Failf("readdir %s: %s", s.folder.string(), ec.message());
    bool dir = it->is_directory(ec);
    if (ec) return Failf("stat %s: %s", it->path().string(), ec.message());
    if (dir) continue;
    auto modified = it->last_write_time(ec);
    if (ec) return Failf("stat %s: %s", it->path().string(), ec.message());
    found.push_back(
        {it->path().filename().string(),
         std::chrono::time_point_cast<Clock::duration>(std::chrono::file_clock::to_sys(modified))});
  }
  // A failed increment turns the iterator into the end iterator and so leaves the loop; its error
  // is picked up here.
  if (ec) return Failf("readdir %s: %s", s.folder.string(), ec.message());

  std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
    return a.last != b.last ? a.last < b.last : a.name < b.name;
  });
  for (Entry& entry : found) {
    // The key is copied first because the entry itself is moved into the list in the next
    // statement.
    std::string key = entry.name;
    s.index.emplace(std::move(key), s.order.insert(s.order.end(), std::move(entry)));
  }
  return {};
}

Status Add(std::string_view name, std::string_view bytes) {
  fs::path path;
  {
    // The lock covers only the folder read: the disk write runs without it, and add locks the same
    // non-recursive mutex again.
    std::lock_guard lock(Cache().mutex);
    path = Cache().folder / name;
  }
  if (auto st = core::WriteFileAtomic(path, bytes); !st) return st;
  add(name);
  return {};
}

void add(std::string_view name) {
  State& s = Cache();
  std::lock_guard lock(s.mutex);
  Clock::time_point now = Now(s);
  // A name listed again is refreshed: two entries for one file would let the eviction of the
  // older one take the file of the newer one with it.
  if (auto found = s.index.find(name); found != s.index.end()) {
    // Splicing relinks the node without copying it, so the iterator held by the index stays valid.
    s.order.splice(s.order.end(), s.order, found->second);
    found->second->last = now;
  } else {
    s.index.emplace(std::string(name),
                    s.order.insert(s.order.end(), Entry{std::string(name), now}));
  }

  std::size_t excess = s.index.size() > kMaxEntries ? s.index.size() - kMaxEntries : 0;
  // With 503 entries the excess is 3, so at most three go. The loop stops sooner at a front entry
  // used within kKeepAge, which lets the list stay above kMaxEntries.
  while (excess > 0 && s.order.front().last <= now - kKeepAge) {
    Entry oldest = std::move(s.order.front());
    s.order.pop_front();
    s.index.erase(oldest.name);
    std::error_code ec;
    fs::path path = s.folder / oldest.name;
    // remove returns false without an error when the file is missing, so one is supplied for the
    // log. Eviction carries on either way.
    if (!fs::remove(path, ec)) {
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      core::ErrFunc("cache.add", core::Sprintf("remove %s: %s", path.string(), ec.message()));
    }
    --excess;
  }
}

std::string Get(std::string_view name) {
  State& s = Cache();
  std::lock_guard lock(s.mutex);
  auto found = s.index.find(name);
  if (found == s.index.end()) return "";
  if (std::next(found->second) != s.order.end()) {
    s.order.splice(s.order.end(), s.order, found->second);
    found->second->last = Now(s);
  }
  return (s.folder / name).string();
}

Status Delete(std::string_view name) {
  State& s = Cache();
  std::lock_guard lock(s.mutex);
  auto found = s.index.find(name);
  if (found == s.index.end()) return {};
  // The list node goes first, since its iterator is stored in the index entry erased next.
  s.order.erase(found->second);
  s.index.erase(found);
  fs::path path = s.folder / name;
  std::error_code ec;
  if (!fs::remove(path, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    std::string text = core::Sprintf("remove %s: %s", path.string(), ec.message());
    core::ErrFunc("cache.Delete", text);
    return Fail(text);
  }
  return {};
}

fs::path Folder() {
  std::lock_guard lock(Cache().mutex);
  return Cache().folder;
}

// The function is called with the mutex held, so it must not call back into the cache.
void SetClock(std::function<Clock::time_point()> now) {
  std::lock_guard lock(Cache().mutex);
  Cache().now = std::move(now);
}

}  // namespace velmora::storage::cache
