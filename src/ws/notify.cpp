// The per-ticket polling counters of a workspace.
#include "ws/notify.h"

#include <mutex>

namespace velmora::ws {

void to_json(nlohmann::ordered_json& j, const NfyItem& item) {
  j = nlohmann::ordered_json{{"counter", item.Counter}, {"user", item.User}};
}

void to_json(nlohmann::json& j, const NfyItem& item) {
  j = nlohmann::json{{"counter", item.Counter}, {"user", item.User}};
}

void Notify::Set(std::int64_t ticket, NfyItem item) {
  std::unique_lock lock(mut_);
  // An earlier item of the ticket is replaced whole, its Key included; nothing is merged.
  items_.insert_or_assign(ticket, std::move(item));
}

NfyItem Notify::Get(std::int64_t ticket) const {
  std::shared_lock lock(mut_);
  auto it = items_.find(ticket);
  // The item is copied while the shared lock is still held, so the caller keeps no reference that
  // a later Set or Delete could invalidate.
  return it == items_.end() ? NfyItem{} : it->second;
}

void Notify::Delete(std::int64_t ticket) {
  std::unique_lock lock(mut_);
  items_.erase(ticket);
}

}  // namespace velmora::ws
