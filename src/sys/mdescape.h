// Preparation of plain message text for the Markdown renderer.
#pragma once

#include <string>
#include <string_view>

namespace velmora::sys {

//! The text with every single line break after text turned into a Markdown hard break (two
//! spaces and a line feed), empty lines kept as paragraph breaks, carriage returns dropped, a
//! trailing line break dropped and "<", ">" written as "&lt;", "&gt;", so that no tag survives.
std::string MDEscape(std::string_view text);

}  // namespace velmora::sys
