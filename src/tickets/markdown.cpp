// Markdown to HTML: cmark-gfm with the table extension, heading identifiers and code blocks
// highlighted by GNU source-highlight.
#include "tickets/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <srchilite/langmap.h>
#include <srchilite/sourcehighlight.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/resources.h"
#include "sys/mdescape.h"

namespace velmora::tickets {
namespace {

constexpr std::string_view kStyleResource = "markdown/monokai.style";
// Language definitions and output formats installed with source-highlight's data package.
constexpr const char* kDataDir = "/usr/share/source-highlight";

// The heading-identifier generator of one conversion: id1, id2, ... in document order.
class HeadingIDs {
 public:
  std::string Generate() { return "id" + std::to_string(++counter_); }

 private:
  int counter_ = 0;
};

// The value of `bgcolor "..."` in a style text (source-highlight applies it to whole documents
// only, so the fragment carries it on its own wrapper).
std::string Background(std::string_view style) {
  auto at = style.find("bgcolor");
  if (at == std::string_view::npos) return {};
  auto open = style.find('"', at);
  if (open == std::string_view::npos) return {};
  auto close = style.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(style.substr(open + 1, close - open - 1));
}

// source-highlight reads a style only from a file: the embedded one goes to a fresh file that
// lives just long enough to be parsed.
Result<std::filesystem::path> WriteTempStyle(std::string_view style) {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Fail("markdown: no temporary folder: " + ec.message());
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto suffix = (std::uint64_t(random()) << 32) | random();
    auto path = dir / fmt::format("velmora-style-{:016x}.style", suffix);
    std::ofstream out(path, std::ios::binary | std::ios::out | std::ios::noreplace);
    if (!out) continue;
    out.write(style.data(), static_cast<std::streamsize>(style.size()));
    out.close();
    if (!out) {
      std::filesystem::remove(path, ec);
      return Fail("markdown: cannot write the style file " + path.string());
    }
    return path;
  }
  return Fail("markdown: cannot create a style file in " + dir.string());
}

// The one source-highlight instance of the process. Its language-definition parser keeps global
// state, so even separate instances must never run at the same time.
class Highlighter {
 public:
  static Highlighter& Instance() {
    static Highlighter instance;
    return instance;
  }

  // The highlighted HTML of the code, or nothing when the language is unknown or the
  // highlighter cannot run (the caller then keeps the plain code block).
  std::optional<std::string> Html(const std::string& language, std::string_view code) {
    std::lock_guard lock(mutex_);
    if (!tried_) {
      tried_ = true;
      Init();
    }
    if (!highlight_) return std::nullopt;
    try {
      std::string lang_file = langs_->getMappedFileName(language);
      if (lang_file.empty()) {
        std::string lower = language;
        std::ranges::transform(lower, lower.begin(),
                               [](unsigned char c) { return std::tolower(c); });
        lang_file = langs_->getMappedFileName(lower);
      }
      if (lang_file.empty()) return std::nullopt;
      // A final line feed would show as one more, empty, numbered line.
      if (code.ends_with('\n')) code.remove_suffix(1);
      std::string key = lang_file + '\n';
      key += code;
      if (auto cached = cache_.find(key); cached != cache_.end()) return cached->second;
      auto lines = std::ranges::count(code, '\n') + 1;
      highlight_->setLineNumberDigits(static_cast<unsigned>(std::to_string(lines).size()));
      std::istringstream in{std::string(code)};
      std::ostringstream out;
      highlight_->highlight(in, out, lang_file);
      std::string html = std::move(out).str();
      // Only the <pre> element: the generator comment before it is noise in every message.
      auto begin = html.find("<pre");
      auto end = html.rfind("</pre>");
      if (begin == std::string::npos || end == std::string::npos || end < begin) {
        return std::nullopt;
      }
      std::string result = open_ + html.substr(begin, end + 6 - begin) + "</div>\n";
      Remember(std::move(key), result);
      return result;
    } catch (...) {
      return std::nullopt;
    }
  }

 private:
  Highlighter() = default;

