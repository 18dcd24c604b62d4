// Rights parsing and access checks of workspace users.
#include "ws/user.h"

namespace velmora::ws {

// Answers access checks by mapping a resource to its slot and comparing the level asked for with
// the one ParseRights read for that slot. Resources outside AccessSlots pass for every user, so a
// table needing protection must be listed there.
int AccessSlot(std::string_view resource) {
  for (const auto& [name, slot] : AccessSlots)
    if (name == resource) return slot;
  return -1;
}

std::array<std::uint8_t, kAccessSlots> ParseRights(std::string_view rights) {
  std::array<std::uint8_t, kAccessSlots> out{};
  for (std::size_t i = 0; i < kAccessSlots && i < rights.size(); ++i) {
    if (rights[i] == '1') out[i] = 1;
    if (rights[i] == '3') out[i] = 3;
  }
  return out;
}

Status User::Access(std::string_view resource, int level) const {
  int slot = AccessSlot(resource);
  if (slot < 0 || Role == kAdminRole) return {};
  // Levels work as bit masks: asking 3 with right 1 gives 1, a refusal; asking 1 with right 3
  // gives 1, a pass.
  if ((level & ParsedRights[static_cast<std::size_t>(slot)]) != level)
    return Fail(std::string(kErrAccessDenied));
  return {};
}

Status Access(const User* user, std::string_view resource, int level) {
  if (user == nullptr) return Fail(std::string(kErrUserUndefined));
  return user->Access(resource, level);
}

}  // namespace velmora::ws
