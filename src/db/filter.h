// Listing filters as the client builds them, shared by table queries, the grid API and user state.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::db {

//! The comparison of a filter (the JSON key "compare").
enum FilterType : std::int64_t {
  FilterEqual = 1,      //!< "=" (with not: "<>")
  FilterLess = 2,       //!< "<" (with not: ">=")
  FilterGreat = 3,      //!< ">" (with not: "<=")
  FilterEmpty = 4,      //!< empty text, zero, or no attached file
  FilterBeginAt = 5,    //!< LIKE operand%
  FilterContains = 6,   //!< LIKE %operand%, or a file name containing it
  FilterCompliant = 7,  //!< bit test "& ?"
  FilterChecked = 8,    //!< bool set, or text not empty
};

//! One listing condition, in the form the client sends and the user's state keeps.
struct FilterInfo {
  //! Field name of the table.
  std::string Column;
  //! Negates the comparison.
  bool Not = false;
  //! The comparison, a FilterType value; other values make the filter ignored.
  std::int64_t Type = 0;
  //! Operand as the user typed it.
  std::string Value;
  //! Operand in storage form; used instead of Value when not empty.
  std::string Raw;
  //! "1": joined to the previous condition by OR; "0" or empty: by AND.
  std::string Prev;

  //! Equal when every field is equal.
  bool operator==(const FilterInfo&) const = default;
};

//! JSON object {"column", "not", "compare", "value", "raw", "prev"}; "not" is left out when false,
//! "value", "raw" and "prev" when empty.
void to_json(nlohmann::ordered_json& j, const FilterInfo& f);
//! The same for plain json.
void to_json(nlohmann::json& j, const FilterInfo& f);
//! Reads the keys above; missing keys keep their defaults, a key of the wrong JSON type throws
//! nlohmann::json::type_error (callers decode inside their own try).
void from_json(const nlohmann::ordered_json& j, FilterInfo& f);
//! The same for plain json.
void from_json(const nlohmann::json& j, FilterInfo& f);

}  // namespace velmora::db
