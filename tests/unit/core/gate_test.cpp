#include "core/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace velmora::core {
namespace {

using namespace std::chrono_literals;

TEST(GateTest, LetsAtMostItsSlotsThroughAndTheRestInTheOrderTheyCame) {
  Gate gate(2);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::mutex order_mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  // Two hold the gate while the others line up one after another.
  std::atomic<bool> release{false};
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      Gate::Pass pass(gate);
      ++inside;
      while (!release.load()) std::this_thread::sleep_for(1ms);
      --inside;
    });
  }
  while (inside.load() < 2) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      Gate::Pass pass(gate);
      const int now = ++inside;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(order_mu);
        order.push_back(i);
      }
      std::this_thread::sleep_for(2ms);
      --inside;
    });
    // Each is in line before the next comes.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(inside.load(), 2);
  release = true;
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 2);
  // Places free up two at a time, so two in line may start together; they still start in turn.
  ASSERT_EQ(order.size(), 6u);
  for (std::size_t i = 0; i + 2 < order.size(); ++i) EXPECT_LT(order[i], order[i + 2]);
}

}  // namespace
}  // namespace velmora::core
