// The router asks the workspace registry for workspace 1; the fuzz target runs without one.
#include "ws/ws.h"

namespace velmora::ws {
WS* GetByID(std::int32_t) { return nullptr; }
}  // namespace velmora::ws
