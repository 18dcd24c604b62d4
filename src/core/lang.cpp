// Language files: loading, look-ups with fallback, and the export of entries to the browser.
#include "core/lang.h"

#include "core/json.h"

#include <memory>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::core {
namespace {

// Filled by LangInit at start-up and read-only afterwards.
struct LangState {
  std::vector<std::unique_ptr<Lng>> langs;  // one slot in this edition
  std::size_t default_index = 0;
  std::unordered_map<std::string, std::size_t> codes;  // language code -> index in langs
};

LangState& State() {
  static LangState state;
  return state;
}

// Names written without "@" in any file loaded so far; every language exports all of them.
std::set<std::string>& ExportedNames() {
  static std::set<std::string> names;
  return names;
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}


}  // namespace

const std::string* Lng::Find(std::string_view name) const {
  for (const Lng* lng = this; lng != nullptr; lng = lng->next_) {
    auto it = lng->res_.find(name);
    if (it != lng->res_.end()) return &it->second;
  }
  return nullptr;
}

std::string Lng::Get(std::string_view name) const {
  const std::string* text = Find(name);
  return text != nullptr ? *text : std::string(name);
}

std::pair<std::string, bool> Lng::Is(std::string_view name) const {
  const std::string* text = Find(name);
  if (text == nullptr) return {std::string(name), false};
  return {*text, true};
}

const std::string& Lng::JS() const {
  for (const Lng* lng = this; lng != nullptr; lng = lng->next_) {
    if (!lng->js_.empty()) return lng->js_;
  }
  static const std::string empty;
  return empty;
}

Status Lng::MakeJS() {
  nlohmann::json object = nlohmann::json::object();
  for (const std::string& name : ExportedNames()) object[name] = Get(name);
  std::string text;
  try {
    // The keys of nlohmann::json objects are kept sorted, which is the byte order we export.
    text = object.dump();
  } catch (const nlohmann::json::exception& e) {
    return Failf("lang %s: %s", code_, e.what());
  }
  js_ = "let lng = " + EscapeForScript(text);
  return {};
}

// Each line is "name: text", split at the first ":" and trimmed on both sides; a name written
// as "@name" is kept on the server. Lines without ":" (blank lines, "# section" headings) are
// skipped, and so is a line whose name is empty after trimming (": text" or "@: text"): there is
// no entry to look such a text up by.
Status Lng::Load(const FileTree& tree, std::string_view file_name) {
  code_.clear();
  res_.clear();
  js_.clear();
  std::set<std::string>& exported = ExportedNames();
  std::string conflict;
  auto read = ReadLines(tree, file_name, [&](std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    std::string_view name = Trim(line.substr(0, colon));
    std::string_view text = Trim(line.substr(colon + 1));
    bool server_only = name.starts_with('@');
    if (server_only) name.remove_prefix(1);
    if (name.empty()) return true;
    auto [it, added] = res_.try_emplace(std::string(name), text);
    if (!added && it->second != text) {
      conflict = std::string(name);
      return false;
    }
    if (!server_only) exported.emplace(name);
    return true;
  });
  if (!read) return read;
  if (!conflict.empty()) return Failf("dif lang values of %s", conflict);
  if (auto code = res_.find("code"); code != res_.end()) code_ = code->second;
  if (code_.empty()) return Failf("undefined \"code\" in %s", std::string(file_name));
  return MakeJS();
}

Status LangInit(const FileTree& tree, std::string_view file_name) {
  ExportedNames().clear();
  auto lng = std::make_unique<Lng>();
  if (auto st = lng->Load(tree, file_name); !st) return st;
  LangState& state = State();
  state.langs.clear();
  state.codes.clear();
  state.codes.emplace(lng->Code(), 0);
  state.langs.push_back(std::move(lng));
  state.default_index = 0;
  return {};
}

const Lng& DefaultLang() {
  const LangState& state = State();
  if (state.default_index < state.langs.size()) return *state.langs[state.default_index];
  static const Lng none;
  return none;
}

std::string GetPars(std::string_view name) { return DefaultLang().Get(name); }

}  // namespace velmora::core
