// Submissions by address: the times of each address's places in the last hour, under one lock.
#include "tickets/postlimit.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/app.h"

namespace velmora::tickets {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Past this many addresses a new submission sweeps out those with nothing counted any more;
// past kMostAddresses after the sweep the oldest half goes, so that a flood of made-up
// addresses costs bounded memory (it can only make the limit forget, never refuse more).
constexpr std::size_t kSweepAbove = 4096;
constexpr std::size_t kMostAddresses = 100000;

std::atomic<std::int64_t> limit_override{-1};

std::mutex places_mutex;
// The times of the places taken by each address, oldest first.
std::unordered_map<std::string, std::vector<SteadyClock::time_point>> places;

std::int64_t Limit() {
  std::int64_t forced = limit_override.load();
  return forced >= 0 ? forced : core::Cfg().postlimit;
}

void DropOld(std::vector<SteadyClock::time_point>& times, SteadyClock::time_point now) {
  auto fresh = std::find_if(times.begin(), times.end(),
                            [now](SteadyClock::time_point t) { return now - t < kPostWindow; });
  times.erase(times.begin(), fresh);
}

void SweepLocked(SteadyClock::time_point now) {
  for (auto it = places.begin(); it != places.end();) {
    DropOld(it->second, now);
    it = it->second.empty() ? places.erase(it) : std::next(it);
  }
  if (places.size() <= kMostAddresses) return;
  std::vector<std::pair<SteadyClock::time_point, std::string>> by_age;
  by_age.reserve(places.size());
  for (auto& [address, times] : places) by_age.emplace_back(times.back(), address);
  auto middle = by_age.begin() + static_cast<std::ptrdiff_t>(by_age.size() / 2);
  std::nth_element(by_age.begin(), middle, by_age.end());
  for (auto it = by_age.begin(); it != middle; ++it) places.erase(it->second);
}

}  // namespace

PostSlot::PostSlot(std::string address, SteadyClock::time_point now)
    : address_(std::move(address)), at_(now) {
  const std::int64_t limit = Limit();
  if (limit <= 0) {
    admitted_ = true;
    return;
  }
  std::lock_guard lock(places_mutex);
  if (places.size() > kSweepAbove) SweepLocked(now);
  auto& times = places[address_];
  DropOld(times, now);
  if (static_cast<std::int64_t>(times.size()) >= limit) return;
  times.insert(std::upper_bound(times.begin(), times.end(), now), now);
  admitted_ = counted_ = true;
}

PostSlot::~PostSlot() {
  if (!counted_ || kept_) return;
  std::lock_guard lock(places_mutex);
  auto it = places.find(address_);
  if (it == places.end()) return;
  auto& times = it->second;
  if (auto t = std::find(times.begin(), times.end(), at_); t != times.end()) times.erase(t);
  if (times.empty()) places.erase(it);
}

void ResetPostLimit() {
  std::lock_guard lock(places_mutex);
  places.clear();
}

void SetPostLimit(std::int64_t limit) { limit_override.store(limit); }

}  // namespace velmora::tickets
