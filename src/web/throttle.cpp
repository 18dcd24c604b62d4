// The failed sign-in clock and the count of password checks each address has waiting.
#include "web/throttle.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace velmora::web {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What one address has waiting: checks under way and the answer times of its failures.
struct Waiting {
  int checking = 0;
  std::vector<SteadyClock::time_point> answers;
};

// Past this many addresses a new check sweeps out those with nothing waiting.
constexpr std::size_t kSweepAbove = 1024;

// The failed sign-in clock (the answer time of the last failure) and the waiting checks by
// address, under one lock; answers wait on the connections' timers, never under it.
std::mutex failed_mutex;
SteadyClock::time_point last_failed = SteadyClock::now();  // set while the program loads
std::unordered_map<std::string, Waiting> waiting;

// Drops the answers already sent; true when nothing of the address waits any more.
bool Prune(Waiting& w, SteadyClock::time_point now) {
  std::erase_if(w.answers, [now](SteadyClock::time_point t) { return t <= now; });
  return w.checking == 0 && w.answers.empty();
}

SteadyClock::time_point NextAnswerLocked(SteadyClock::time_point now) {
  SteadyClock::time_point answer = std::max(now, last_failed + kFailedSigninPause);
  last_failed = answer;
  return answer;
}

}  // namespace

PasswordAttempt::PasswordAttempt(std::string address, SteadyClock::time_point now)
    : address_(std::move(address)) {
  std::lock_guard lock(failed_mutex);
  if (waiting.size() > kSweepAbove) {
    for (auto it = waiting.begin(); it != waiting.end();)
      it = Prune(it->second, now) ? waiting.erase(it) : std::next(it);
  }
  Waiting& w = waiting[address_];
  Prune(w, now);
  if (w.checking + static_cast<int>(w.answers.size()) >= kMaxWaitingChecks) return;
  ++w.checking;
  admitted_ = open_ = true;
}

PasswordAttempt::~PasswordAttempt() {
  std::lock_guard lock(failed_mutex);
  auto it = waiting.find(address_);
  if (it == waiting.end()) return;
  if (open_) --it->second.checking;
  if (Prune(it->second, SteadyClock::now())) waiting.erase(it);
}

SteadyClock::time_point PasswordAttempt::Failed(SteadyClock::time_point now) {
  std::lock_guard lock(failed_mutex);
  SteadyClock::time_point answer = NextAnswerLocked(now);
  if (!admitted_) return answer;
  Waiting& w = waiting[address_];
  if (open_) {
    --w.checking;
    open_ = false;
  }
  w.answers.push_back(answer);
  return answer;
}

SteadyClock::time_point FailedSigninAnswerTime(SteadyClock::time_point now) {
  std::lock_guard lock(failed_mutex);
  return NextAnswerLocked(now);
}

void SetLastFailedSignin(SteadyClock::time_point when) {
  std::lock_guard lock(failed_mutex);
  last_failed = when;
  waiting.clear();
}

}  // namespace velmora::web
