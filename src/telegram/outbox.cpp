// The background queue of Telegram work: a map of per-key queues, a list of keys ready to run,
// and worker threads started on first use.
#include "telegram/outbox.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/log.h"

namespace velmora::telegram {
namespace {

struct Outbox {
  std::mutex mu;
  std::condition_variable ready_cv;
  std::condition_variable idle_cv;
  // The jobs of a key wait here; the key stays in the map while one of its jobs runs.
  std::unordered_map<std::string, std::deque<Job>> queues;
  // Keys with a job to run and none running.
  std::deque<std::string> ready;
  std::size_t queued = 0;  // jobs waiting or running
  bool started = false;

  void Work() {
    std::unique_lock lock(mu);
    for (;;) {
      ready_cv.wait(lock, [&] { return !ready.empty(); });
      std::string key = std::move(ready.front());
      ready.pop_front();
      Job job = std::move(queues[key].front());
      queues[key].pop_front();
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        core::ErrFunc("telegram.outbox", e.what());
      } catch (...) {
        core::ErrFunc("telegram.outbox", "unknown exception");
      }
      job = nullptr;
      lock.lock();
      auto it = queues.find(key);
      if (it->second.empty()) {
        queues.erase(it);
      } else {
        ready.push_back(std::move(key));
        ready_cv.notify_one();
      }
      if (--queued == 0) idle_cv.notify_all();
    }
  }
};

// Never destroyed: the workers live as long as the process, and jobs queued during the exit
// must not meet a destroyed queue.
Outbox& Box() {
  static Outbox* box = new Outbox();
  return *box;
}

}  // namespace

bool Queue(const std::string& key, Job job) {
  Outbox& box = Box();
  std::lock_guard lock(box.mu);
  if (box.queued >= kMaxQueued) return false;
  if (!box.started) {
    box.started = true;
    for (unsigned i = 0; i < kOutboxThreads; ++i) std::thread([&box] { box.Work(); }).detach();
  }
  auto [it, fresh] = box.queues.try_emplace(key);
  it->second.push_back(std::move(job));
  ++box.queued;
  if (fresh) {
    box.ready.push_back(key);
    box.ready_cv.notify_one();
  }
  return true;
}

bool Pending(const std::string& key) {
  Outbox& box = Box();
  std::lock_guard lock(box.mu);
  return box.queues.contains(key);
}

bool Drain(std::chrono::milliseconds limit) {
  Outbox& box = Box();
  std::unique_lock lock(box.mu);
  return box.idle_cv.wait_for(lock, limit, [&] { return box.queued == 0; });
}

}  // namespace velmora::telegram
