// Random texts over the ID alphabet, from the operating system's cryptographic source.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::core {

//! n characters drawn uniformly from the ID alphabet with a cryptographic random source.
std::string RandomID(std::size_t n);

}  // namespace velmora::core
