// Markdown messages and form texts rendered as HTML fragments.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace velmora::tickets {

//! The HTML fragment of a text already prepared by sys::MDEscape: CommonMark with GitHub-style
//! tables, headings numbered id1, id2, ... afresh for every call, fenced code blocks of a known
//! language highlighted in the "monokai" colours with line numbers; raw HTML, plain addresses,
//! strike-through, task lists and footnotes are not rendered. Safe to call from many threads.
//! The error is the converter's; callers then show the prepared text itself.
Result<std::string> Markdown(std::string_view text);
//! The HTML of a stored plain text (a message, a form's note): MDEscape, then Markdown; when the
//! converter fails, the prepared text itself.
std::string StoredTextHTML(std::string_view stored);

}  // namespace velmora::tickets
