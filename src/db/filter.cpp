// JSON form of listing filters.
#include "db/filter.h"

namespace velmora::db {

namespace {

template <class Json>
void FilterToJson(Json& j, const FilterInfo& f) {
  j = Json::object();
  j["column"] = f.Column;
  if (f.Not) j["not"] = true;
  j["compare"] = f.Type;
  if (!f.Value.empty()) j["value"] = f.Value;
  if (!f.Raw.empty()) j["raw"] = f.Raw;
  if (!f.Prev.empty()) j["prev"] = f.Prev;
}

// A key that is absent or null keeps the default; any other type mismatch throws.
template <class Json, class T>
void ReadKey(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(out);
}

template <class Json>
void FilterFromJson(const Json& j, FilterInfo& f) {
  f = FilterInfo{};
  ReadKey(j, "column", f.Column);
  ReadKey(j, "not", f.Not);
  ReadKey(j, "compare", f.Type);
  ReadKey(j, "value", f.Value);
  ReadKey(j, "raw", f.Raw);
  ReadKey(j, "prev", f.Prev);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FilterInfo& f) { FilterToJson(j, f); }
void to_json(nlohmann::json& j, const FilterInfo& f) { FilterToJson(j, f); }
void from_json(const nlohmann::ordered_json& j, FilterInfo& f) { FilterFromJson(j, f); }
void from_json(const nlohmann::json& j, FilterInfo& f) { FilterFromJson(j, f); }

}  // namespace velmora::db
