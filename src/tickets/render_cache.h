// Rendered message texts kept for the next reading of the same ticket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velmora::tickets {

//! The HTML of stored message texts, keyed by the workspace and the stored text itself, so an
//! edited message is simply a new entry. Rendering is a pure function of the text, which makes
//! the cache safe to lose at any moment. Each of its shards keeps to its share of the byte budget
//! by dropping its oldest entries; safe to use from many threads.
class RenderCache {
 public:
  //! Texts longer than this are rendered every time; they are rare and would crowd out others.
  static constexpr std::size_t kMaxText = 64 * 1024;

  explicit RenderCache(std::size_t budget_bytes);

  //! The cached HTML of the text, or the result of render(text), which is then kept.
  std::string Get(std::int32_t ws, std::string_view text,
                  const std::function<std::string(std::string_view)>& render);
  //! Bytes held by keys and values now.
  std::size_t Bytes() const;

 private:
  static constexpr std::size_t kShards = 16;
  struct Shard {
    mutable std::mutex mut;
    std::unordered_map<std::string, std::string> html;
    std::deque<std::string> order;  // keys, oldest first
    std::size_t bytes = 0;
  };
  std::size_t shard_budget_;
  std::array<Shard, kShards> shards_;
};

//! The process's cache of rendered messages (32 MB).
RenderCache& Rendered();

}  // namespace velmora::tickets
