// Rendered message texts kept for the next reading of the same ticket.
#include "tickets/render_cache.h"

namespace velmora::tickets {

RenderCache::RenderCache(std::size_t budget_bytes) : shard_budget_(budget_bytes / kShards) {}

std::string RenderCache::Get(std::int32_t ws, std::string_view text,
                             const std::function<std::string(std::string_view)>& render) {
  if (text.size() > kMaxText) return render(text);
  std::string key = std::to_string(ws);
  key += '\x1f';
  key += text;
  Shard& shard = shards_[std::hash<std::string>{}(key) % kShards];
  {
    std::lock_guard lock(shard.mut);
    if (auto it = shard.html.find(key); it != shard.html.end()) return it->second;
  }
  // Rendered outside the lock: two readers of a new text may both render it, which is harmless.
  std::string html = render(text);
  std::size_t size = key.size() + html.size();
  if (size > shard_budget_) return html;
  std::lock_guard lock(shard.mut);
  auto [it, added] = shard.html.try_emplace(key, html);
  if (!added) return html;
  shard.order.push_back(std::move(key));
  shard.bytes += size;
  while (shard.bytes > shard_budget_ && !shard.order.empty()) {
    auto old = shard.html.find(shard.order.front());
    if (old != shard.html.end()) {
      shard.bytes -= old->first.size() + old->second.size();
      shard.html.erase(old);
    }
    shard.order.pop_front();
  }
  return html;
}

std::size_t RenderCache::Bytes() const {
  std::size_t total = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mut);
    total += shard.bytes;
  }
  return total;
}

RenderCache& Rendered() {
  static RenderCache cache(32u << 20);
  return cache;
}

}  // namespace velmora::tickets
