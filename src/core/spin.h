// Short waits made by watching instead of sleeping. A thread put to sleep and woken again costs
// tens of microseconds on a virtual machine, more than the wait itself when another thread is
// about to hand over work or a lock; watching for a few microseconds more is cheaper there, as
// long as the machine has cores to spare for it.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace velmora::core {

//! The threads that may watch at once on this machine: a quarter of the cores, at most four,
//! and none below four cores, where a watching thread would take the core the awaited work needs.
inline unsigned SpareWatchers() {
  static const unsigned n = [] {
    unsigned cores = std::thread::hardware_concurrency();
    return cores < 4 ? 0u : std::min(4u, cores / 4);
  }();
  return n;
}

//! Calls ready() until it is true or the limit has passed, easing the core between calls; its
//! last answer.
template <class Ready>
bool WatchFor(std::chrono::microseconds limit, Ready ready) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      _mm_pause();
#else
      std::this_thread::yield();
#endif
    }
  }
}

}  // namespace velmora::core
