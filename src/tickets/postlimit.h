// The limit of the public write routes: successful submissions per client address and hour,
// kept in memory.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velmora::tickets {

//! The span over which an address's submissions are counted.
inline constexpr std::chrono::hours kPostWindow{1};

//! One submission of an address under way. It takes a place under the address's limit (the
//! configured "postlimit", 0 for none) when one is free; the place counts for kPostWindow once
//! Keep is called and is given back otherwise, so that only stored submissions count.
class PostSlot {
 public:
  explicit PostSlot(std::string address,
                    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  ~PostSlot();
  PostSlot(const PostSlot&) = delete;
  PostSlot& operator=(const PostSlot&) = delete;

  //! False when the address has used up its submissions of the last hour: refuse at once.
  bool Admitted() const { return admitted_; }
  //! The submission was stored: it keeps its place.
  void Keep() { kept_ = true; }

 private:
  std::string address_;
  std::chrono::steady_clock::time_point at_;
  bool admitted_ = false;
  bool counted_ = false;  // a place was taken (no limit takes none)
  bool kept_ = false;
};

//! Forgets every counted submission (tests).
void ResetPostLimit();
//! Sets the limit instead of the configured one; a negative value returns to the configuration
//! (tests).
void SetPostLimit(std::int64_t limit);

}  // namespace velmora::tickets
