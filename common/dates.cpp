/*
 * Formats dates in one fixed long form and reads them back through two parsers, one strict and one
 * lenient. The strict parser walks the text once with a shared position and gives up at the first
 * mismatch. The lenient one first cuts the text into word and number tokens, dropping times of
 * day, and then decides from each number's size, digit count and position which is day, month or
 * year. Both turn month names into numbers through the same table and pass their result through
 * the same calendar check, so bad input gives nullopt.
 */
#include "common/dates.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace velmora {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower() is undefined for negative values other than EOF, which a plain char above 127 can
    // be, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// 1..12 for a full English month name, or (when abbreviations count) its first three letters.
int month_number(std::string_view word, bool abbreviations) {
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    if (equal_ignoring_ascii_case(word, kMonths[m])) return static_cast<int>(m) + 1;
    if (abbreviations && equal_ignoring_ascii_case(word, kMonths[m].substr(0, 3))) return static_cast<int>(m) + 1;
  }
  // "Sept" is common enough in hand-written dates to be worth knowing.
  if (abbreviations && equal_ignoring_ascii_case(word, "Sept")) return 9;
  // 0 is no month; both parsers test for it before building a date.
  return 0;
}

std::optional<Date> calendar_date(int year, int month, int day) {
  if (year < 1 || year > 9999 || !is_calendar_date(year, month, day)) return std::nullopt;
  return Date{year, month, day};
}

struct Number {
  int value;
  // Kept because the value loses leading zeros: "0019" has four digits and stays year 19, while
  // "19" becomes 2019.
  std::size_t digits;
};

std::optional<Number> read_number(std::string_view token) {
  // Four digits at most always fit an int, and a run such as "20210824" is refused instead of
  // being split.
  if (token.empty() || token.size() > 4) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return Number{value, token.size()};
}

// Only one or two digits get a century: 49 gives 2049, 50 gives 1950.
int full_year(const Number& n) {
  if (n.digits > 2) return n.value;
  return n.value < 50 ? 2000 + n.value : 1900 + n.value;
}

// No day exceeds 31, so a larger number must be a year. A short year such as 19 is not recognised
// here, and its position decides.
bool is_year(const Number& n) { return n.value > 31 || n.digits == 4; }

bool is_time_of_day(std::string_view token) {
  // hh:mm or hh:mm:ss, optionally with fractions of a second.
  int colons = 0;
  for (char c : token) {
    if (c == ':') {
      ++colons;
    } else if (!is_digit(c) && c != '.') {
      return false;
    }
  }
  return colons == 1 || colons == 2;
}

}  // namespace

std::string format_long_date(const Date& date) {
  // at() throws std::out_of_range for a month outside 1..12.
  return fmt::format("{:02d} {}, {:04d}", date.day, kMonths.at(static_cast<std::size_t>(date.month - 1)), date.year);
}

std::optional<Date> parse_long_date(std::string_view text) {
  std::size_t i = 0;
  // Takes at most max digits and leaves the rest: for "005 April" it yields "00", and the blank
  // expected next is then missing.
  auto digits = [&](std::size_t max) {
    std::size_t start = i;
    while (i < text.size() && i - start < max && is_digit(text[i])) ++i;
    return text.substr(start, i - start);
  };
  auto blanks = [&] {
    std::size_t start = i;
    while (i < text.size() && is_blank(text[i])) ++i;
    return i > start;
  };
  auto day_text = digits(2);
  if (day_text.empty() || !blanks()) return std::nullopt;
  std::size_t word_start = i;
  while (i < text.size() && is_alpha(text[i])) ++i;
  int month = month_number(text.substr(word_start, i - word_start), false);
  if (month == 0 || i >= text.size() || text[i] != ',') return std::nullopt;
  ++i;
  if (!blanks()) return std::nullopt;
  auto year_text = digits(4);
  if (year_text.size() != 4 || i != text.size()) return std::nullopt;
  auto day = read_number(day_text);
  auto year = read_number(year_text);
  // Both optionals hold a value here, since the texts are one or two digits and exactly four
  // digits.
  return calendar_date(year->value, month, day->value);
}

std::optional<Date> parse_lenient_date(std::string_view text) {
  // Split into words, numbers and times of day; dots, slashes, dashes, commas and blanks only
  // separate.
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (is_blank(c) || c == '.' || c == '/' || c == '-' || c == ',') {
      ++i;
      continue;
    }
    std::size_t start = i;
    if (is_alpha(c)) {
      while (i < text.size() && is_alpha(text[i])) ++i;
    } else if (is_digit(c)) {
      while (i < text.size() && is_digit(text[i])) ++i;
      // A colon right behind a number starts a time of day, which runs to the next blank.
      if (i < text.size() && text[i] == ':') {
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (!is_time_of_day(text.substr(start, i - start))) return std::nullopt;
        continue;  // the time is not part of the date
      }
    } else {
      // Any other character, a sign or bracket for instance, rejects the whole text.
      return std::nullopt;
    }
    tokens.push_back(text.substr(start, i - start));
  }

  int month_from_name = 0;
  std::vector<Number> numbers;
  for (auto token : tokens) {
    if (is_alpha(token.front())) {
      int m = month_number(token, true);
      // Refuses unknown words, so a weekday or "PM" fails the text, and also a second month name.
      if (m == 0 || month_from_name != 0) return std::nullopt;
      month_from_name = m;
    } else {
      auto n = read_number(token);
      if (!n) return std::nullopt;
      numbers.push_back(*n);
    }
  }

  if (month_from_name != 0) {
    if (numbers.size() != 2) return std::nullopt;
    const Number& a = numbers[0];
    const Number& b = numbers[1];
    if (is_year(a) == is_year(b)) {
      // Neither or both look like a year: the day comes first.
      if (is_year(a)) return std::nullopt;
      // "5 Apr 19" lands here: neither 5 nor 19 is a year by itself, giving 5 April 2019.
      return calendar_date(full_year(b), month_from_name, a.value);
    }
    return is_year(a) ? calendar_date(full_year(a), month_from_name, b.value)
                      : calendar_date(full_year(b), month_from_name, a.value);
  }

  if (numbers.size() != 3) return std::nullopt;
  const Number& first = numbers[0];
  const Number& second = numbers[1];
  const Number& third = numbers[2];
  if (is_year(first)) return calendar_date(full_year(first), second.value, third.value);
  if (first.value > 12) return calendar_date(full_year(third), second.value, first.value);
  // 04/18/19 gets here because 4 is neither a year nor above 12: month 4, day 18, year 2019.
  return calendar_date(full_year(third), first.value, second.value);
}

}  // namespace velmora
