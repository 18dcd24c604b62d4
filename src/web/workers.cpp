// The worker pool: one queue under a mutex, sleeping threads on a condition, and a few threads
// that watch the queue for a moment after their job.
#include "web/workers.h"

#include "core/spin.h"

namespace velmora::web {

WorkerPool::WorkerPool(unsigned threads, unsigned watchers, std::chrono::microseconds watch)
    : max_watchers_(watchers), watch_(watch) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  Stop();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Post(Job job) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    jobs_.push_back(std::move(job));
    queued_.fetch_add(1, std::memory_order_release);
    // Each watching thread takes a job before it could sleep; the jobs beyond them need a
    // sleeping thread woken.
    wake = jobs_.size() > watching_;
  }
  if (wake) cv_.notify_one();
}

void WorkerPool::Stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(jobs_);
    queued_.store(0);
  }
  cv_.notify_all();
  // What the jobs hold is let go outside the lock.
  dropped.clear();
}

void WorkerPool::Work() {
  bool watch = false;  // only after a job: an idle pool has nobody watching
  std::unique_lock lock(mu_);
  for (;;) {
    if (watch && jobs_.empty() && !stopped_ && watching_ < max_watchers_) {
      ++watching_;
      lock.unlock();
      core::WatchFor(watch_, [&] { return queued_.load(std::memory_order_acquire) > 0; });
      lock.lock();
      --watching_;
    }
    watch = false;
    cv_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
    if (stopped_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.fetch_sub(1, std::memory_order_relaxed);
    // A job Post counted on a watcher for while this thread took another.
    if (!jobs_.empty()) cv_.notify_one();
    lock.unlock();
    job();
    job = nullptr;
    watch = true;
    lock.lock();
  }
}

}  // namespace velmora::web