  // Leaves highlight_ empty when anything is missing; code blocks then stay plain.
  void Init() {
    auto style = core::Embedded(kStyleResource);
    if (!style) return;
    auto path = WriteTempStyle(*style);
    if (!path) return;
    try {
      auto highlight = std::make_unique<srchilite::SourceHighlight>("html5.outlang");
      highlight->setDataDir(kDataDir);
      highlight->setStyleFile(path->string());
      highlight->setGenerateLineNumbers(true);
      highlight->setLineNumberPad(' ');
      highlight->setGenerateVersion(false);
      highlight->setTabSpaces(4);
      highlight->initialize();  // reads the style file, which may go right after
      auto langs = std::make_unique<srchilite::LangMap>(kDataDir, "lang.map");
      langs->open();
      highlight_ = std::move(highlight);
      langs_ = std::move(langs);
      auto background = Background(*style);
      open_ = background.empty()
                  ? "<div class=\"highlight\">"
                  : "<div class=\"highlight\" style=\"background-color:" + background + "\">";
    } catch (...) {
      highlight_.reset();
    }
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }

  // Keeps the result for the next showing of the same message; the whole cache is dropped when
  // it would outgrow its budget, which is simpler than an order of use and rarely happens.
  void Remember(std::string key, const std::string& html) {
    std::size_t size = key.size() + html.size();
    if (size > kCacheBytes) return;
    if (cached_bytes_ + size > kCacheBytes) {
      cache_.clear();
      cached_bytes_ = 0;
    }
    if (cache_.emplace(std::move(key), html).second) cached_bytes_ += size;
  }

  // Highlighting costs about a millisecond per screen of code, and every showing of a ticket
  // renders all its messages again.
  static constexpr std::size_t kCacheBytes = 4 << 20;

  std::mutex mutex_;  // guards every member below and every use of source-highlight
  bool tried_ = false;
  std::unique_ptr<srchilite::SourceHighlight> highlight_;
  std::unique_ptr<srchilite::LangMap> langs_;
  std::string open_;  // the wrapper element carrying the background colour
  std::unordered_map<std::string, std::string> cache_;  // language file and code -> HTML
  std::size_t cached_bytes_ = 0;
};

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};
using NodePtr = std::unique_ptr<cmark_node, NodeFree>;

// Code reaches the parser as MDEscape wrote it, and code shows its entities and hard-break
// spaces literally; undone, the code reads as it was written (the renderer and the highlighter
// escape it again).
bool UnescapeCode(std::string& code) {
  if (code.find_first_of("& ") == std::string::npos) return false;
  std::string out;
  out.reserve(code.size());
  for (std::size_t i = 0; i < code.size(); ++i) {
    std::string_view rest(code.data() + i, code.size() - i);
    if (rest.starts_with("&lt;")) {
      out += '<';
      i += 3;
    } else if (rest.starts_with("&gt;")) {
      out += '>';
      i += 3;
    } else if (rest.starts_with("  \n")) {
      out += '\n';
      i += 2;
    } else {
      out += code[i];
    }
  }
  if (out.size() == code.size()) return false;  // every replacement shortens the text
  code = std::move(out);
  return true;
}

std::string Literal(cmark_node* node) {
  const char* text = cmark_node_get_literal(node);
  return text ? text : "";
}

// The first word of a fenced block's info string, or empty.
std::string FenceLanguage(cmark_node* node) {
  int length = 0, offset = 0;
  char fence = 0;
  if (!cmark_node_get_fenced(node, &length, &offset, &fence)) return {};
  const char* info = cmark_node_get_fence_info(node);
  if (!info) return {};
  std::string_view word(info);
  word = word.substr(0, word.find_first_of(" \t"));
  return std::string(word);
}

// A heading becomes a custom block holding a custom inline with its own tags, since the HTML
// renderer has no identifiers. The old heading is returned detached: the moved text still points
// into its buffer, so it may be freed only after rendering.
Result<cmark_node*> NumberHeading(cmark_node* heading, HeadingIDs& ids) {
  int level = cmark_node_get_heading_level(heading);
  NodePtr block(cmark_node_new(CMARK_NODE_CUSTOM_BLOCK));
  cmark_node* inline_node = cmark_node_new(CMARK_NODE_CUSTOM_INLINE);
  if (!block || !inline_node || !cmark_node_append_child(block.get(), inline_node)) {
    if (inline_node && !cmark_node_parent(inline_node)) cmark_node_free(inline_node);
    return Fail("markdown: cannot build a heading");
  }
  cmark_node_set_on_enter(block.get(), "");
  cmark_node_set_on_exit(block.get(), "");
  auto open = fmt::format("<h{} id=\"{}\">", level, ids.Generate());
  auto close = fmt::format("</h{}>", level);
  cmark_node_set_on_enter(inline_node, open.c_str());
  cmark_node_set_on_exit(inline_node, close.c_str());
  while (cmark_node* child = cmark_node_first_child(heading)) {
    cmark_node_unlink(child);
    if (!cmark_node_append_child(inline_node, child)) {
      cmark_node_free(child);
      return Fail("markdown: cannot move a heading's text");
    }
  }
  if (!cmark_node_replace(heading, block.get())) return Fail("markdown: cannot replace a heading");
  block.release();
  return heading;
}

