/*
 * Turns the texts and elements of configuration files into checked values and builds a few
 * elements in return. The lookups and parsers report bad input by throwing ValueError, so callers
 * need no test of their own. Integers pass through parse_wide_decimal(), which parse_decimal()
 * then narrows to 64 bits.
 */
#include "devices/file_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "common/errors.hpp"
#include "common/unicode.hpp"
#include "pactware_converter/formatter.hpp"

namespace velmora::devices {

XmlElement child_path(const XmlElement& from, std::initializer_list<const char*> names) {
  XmlElement e = from;
  // Descends one level per name; an empty list returns the starting element itself.
  for (const char* n : names) {
    XmlElement next = e.child(n);
    // Names the missing child and the last element reached, which shows where the path broke off.
    if (!next) throw ValueError(fmt::format("Element {} is missing below {}.", n, e.name()));
    e = next;
  }
  return e;
}

std::string required_attribute(const XmlElement& e, const char* name) {
  // Tested before the attribute lookup, so the result of child() can be passed in unchecked.
  if (!e) throw ValueError(fmt::format("Element with attribute {} is missing.", name));
  auto v = e.attribute(name);
  if (!v) throw ValueError(fmt::format("Attribute {} of element {} is missing.", name, e.name()));
  return *v;
}

// For " -007 " the blanks go first, then the sign is noted and removed, the leading zeros are
// dropped, and 7 is negated to -7.
WideInt parse_wide_decimal(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string_view digits(text.data() + begin, end - begin);
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // The empty test is needed because all_of() is true for an empty range; it rejects "" and a lone
  // sign.
  const bool decimal = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!decimal) throw ValueError(fmt::format("invalid literal for int() with base 10: '{}'", text));
  // 38 digits always fit into a WideInt; leading zeros do not count.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > 38) throw ValueError(fmt::format("Number '{}' has too many digits.", text));
  // A text of zeros has no digits left here, so the loop does not run and the result is 0.
  WideInt value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return negative ? -value : value;
}

std::int64_t parse_decimal(const std::string& text) {
  return narrow_or_throw<std::int64_t>(parse_wide_decimal(text), "Number");
}

double parse_number(const std::string& text) {
  auto value = pactware::read_number(text);
  if (!value) throw ValueError(fmt::format("could not convert string to float: '{}'", text));
  return *value;
}

ParameterSetElements append_parameter_set(XmlElement device_data, std::int64_t major_version,
                                          std::int64_t minor_version, std::int64_t mode) {
  XmlElement set = device_data.append_child("ParameterSet");
  set.set_attribute("majorVersion", std::to_string(major_version));
  set.set_attribute("minorVersion", std::to_string(minor_version));
  XmlElement operational = set.append_child("Operational");
  operational.set_attribute("mode", std::to_string(mode));
  return {set, operational};
}

void append_time_element(XmlElement parent, const char* name, std::pair<std::int64_t, std::int64_t> time,
                         const std::string& note) {
  XmlElement e = parent.append_child(name);
  // The pair is value first, unit second: {5, 2} gives val="5" and unit="2".
  e.set_attribute("val", std::to_string(time.first));
  e.set_attribute("unit", std::to_string(time.second));
  e.set_attribute("note", note);
}

std::int64_t code_point_count(const std::string& text) {
  return static_cast<std::int64_t>(unicode::length(text));
}

WideInt code_point_sum(const std::string& text) {
  WideInt sum = 0;
  // Adds code points, not bytes: "AB" gives 65 + 66 = 131, and "é" as one code point adds 233
  // although UTF-8 stores it in two bytes.
  for (char32_t cp : unicode::code_points(text)) sum += cp;
  return sum;
}

}  // namespace velmora::devices
