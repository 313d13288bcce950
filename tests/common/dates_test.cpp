/*
 * Checks the long-form date writer and two date readers against tables of texts. Both readers give
 * an optional date, and show() turns it into a short text or "none", so that dates and refusals
 * can stand in the same column of a table. The strict reader takes the one shape that the writer
 * produces, with a little slack, while the lenient one works out the order of the parts from their
 * values.
 */
#include "common/dates.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Month and day are not padded, so 5 April 2019 gives "2019-4-5" and expected texts must leave out
// leading zeros.
std::string show(const std::optional<Date>& d) {
  if (!d) return "none";
  return std::to_string(d->year) + "-" + std::to_string(d->month) + "-" + std::to_string(d->day);
}

TEST(Dates, LongFormWritesTwoDigitDayAndFullMonthName) {
  EXPECT_EQ(format_long_date(Date{2019, 4, 5}), "05 April, 2019");
  EXPECT_EQ(format_long_date(Date{2040, 1, 1}), "01 January, 2040");
  EXPECT_EQ(format_long_date(Date{2040, 3, 3}), "03 March, 2040");
}

// The slack covers a one-digit day, letter case and extra spaces between the parts. A trailing
// space, a missing comma, a short month name or a two-digit year is refused. The day must exist in
// its year: 29 February passes for 2024 and fails for 2023.
TEST(Dates, LongFormReadsOnlyItsOwnShape) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"05 April, 2019", "2019-4-5"},   {"5 April, 2019", "2019-4-5"},   {"05 april, 2019", "2019-4-5"},
      {"05  APRIL,  2019", "2019-4-5"}, {"18 April, 2019", "2019-4-18"}, {"29 February, 2024", "2024-2-29"},
      {"29 February, 2023", "none"},    {"05 Apr, 2019", "none"},        {"05 April 2019", "none"},
      {"05 April, 19", "none"},         {"05 April, 2019 ", "none"},     {"April 05, 2019", "none"},
      {"2019-04-05", "none"},           {"", "none"},                    {"005 April, 2019", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse_long_date(c.text)), c.expected) << c.text;
}

// The first number decides the order: 24 in "24.08.2021" cannot be a month, so it is the day.
// "13.13.2019" then has 13 left as its month and is no date. Behind the date a time of day is
// accepted, but no other text.
TEST(Dates, LenientReaderTakesTheMonthFirstUnlessTheNumbersSayOtherwise) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      // Ambiguous numeric dates: month, day, year.
      {"01.02.2021", "2021-1-2"},
      {"01/02/2021", "2021-1-2"},
      {"01-02-2021", "2021-1-2"},
      // First number above 12: day, month, year.
      {"24.08.2021", "2021-8-24"},
      {"18.04.2019", "2019-4-18"},
      {"31/12/1999", "1999-12-31"},
      // First number above 31 or with four digits: year, month, day.
      {"2021-08-24", "2021-8-24"},
      {"2021/8/4", "2021-8-4"},
      {"1800.01.01", "1800-1-1"},
      {"01.01.1800", "1800-1-1"},
      // Month names, full or short, in any order and letter case.
      {"05 April, 2019", "2019-4-5"},
      {"April 5, 2019", "2019-4-5"},
      {"5-Apr-2019", "2019-4-5"},
      {"2019 april 5", "2019-4-5"},
      {"SEPT 3 2020", "2020-9-3"},
      // Two-digit years and a time of day behind the date.
      {"24.08.21", "2021-8-24"},
      {"24.08.99", "1999-8-24"},
      {"18.04.2019 13:45:00", "2019-4-18"},
      {"2019-04-18 00:00", "2019-4-18"},
      // Not dates.
      {"", "none"},
      {"18.04", "none"},
      {"13.13.2019", "none"},
      {"31.02.2021", "none"},
      {"05 Foo, 2019", "none"},
      {"April May 2019", "none"},
      {"18.04.2019 tomorrow", "none"},
      {"18.04.2019.5", "none"},
      {"12345.1.1", "none"},
      {"18;04;2019", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(parse_lenient_date(c.text)), c.expected) << c.text;
}

}  // namespace
}  // namespace velmora
