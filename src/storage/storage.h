// The attachment store of one workspace: small files packed into unit files, larger ones kept
// by themselves, the largest only as cloud copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app.h"
#include "core/result.h"
#include "core/spool.h"

namespace velmora::storage {

//! A file below this size, or any file with a preview, is packed into a unit.
inline constexpr std::int64_t PackLimit = 6000000;
//! A unit whose size after a write reaches this is closed for good.
inline constexpr std::int64_t UnitLimit = 16000001;
//! The unit number of a file kept only as a cloud copy.
inline constexpr std::int64_t CloudUnit = 1000000000;
//! Files of this size or more are kept only as cloud copies (this edition's threshold).
inline constexpr std::int64_t CloudLimit = static_cast<std::int64_t>(core::CloudThreshold);

//! Where AddFile put a file: the unit number for the storage row (0: kept by itself) and the
//! offset of the file inside the unit.
struct Placement {
  //! 0: kept by itself; CloudUnit: a cloud copy; any other number: the unit holding the file.
  std::int64_t Unit = 0;
  //! Where the file starts inside its unit (0 otherwise).
  std::int64_t Offset = 0;
};

//! The attachment store of one workspace. Its operations take no lock: the database layer holds
//! Mutex for writing while it adds or deletes files and for reading while it reads one.
class Storage {
 public:
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  //! Opens the storage folder and reads its list of open units ("units.txt", when present);
  //! lines that are not numbers are skipped.
  static Result<std::unique_ptr<Storage>> Open(const std::filesystem::path& folder);

  //! Stores the bytes (the file followed by its preview of preview_size bytes) under the
  //! storage id: packed into the open unit, as the first record of a new unit, by itself, or
  //! as a cloud copy.
  Result<Placement> AddFile(std::int64_t id, std::string_view bytes, std::int64_t preview_size);
  //! The same for a file without preview whose bytes are a stretch of an open file: a file kept
  //! by itself is copied in bounded chunks, never held in memory whole.
  Result<Placement> AddFile(std::int64_t id, const core::FileSlice& source);
  //! Exactly length bytes at offset of the file's unit (unit > 0), of the file kept by itself
  //! (unit 0) or of its cloud copy (CloudUnit). A file that ends early is an error.
  Result<std::string> ReadFile(std::int64_t unit, std::int64_t id, std::int64_t offset,
                               std::int64_t length);
  //! The same stretch as ReadFile, opened for reading in chunks instead of read.
  Result<core::FileSlice> OpenSlice(std::int64_t unit, std::int64_t id, std::int64_t offset,
                                    std::int64_t length);
  //! Removes a file kept by itself or a cloud copy; a packed record stays in its unit.
  Status DeleteFile(std::int64_t unit, std::int64_t id);

  //! Reserved for reclaiming the space of deleted records: does nothing.
  Status RepackStart(std::int64_t unit);
  //! Reserved for reclaiming the space of deleted records: does nothing.
  Status RepackCommit();
  //! Reserved for reclaiming the space of deleted records: does nothing.
  Status RepackRollback();

  //! Replaces the cloud threshold of this storage (tests lower it to reach the cloud path).
  void SetCloudLimit(std::int64_t limit) { cloud_limit_ = limit; }

  //! The workspace number, the name of the folder that holds the storage folder.
  std::string WS;
  //! The storage folder.
  std::filesystem::path Path;
  //! The open units as listed in "units.txt"; only the last one receives new files.
  std::vector<std::int64_t> Units;
  //! The subfolders known to exist during this run.
  std::unordered_map<std::int64_t, bool> Dirs;
  //! Serialises additions and deletions (exclusive) against reads (shared).
  std::shared_mutex Mutex;

 private:
  Storage() = default;

  // The path of the file holding the record: the unit, the file itself or its cloud copy.
  Result<std::filesystem::path> PathOf(std::int64_t unit, std::int64_t id);
  // Numbers n share the subfolder Path/(n div 1000 + 1).
  std::filesystem::path DirOf(std::int64_t n) const;
  std::filesystem::path UnitPath(std::int64_t unit) const;
  std::filesystem::path FilePath(std::int64_t id) const;
  Status MakeDir(std::int64_t n);
  Status SaveUnits();

  // Cloud copies: the cache keeps the bytes under WS-id, the object store under WS/files/id.
  std::string CacheName(std::int64_t id) const;
  std::string ObjectKey(std::int64_t id) const;
  Status CloudAdd(std::int64_t id, std::string_view bytes);
  Result<std::filesystem::path> CloudGet(std::int64_t id);
  Status CloudDelete(std::int64_t id);

  std::int64_t cloud_limit_ = CloudLimit;
};

}  // namespace velmora::storage
