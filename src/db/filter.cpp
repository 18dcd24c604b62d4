// JSON form of listing filters.
#include "db/filter.h"

#include "core/json.h"

namespace velmora::db {

namespace {

// The order of the assignments is the key order in ordered_json output; plain json sorts its keys
// instead. A default filter still yields "column" and "compare".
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

// The reset matters because FilterToJson omits false and empty members: their absent keys must
// read back as defaults, not as leftovers of a reused object.
template <class Json>
void FilterFromJson(const Json& j, FilterInfo& f) {
  f = FilterInfo{};
  core::ReadKey(j, "column", f.Column);
  core::ReadKey(j, "not", f.Not);
  core::ReadKey(j, "compare", f.Type);
  core::ReadKey(j, "value", f.Value);
  core::ReadKey(j, "raw", f.Raw);
  core::ReadKey(j, "prev", f.Prev);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FilterInfo& f) { FilterToJson(j, f); }
void to_json(nlohmann::json& j, const FilterInfo& f) { FilterToJson(j, f); }
void from_json(const nlohmann::ordered_json& j, FilterInfo& f) { FilterFromJson(j, f); }
void from_json(const nlohmann::json& j, FilterInfo& f) { FilterFromJson(j, f); }

}  // namespace velmora::db
