// Work that talks to Telegram after the request that caused it has been answered. Jobs run on a
// few background threads: in the order they were queued for the same key (one chat, one team),
// side by side for different keys, so a slow Telegram never holds up a webhook reply and one
// blocked chat never holds up the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace velmora::telegram {

//! The most jobs that may wait at once; past it new jobs are refused.
inline constexpr std::size_t kMaxQueued = 10'000;
//! The threads that run jobs.
inline constexpr unsigned kOutboxThreads = 8;

using Job = std::function<void()>;

//! Queues the job behind the earlier jobs of its key. False, and the job dropped, when
//! kMaxQueued jobs wait already; the caller says what was lost.
bool Queue(const std::string& key, Job job);
//! True while a job of the key waits or runs.
bool Pending(const std::string& key);
//! Waits until no job waits or runs, at most for the limit; true when everything ran.
bool Drain(std::chrono::milliseconds limit);

}  // namespace velmora::telegram
