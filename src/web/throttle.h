// The failed sign-in clock: wrong passwords are answered one at a time, each a pause after the
// previous one, and an address cannot keep more than a few checks waiting.
#pragma once

#include <chrono>
#include <string>

namespace velmora::web {

//! A wrong password is answered no sooner than this after the previous wrong one was answered.
inline constexpr std::chrono::milliseconds kFailedSigninPause{3000};
//! Password checks of one address that may be under way or waiting for their answer at once;
//! a further one is refused without looking at the password.
inline constexpr int kMaxWaitingChecks = 3;

//! One password check (sign-in, or the current password of the profile routes) of an address.
//! While it lives it counts as waiting for its address; a failure counts on until its answer
//! time has passed, whether or not the client still listens.
class PasswordAttempt {
 public:
  explicit PasswordAttempt(std::string address, std::chrono::steady_clock::time_point now =
                                                    std::chrono::steady_clock::now());
  ~PasswordAttempt();
  PasswordAttempt(const PasswordAttempt&) = delete;
  PasswordAttempt& operator=(const PasswordAttempt&) = delete;

  //! False when the address already had kMaxWaitingChecks checks waiting: refuse it at once.
  bool Admitted() const { return admitted_; }
  //! The password was wrong: the time its answer may be sent (Response::SendNotBefore).
  std::chrono::steady_clock::time_point Failed(
      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

 private:
  std::string address_;
  bool admitted_ = false;
  bool open_ = false;  // still counted as a check under way
};

//! The time a failed check may be answered, recorded as the clock's last failure: now, or the
//! pause after the last failure's answer when that is later. Exposed for tests; the clock starts
//! at the start of the process.
std::chrono::steady_clock::time_point FailedSigninAnswerTime(
    std::chrono::steady_clock::time_point now);
//! Sets the failed sign-in clock and forgets every waiting check (tests).
void SetLastFailedSignin(std::chrono::steady_clock::time_point when);

}  // namespace velmora::web
