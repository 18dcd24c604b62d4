// Password hashes: bcrypt (cost 12) stored as lower-case hexadecimal of the hash text.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::crypto::security {

//! The bcrypt cost of new hashes.
inline constexpr int kBcryptCost = 12;

//! Hashes the password with bcrypt ("$2b$", cost 12, fresh salt) and returns the hash text as
//! lower-case hexadecimal (120 digits). A password holding a NUL byte is refused: bcrypt would
//! read only the part before it.
Result<std::string> GetPassHash(std::string_view password);

//! True when the password matches the stored hexadecimal bcrypt hash ("$2a$", "$2b$" or "$2y$").
//! Bad hexadecimal, a hash of another kind or a malformed one never match.
bool CheckPassHash(std::string_view password, std::string_view stored_hex);

}  // namespace velmora::crypto::security
