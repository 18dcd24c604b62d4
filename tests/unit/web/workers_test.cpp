// The handlers' worker pool: every job runs, jobs run side by side, and the stop drops what waits.
#include "web/workers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::web {
namespace {

using namespace std::chrono_literals;

// A count that a test waits on with a limit, so that a lost job fails the test instead of
// hanging it.
class Count {
 public:
  void Add() {
    {
      std::lock_guard lock(mu_);
      ++n_;
    }
    cv_.notify_all();
  }
  bool WaitFor(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return n_ >= n; });
  }
  int Value() {
    std::lock_guard lock(mu_);
    return n_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Jobs posted from several threads in bursts, with pauses long enough for the watching threads
// to give up and sleep between them and short enough to catch them as they do: each job runs
// exactly once, however many threads watch and for how long.
TEST(WorkerPool, EveryJobRunsOnceWhateverTheWatching) {
  struct Case {
    unsigned threads;
    unsigned watchers;
    std::chrono::microseconds watch;
  };
  const Case cases[] = {{1, 0, 0us}, {4, 0, 0us}, {4, 1, 50us}, {8, 2, 100us}, {3, 4, 5000us}};
  for (const Case& c : cases) {
    constexpr int kPosters = 4;
    constexpr int kBursts = 40;
    constexpr int kBurst = 25;
    Count ran;
    std::vector<std::atomic<int>> runs(kPosters * kBursts * kBurst);
    {
      WorkerPool pool(c.threads, c.watchers, c.watch);
      std::vector<std::thread> posters;
      for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
          for (int b = 0; b < kBursts; ++b) {
            for (int j = 0; j < kBurst; ++j) {
              const int id = (p * kBursts + b) * kBurst + j;
              pool.Post([&, id] {
                runs[id].fetch_add(1);
                ran.Add();
              });
            }
            std::this_thread::sleep_for(std::chrono::microseconds(20 + 37 * ((b + p) % 5)));
          }
        });
      }
      for (auto& t : posters) t.join();
      EXPECT_TRUE(ran.WaitFor(static_cast<int>(runs.size()), 10s))
          << c.threads << " threads, " << c.watchers << " watchers: " << ran.Value() << " of "
          << runs.size() << " jobs ran";
    }
    int twice = 0;
    for (auto& r : runs) twice += r.load() > 1;
    EXPECT_EQ(twice, 0) << c.threads << " threads, " << c.watchers << " watchers";
  }
}

// One job at a time, each posted once the one before has run, as requests come over one
// connection: after pauses from none to well past the watch, so that the job finds the threads
// watching, giving up or asleep.
TEST(WorkerPool, AJobAloneRunsWhetherThreadsWatchOrSleep) {
  for (unsigned watchers : {0u, 1u, 2u}) {
    WorkerPool pool(4, watchers, 100us);
    Count ran;
    for (int i = 0; i < 300; ++i) {
      pool.Post([&] { ran.Add(); });
      ASSERT_TRUE(ran.WaitFor(i + 1, 5s)) << watchers << " watchers: job " << i << " did not run";
      std::this_thread::sleep_for(std::chrono::microseconds((i * 53) % 400));
    }
  }
}

// As many jobs as threads, each waiting for all the others: they only finish if every one of
// them got a thread of its own, also while a thread watches.
TEST(WorkerPool, JobsRunSideBySide) {
  for (unsigned watchers : {0u, 2u}) {
    constexpr unsigned kThreads = 6;
    WorkerPool pool(kThreads, watchers, 200us);
    Count arrived;
    Count finished;
    for (int round = 0; round < 3; ++round) {
      for (unsigned i = 0; i < kThreads; ++i) {
        pool.Post([&, round] {
          arrived.Add();
          if (arrived.WaitFor(static_cast<int>(kThreads) * (round + 1), 5s)) finished.Add();
        });
      }
      ASSERT_TRUE(finished.WaitFor(static_cast<int>(kThreads) * (round + 1), 10s))
          << watchers << " watchers, round " << round << ": " << finished.Value() << " finished";
    }
  }
}

// The stop lets the running job end and drops the queued ones, letting go of what they hold;
// a job posted after it is dropped too.
TEST(WorkerPool, StopDropsQueuedJobsAndFinishesTheRunningOne) {
  auto held = std::make_shared<int>(0);
  Count started;
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  {
    WorkerPool pool(1, 1, 100us);
    pool.Post([&] {
      started.Add();
      while (!release.load()) std::this_thread::sleep_for(1ms);
      ran.fetch_add(1);
    });
    ASSERT_TRUE(started.WaitFor(1, 5s));
    for (int i = 0; i < 3; ++i) pool.Post([&ran, held] { ran.fetch_add(10); });
    EXPECT_EQ(held.use_count(), 4);
    pool.Stop();
    EXPECT_EQ(held.use_count(), 1);
    pool.Post([&ran, held] { ran.fetch_add(100); });
    EXPECT_EQ(held.use_count(), 1);
    release.store(true);
  }
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace velmora::web
