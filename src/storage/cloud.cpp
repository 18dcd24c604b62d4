// Cloud copies: files kept in the object store and read through the file cache.
#include <exception>
#include <thread>

#include "core/log.h"
#include "storage/aws.h"
#include "storage/cache.h"
#include "storage/storage.h"

namespace velmora::storage {
namespace fs = std::filesystem;

std::string Storage::CacheName(std::int64_t id) const { return WS + "-" + std::to_string(id); }

std::string Storage::ObjectKey(std::int64_t id) const {
  return WS + "/files/" + std::to_string(id);
}

Status Storage::CloudAdd(std::int64_t id, std::string_view bytes) {
  std::string name = CacheName(id);
  if (auto st = cache::Add(name, bytes); !st) return st;
  // The upload runs after the caller has let go of the storage lock; until it ends, reads are
  // served by the cache. Exec logs its failure, and nothing retries it.
  std::string local = (cache::Folder() / name).string();
  std::string key = ObjectKey(id);
  try {
    std::thread([local, key] { (void)aws::Upload(local, key); }).detach();
  } catch (const std::exception& e) {
    core::ErrFunc("storage.upload", core::Sprintf("%s: %s", key, e.what()));
  }
  return {};
}

Result<fs::path> Storage::CloudGet(std::int64_t id) {
  std::string name = CacheName(id);
  if (std::string cached = cache::Get(name); !cached.empty()) return fs::path(cached);
  fs::path local = cache::Folder() / name;
  if (auto st = aws::Download(ObjectKey(id), local.string()); !st)
    return std::unexpected(st.error());
  cache::add(name);
  return local;
}

Status Storage::CloudDelete(std::int64_t id) {
  (void)cache::Delete(CacheName(id));
  return aws::Delete(ObjectKey(id));
}

}  // namespace velmora::storage
