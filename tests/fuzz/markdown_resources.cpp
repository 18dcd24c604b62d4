// The embedded files of the Markdown fuzz target: only the code colour style.
#include <span>

#include "core/resources.h"

namespace velmora::core::detail {
namespace {
const EmbeddedFile kFiles[] = {{
    "markdown/monokai.style",
#include "markdown_style.inc"
}};
}  // namespace

std::span<const EmbeddedFile> EmbeddedTable() { return kFiles; }
}  // namespace velmora::core::detail
