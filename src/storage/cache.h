// The process-wide file cache: local copies of cloud files with a least-recently-used list.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::storage::cache {

using Clock = std::chrono::system_clock;

//! Eviction starts when more entries than this are listed.
inline constexpr std::size_t kMaxEntries = 500;
//! Entries used within this time are never evicted.
inline constexpr std::chrono::hours kKeepAge{24};

//! Prepares the folder AppDir/name (created when missing) and lists the plain files in it,
//! oldest modification time first. Called once at start-up; a later call starts over.
Status Init(std::string_view name);
//! Writes the bytes as the named file and lists it as the newest; a write failure lists nothing.
Status Add(std::string_view name, std::string_view bytes);
//! Lists a file the caller has just written into the folder as the newest (an entry of the
//! same name is refreshed), then evicts old entries beyond kMaxEntries.
void add(std::string_view name);
//! The full path of a listed file, which becomes the newest; empty when not listed.
std::string Get(std::string_view name);
//! Forgets the name and removes its file; a name that is not listed is success.
Status Delete(std::string_view name);
//! The cache folder.
std::filesystem::path Folder();
//! Replaces the clock (tests); an empty function restores the system clock.
void SetClock(std::function<Clock::time_point()> now);

}  // namespace velmora::storage::cache
