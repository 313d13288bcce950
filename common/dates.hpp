// Date texts of configuration files and converted projects.
//
// The air blower and the SIGO family keep their device date in files as
// "05 April, 2019" (two-digit day, full English month name, comma, four-digit year). Converted
// PACTware projects carry whatever the engineering tool wrote there, so those texts go through
// a lenient reader instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/value.hpp"

namespace velmora {

// "05 April, 2019": two-digit day, blank, English month name, comma, blank, four-digit year.
std::string format_long_date(const Date& date);

// The inverse of format_long_date, read the way a strict day/month-name/year format reads:
// the day in one or two digits, blanks where the form has a blank (one or more), the full month
// name in any letter case, the comma, a four-digit year, and nothing behind. Anything else,
// and a day that is not in the month, gives nullopt.
std::optional<Date> parse_long_date(std::string_view text);

// Common date forms, date part only:
// - three numbers separated by dots, slashes, dashes or blanks. Read as month, day, year; as
//   day, month, year when the first number is above 12 (and at most 31); as year, month, day
//   when it is above 31 or has four digits. So 01.02.2021 is 2 January 2021, 24.08.2021 is
//   24 August 2021 and 2021-08-24 is 24 August 2021.
// - a month name (full or its first three letters, any letter case) with a day and a year in
//   any order ("April 5, 2019", "05 April, 2019", "5-Apr-2019", "2019 April 5"); the number
//   above 31 or with four digits is the year.
// - an optional time of day behind the date ("18.04.2019 13:45:00"), which is ignored.
// A two-digit year counts in the century that puts it nearest to 2000 + year within
// 1950..2049. Texts of no such form, and dates that are not in the calendar, give nullopt.
std::optional<Date> parse_lenient_date(std::string_view text);

}  // namespace velmora
