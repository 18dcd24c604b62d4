// Reading records from YAML nodes: missing keys keep defaults, wrong shapes throw.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace velmora::db::detail {

//! Hash for unordered maps keyed by std::string that are searched by std::string_view.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

//! Throws unless the node is a map or empty.
inline void ExpectMap(const YAML::Node& node, std::string_view what) {
  if (!node.IsDefined() || node.IsNull() || node.IsMap()) return;
  throw YAML::ParserException(node.Mark(), "cannot read " + std::string(what) + ": not a mapping");
}

//! Reads node[key] into out when the key is present and not null.
template <class T>
void ReadKey(const YAML::Node& node, const char* key, T& out) {
  if (!node.IsMap()) return;
  const YAML::Node value = node[key];
  if (value.IsDefined() && !value.IsNull()) out = value.as<T>();
}

//! Reads the sequence node[key] element by element with read.
template <class T, class Fn>
void ReadList(const YAML::Node& node, const char* key, std::vector<T>& out, Fn read) {
  if (!node.IsMap()) return;
  const YAML::Node list = node[key];
  if (!list.IsDefined() || list.IsNull()) return;
  if (!list.IsSequence()) {
    throw YAML::ParserException(list.Mark(), std::string("cannot read ") + key + ": not a list");
  }
  for (const YAML::Node& item : list) {
    ExpectMap(item, key);
    out.push_back(read(item));
  }
}

}  // namespace velmora::db::detail
