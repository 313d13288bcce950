#include "devices/file_values.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <string_view>

#include "common/errors.hpp"
#include "pactware_converter/formatter.hpp"

namespace velmora::devices {

XmlElement child_path(const XmlElement& from, std::initializer_list<const char*> names) {
  XmlElement e = from;
  for (const char* n : names) {
    XmlElement next = e.child(n);
    if (!next) throw ValueError(fmt::format("Element {} is missing below {}.", n, e.name()));
    e = next;
  }
  return e;
}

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
  // from_chars would take a second sign ("--5").
  bool digits_only = !digits.empty() && digits[0] != '-';
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (!digits_only || ec != std::errc() || ptr != digits.data() + digits.size())
    throw ValueError(fmt::format("invalid literal for int() with base 10: '{}'", text));
  return negative ? -value : value;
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

void append_time_element(XmlElement parent, const char* name, std::pair<std::int64_t, int> time,
                         const std::string& note) {
  XmlElement e = parent.append_child(name);
  e.set_attribute("val", std::to_string(time.first));
  e.set_attribute("unit", std::to_string(time.second));
  e.set_attribute("note", note);
}

std::int64_t code_point_count(const std::string& text) {
  std::int64_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::int64_t code_point_sum(const std::string& text) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    std::int64_t cp = length == 1 ? c : c & (0xFF >> (length + 1));
    for (int k = 1; k < length && i + static_cast<std::size_t>(k) < text.size(); ++k)
      cp = cp << 6 | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    sum += cp;
    i += static_cast<std::size_t>(length);
  }
  return sum;
}

}  // namespace velmora::devices