// Replaces a fenced block of a known language by its highlighted HTML and returns the detached
// block; any other block keeps the renderer's plain form and nothing is returned.
Result<cmark_node*> HighlightCode(cmark_node* code_block) {
  std::string code = Literal(code_block);
  bool restored = UnescapeCode(code);
  std::string language = FenceLanguage(code_block);
  if (!language.empty()) {
    if (auto html = Highlighter::Instance().Html(language, code)) {
      NodePtr block(cmark_node_new(CMARK_NODE_CUSTOM_BLOCK));
      if (!block) return Fail("markdown: cannot build a code block");
      cmark_node_set_on_enter(block.get(), html->c_str());
      cmark_node_set_on_exit(block.get(), "");
      if (!cmark_node_replace(code_block, block.get())) {
        return Fail("markdown: cannot replace a code block");
      }
      block.release();
      return code_block;
    }
  }
  if (restored) cmark_node_set_literal(code_block, code.c_str());
  return nullptr;
}

// Numbers the headings, highlights the code blocks and restores the code spans; the replaced
// nodes go to detached.
Status Rewrite(cmark_node* document, std::vector<NodePtr>& detached) {
  std::vector<cmark_node*> headings;
  std::vector<cmark_node*> code_blocks;
  {
    // The tree must not change shape while it is walked: collect first, replace afterwards.
    std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(document));
    if (!iter) return Fail("markdown: cannot walk the document");
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
      if (event != CMARK_EVENT_ENTER) continue;
      cmark_node* node = cmark_iter_get_node(iter.get());
      switch (cmark_node_get_type(node)) {
        case CMARK_NODE_HEADING:
          headings.push_back(node);
          break;
        case CMARK_NODE_CODE_BLOCK:
          code_blocks.push_back(node);
          break;
        case CMARK_NODE_CODE: {
          std::string code = Literal(node);
          if (UnescapeCode(code)) cmark_node_set_literal(node, code.c_str());
          break;
        }
        default:
          break;
      }
    }
  }
  HeadingIDs ids;
  for (cmark_node* heading : headings) {
    auto old = NumberHeading(heading, ids);
    if (!old) return std::unexpected(std::move(old.error()));
    detached.emplace_back(*old);
  }
  for (cmark_node* code_block : code_blocks) {
    auto old = HighlightCode(code_block);
    if (!old) return std::unexpected(std::move(old.error()));
    if (*old) detached.emplace_back(*old);
  }
  return {};
}

}  // namespace

Result<std::string> Markdown(std::string_view text) {
  static const bool registered = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }();
  (void)registered;
  cmark_syntax_extension* table = cmark_find_syntax_extension("table");
  if (!table) return Fail("markdown: the table extension is missing");

  // Defaults only: raw HTML is omitted, soft breaks stay soft, no smart punctuation.
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  if (!parser) return Fail("markdown: cannot create a parser");
  if (!cmark_parser_attach_syntax_extension(parser.get(), table)) {
    return Fail("markdown: cannot attach the table extension");
  }
  cmark_parser_feed(parser.get(), text.data(), text.size());

  // Declared before the document so that the document goes first; detached headings own the
  // text their moved children point into.
  std::vector<NodePtr> detached;
  NodePtr document(cmark_parser_finish(parser.get()));
  if (!document) return Fail("markdown: cannot parse the text");
  if (auto status = Rewrite(document.get(), detached); !status) {
    return std::unexpected(std::move(status.error()));
  }

  char* html = cmark_render_html(document.get(), CMARK_OPT_DEFAULT,
                                 cmark_parser_get_syntax_extensions(parser.get()));
  if (!html) return Fail("markdown: cannot render the document");
  std::string result(html);
  std::free(html);
  return result;
}

std::string StoredTextHTML(std::string_view stored) {
  std::string prepared = sys::MDEscape(stored);
  auto html = Markdown(prepared);
  return html ? std::move(*html) : prepared;
}

}  // namespace velmora::tickets
