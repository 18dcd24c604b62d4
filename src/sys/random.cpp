// Random strings over the ID alphabet from the cryptographically secure source.
#include "core/random.h"
#include "sys/idkey.h"

namespace velmora::sys {

std::string RandStr(std::size_t length) { return core::RandomID(length); }

}  // namespace velmora::sys
