// Picture reduction: JPEG pictures scaled down to a largest side with the Lanczos filter.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::storage {

//! Starts the picture library with its operation cache switched off. Start-up calls it once;
//! later calls (and Resize, which calls it too) only report the first outcome.
Status InitImages();

//! The JPEG scaled so that its longer side is max_side pixels (Lanczos, support 3; the other
//! side keeps the aspect ratio, rounded to the nearest pixel), encoded as JPEG of quality 85.
//! A picture that already fits is given back byte for byte. Input that does not decode as a
//! JPEG is an error. Safe from any number of threads.
Result<std::string> Resize(std::string_view jpeg, int max_side);

}  // namespace velmora::storage
