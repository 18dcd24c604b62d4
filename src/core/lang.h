// Language resources: the built-in language file, its look-ups and its export to the browser.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/file.h"
#include "core/format.h"
#include "core/result.h"

namespace velmora::core {

//! One loaded language.
class Lng {
 public:
  explicit Lng(const Lng* next = nullptr) : next_(next) {}
  //! The language code ("ru").
  const std::string& Code() const { return code_; }
  //! The text of the entry in this language or its fallbacks; the name itself when absent.
  std::string Get(std::string_view name) const;
  //! The text and true when the entry exists here or in a fallback; the name and false otherwise.
  std::pair<std::string, bool> Is(std::string_view name) const;
  //! The browser export ("let lng = {...}") of this language or of the first fallback with one.
  const std::string& JS() const;
  //! Builds the browser export from the exported names.
  Status MakeJS();

  //! Loads a language file into this language; its names written without "@" join the
  //! process-wide set of exported names.
  Status Load(const FileTree& tree, std::string_view file_name);

 private:
  // Lets look-ups by string_view find std::string keys without a copy.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const std::string* Find(std::string_view name) const;

  std::string code_;
  std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> res_;
  std::string js_;
  const Lng* next_;
};

//! Loads the language file as the only and default language.
Status LangInit(const FileTree& tree, std::string_view file_name);
//! The default language.
const Lng& DefaultLang();

//! The text of the entry in the default language.
std::string GetPars(std::string_view name);
//! The text of the entry in the default language used as a printf-style pattern (FormatText)
//! for the values, each taken in its default text form.
template <class... Args>
std::string GetPars(std::string_view name, const Args&... args) {
  const std::array<std::string, sizeof...(Args)> values{fmt::format("{}", args)...};
  return FormatText(DefaultLang().Get(name), values);
}

}  // namespace velmora::core
