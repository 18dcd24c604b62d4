// What the ticket search remembers of a workspace's full-text index for a few seconds: facts
// that change slowly and cost more to read than the rest of a search.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::db {

//! How long a remembered fact is used: a word new to the index is found by a prefix, and a
//! phrase's weight follows new messages, at most this long after they were written.
inline constexpr std::chrono::seconds kSearchCacheLife{5};
//! The most facts of each kind kept per workspace.
inline constexpr std::size_t kSearchCacheEntries = 512;

//! One kind of remembered fact: a value per key, used while younger than kSearchCacheLife.
template <class V>
class SearchMemo {
 public:
  using Clock = std::chrono::steady_clock;

  //! The value of key, when remembered less than kSearchCacheLife ago.
  std::optional<V> Get(const std::string& key, Clock::time_point now) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || now - it->second.second >= kSearchCacheLife) return std::nullopt;
    return it->second.first;
  }
  //! Remembers value for key as read at now. When full, the stale entries go; when all are
  //! fresh, all go (a burst of distinct queries must not grow the memory).
  void Put(const std::string& key, V value, Clock::time_point now) {
    std::lock_guard lock(mu_);
    if (entries_.size() >= kSearchCacheEntries && !entries_.contains(key)) {
      std::erase_if(entries_,
                    [&](const auto& e) { return now - e.second.second >= kSearchCacheLife; });
      if (entries_.size() >= kSearchCacheEntries) entries_.clear();
    }
    entries_.insert_or_assign(key, std::make_pair(std::move(value), now));
  }
  //! Entries held now, fresh or not.
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  // mu_ guards entries_: searches of the workspace run on several threads at once.
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::pair<V, Clock::time_point>> entries_;
};

//! The search's memory of one workspace's index (owned by its DB).
struct SearchCache {
  //! The words of an index that begin with a prefix (key: index and prefix), at most one more
  //! than a prefix is expanded to.
  SearchMemo<std::vector<std::string>> Words;
  //! How many of the newest rows of an index hold a phrase, and the oldest of them (key: index
  //! and phrase), from which the phrase's weight is estimated.
  SearchMemo<std::pair<std::int64_t, std::int64_t>> Counts;
  //! The time of the cache; tests replace it to see facts expire.
  std::function<std::chrono::steady_clock::time_point()> Now = [] {
    return std::chrono::steady_clock::now();
  };
};

}  // namespace velmora::db
