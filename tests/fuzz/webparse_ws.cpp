// The router asks the workspace registry for workspace 1; the fuzz target runs without one, and
// so without users: the page properties never reach a user's state.
#include "ws/states.h"
#include "ws/ws.h"

namespace velmora::ws {
WS* GetByID(std::int32_t) { return nullptr; }
std::string WS::GetID() const { return std::to_string(ID); }
const Value* States::Find(std::string_view) { return nullptr; }
}  // namespace velmora::ws
