// The per-user state store: a persistent tree of typed interface values addressed by paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "ws/state_value.h"

namespace velmora::ws {

//! One user's state: the tree of persistent values (one file per user in the workspace's
//! folder, rewritten whole on every Set) and the runtime values that live only in memory.
//! Paths are split at "/": every part but the last names a nested map (empty parts are
//! skipped), the last names the value. Walking a path creates the maps it lacks, replacing a
//! value of another kind, also for reads. Every operation takes the store's lock; the lock is
//! recursive, so a caller that holds it through Lock may still call the operations.
class States {
 public:
  //! An empty store for the state id (workspace number << 32 | user id); nothing is read.
  explicit States(std::uint64_t state_id);
  States(const States&) = delete;
  States& operator=(const States&) = delete;

  //! Makes the store of the state id: empty when its file does not exist, else the file's tree.
  //! A read or decode failure gives "state.Load <id> <cause>".
  static Result<std::unique_ptr<States>> Load(std::uint64_t state_id);

  //! The state file of a state id: <AppDir>/ws/<workspace>/<user><kStateExt>.
  static std::filesystem::path FilePath(std::uint64_t state_id);

  //! The state id: workspace number in the upper 32 bits, user id in the lower.
  std::uint64_t StateID() const { return state_id_; }

  //! Writes the whole tree to the file atomically (permissions 0600); a failure gives
  //! "state.Save <id> <cause>".
  Status Save();

  //! Stores the value at the path (replacing whatever was there, whatever its kind) and saves.
  //! A failed save is not reported; the value stays in memory and reaches the file with the
  //! next successful save. A path, or a map value, that would nest maps deeper than kMaxDepth
  //! is not stored.
  void Set(std::string_view path, Value value);
  //! Stores several values and saves once (nothing is written when none changed and the file
  //! is up to date).
  void SetAll(std::vector<std::pair<std::string, Value>> values);

  //! The value at the path when it has the kind K, else the default.
  template <Kind K>
  KindType<K> GetDef(std::string_view path, KindType<K> def) {
    std::lock_guard lock(mu_);
    const Value* v = Find(path);
    if (v == nullptr) return def;
    const KindType<K>* typed = v->Get<K>();
    return typed != nullptr ? *typed : std::move(def);
  }

  //! The value at the path whatever its kind, or the default when none or null is stored.
  Value GetDef(std::string_view path, Value def);

  //! A copy of the nested map at the path, or nothing when another kind (or none) is there.
  std::optional<Map> GetMap(std::string_view path);

  //! The runtime value of the key; when there is none, the default is stored and returned.
  //! Keys are flat names, not paths; runtime values are never written to the file.
  Value GetRuntime(std::string_view key, Value def);
  //! Stores a runtime value.
  void SetRuntime(std::string_view key, Value value);

  //! Takes the store's lock, to group several operations of one thread.
  void Lock() { mu_.lock(); }
  //! Releases the lock taken by Lock.
  void Unlock() { mu_.unlock(); }

  //! A copy of the whole tree (tests and diagnostics).
  Map Tree();

 private:
  // Walks every part of the path but the last (creating maps), leaves the last part in path
  // and gives its map; nullptr when the path nests deeper than kMaxDepth. level receives the
  // depth of the map. The caller holds mu_.
  Map* Walk(std::string_view& path, std::size_t* level = nullptr);
  // Walk, then the value stored under the last part, or nullptr.
  const Value* Find(std::string_view path);
  Status SaveLocked();
  // Puts the value at the path; false when it was there already (or cannot be stored).
  bool Store(std::string_view path, Value value);

  const std::uint64_t state_id_;
  std::recursive_mutex mu_;  // guards tree_, runtime_ and the writing of the file
  Map tree_;
  Map runtime_;
  bool unsaved_ = false;  // the tree has changed since the last successful save
};

}  // namespace velmora::ws
