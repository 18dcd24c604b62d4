// Display and storage forms of dates, moments and whole numbers as the row operations read them.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::db::detail {

//! The number of a whole decimal text (an optional sign, digits only), or nothing.
std::optional<std::int64_t> ParseInt(std::string_view text);

//! "DD.MM.YYYY" of a valid calendar date as "YYYYMMDD"; nothing for any other text.
std::optional<std::string> ParseDMY(std::string_view text);
//! "YYYYMMDD" of a valid calendar date as "DD.MM.YYYY"; any other text unchanged.
std::string DateDisplay(std::string_view text);
//! Unix seconds as local "DD.MM.YY HH:MM:SS"; "0" and texts that are not integers unchanged.
std::string UTimeDisplay(std::string_view text);
//! The local date of a moment as "YYYYMMDD".
std::string DateOf(std::time_t moment);

}  // namespace velmora::db::detail
