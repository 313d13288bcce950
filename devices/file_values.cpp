#include "devices/file_values.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <string_view>

#include "common/errors.hpp"
#include "pactware_converter/formatter.hpp"

namespace velmora::devices {

std::string required_attribute(const XmlElement& e, const char* name) {
  if (!e) throw ValueError(fmt::format("Element with attribute {} is missing.", name));
  auto v = e.attribute(name);
  if (!v) throw ValueError(fmt::format("Attribute {} of element {} is missing.", name, e.name()));
  return *v;
}

std::int64_t parse_decimal(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string_view digits(text.data() + begin, end - begin);
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size())
    throw ValueError(fmt::format("invalid literal for int() with base 10: '{}'", text));
  return negative ? -value : value;
}

double parse_number(const std::string& text) {
  auto value = pactware::read_number(text);
  if (!value) throw ValueError(fmt::format("could not convert string to float: '{}'", text));
  return *value;
}

}  // namespace velmora::devices
