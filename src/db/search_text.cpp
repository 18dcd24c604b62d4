// What an operator types turned into a full-text query, and the index's snippets as HTML.
#include "core/format.h"
#include "db/search.h"
#include "sys/text.h"

namespace velmora::db {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A term as an FTS5 string: control characters dropped, "ё" searched as "е", quotes doubled.
std::string Quoted(std::string_view term) {
  std::string folded(term);
  detail::FoldYo(folded);
  std::string out = "\"";
  for (char ch : folded) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c == '"') {
      out += "\"\"";
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// True when the term holds something the tokenizer may keep as a word: a letter or digit of
// ASCII, or any character beyond it.
bool HasWord(std::string_view term) {
  for (char ch : term) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'))
      return true;
  }
  return false;
}

}  // namespace

namespace detail {

void FoldYo(std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (lead == 0xD1 && next == 0x91) {  // ё
      text[i] = static_cast<char>(0xD0);
      text[i + 1] = static_cast<char>(0xB5);
    } else if (lead == 0xD0 && next == 0x81) {  // Ё
      text[i + 1] = static_cast<char>(0x95);
    }
  }
}

}  // namespace detail

Result<std::vector<std::string>> SearchTerms(std::string_view text) {
  if (text.size() > kMaxSearchText)
    return Failf("search text is longer than %d bytes", kMaxSearchText);
  std::vector<std::string> terms;
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsSpace(text[i])) {
      ++i;
      continue;
    }
    std::string_view term;
    if (text[i] == '"') {
      std::size_t end = text.find('"', i + 1);
      if (end == std::string_view::npos) end = text.size();
      term = text.substr(i + 1, end - i - 1);
      i = end < text.size() ? end + 1 : end;
    } else {
      std::size_t end = i;
      while (end < text.size() && !IsSpace(text[end]) && text[end] != '"') ++end;
      term = text.substr(i, end - i);
      i = end;
    }
    // A trailing "*" (of a word, or right after a closing quote) asks for a prefix.
    bool prefix = false;
    while (!term.empty() && term.back() == '*') {
      term.remove_suffix(1);
      prefix = true;
    }
    while (i < text.size() && text[i] == '*') {
      ++i;
      prefix = true;
    }
    if (!HasWord(term)) continue;
    if (terms.size() == kMaxSearchTerms)
      return Failf("search text has more than %d words", kMaxSearchTerms);
    terms.push_back(Quoted(term) + (prefix ? "*" : ""));
  }
  return terms;
}

Result<std::string> SearchMatch(std::string_view text) {
  auto terms = SearchTerms(text);
  if (!terms) return std::unexpected(terms.error());
  return core::Join(*terms, " ");
}

std::string SnippetHTML(std::string_view snippet) {
  std::string escaped = sys::EscapeHTML(snippet);
  std::string out;
  out.reserve(escaped.size() + 32);
  for (char c : escaped) {
    if (c == kMarkOpen) {
      out += "<mark>";
    } else if (c == kMarkClose) {
      out += "</mark>";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace velmora::db
