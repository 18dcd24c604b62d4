// The worker pool that runs the blocking handlers. A thread that has just finished a job watches
// the queue for a short while before it sleeps, so that under a steady load the next request is
// taken at once instead of by a thread woken for it; only a few threads watch at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::web {

class WorkerPool {
 public:
  using Job = std::function<void()>;

  //! Starts the threads (at least one); at most `watchers` of them watch the queue at a time,
  //! each for up to `watch` after its job.
  WorkerPool(unsigned threads, unsigned watchers, std::chrono::microseconds watch);
  //! Stops, then waits for the threads' running jobs.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  //! Queues the job; after Stop it is dropped.
  void Post(Job job);
  //! Drops the queued jobs and lets each thread end after its running job.
  void Stop();

 private:
  void Work();

  const unsigned max_watchers_;
  const std::chrono::microseconds watch_;
  std::mutex mu_;  // guards jobs_, watching_, stopped_
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  unsigned watching_ = 0;
  bool stopped_ = false;
  // The jobs queued, for the watching threads, which read it without the lock.
  std::atomic<std::size_t> queued_{0};
  std::vector<std::thread> threads_;
};

}  // namespace velmora::web
