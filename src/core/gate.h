// A gate that lets at most a given number of holders through at once and the rest in the order
// they came: work that keeps a core busy for milliseconds (searches) runs no wider than the
// machine, so that its callers wait in line instead of slowing each other and every other thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmora::core {

class Gate {
 public:
  explicit Gate(unsigned slots) : free_(slots > 0 ? slots : 1) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  //! A place inside the gate, left when it is destroyed.
  class Pass {
   public:
    explicit Pass(Gate& gate) : gate_(&gate) { gate_->Enter(); }
    ~Pass() { gate_->Leave(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    Gate* gate_;
  };

 private:
  void Enter() {
    std::unique_lock lock(mu_);
    const std::uint64_t ticket = next_++;
    turn_.wait(lock, [&] { return ticket == serving_ && free_ > 0; });
    --free_;
    ++serving_;
    // The next in line may find a free place too.
    turn_.notify_all();
  }

  void Leave() {
    {
      std::lock_guard lock(mu_);
      ++free_;
    }
    turn_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable turn_;
  unsigned free_;
  std::uint64_t next_ = 0;     // the ticket the next caller draws
  std::uint64_t serving_ = 0;  // the ticket whose turn it is
};

}  // namespace velmora::core
