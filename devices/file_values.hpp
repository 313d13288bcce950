// Values of configuration files: element paths and attributes that must be there, numbers in
// the text forms the files hold, the elements the time relay and the buzzer share, and the
// character sums of the file checksums.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "common/narrow.hpp"
#include "common/xml.hpp"

namespace velmora::devices {

// The element reached from `from` along child names; a missing one is a ValueError.
XmlElement child_path(const XmlElement& from, std::initializer_list<const char*> names);
// An attribute that loading needs; a missing element or attribute is a ValueError.
std::string required_attribute(const XmlElement& element, const char* name);
// Parses a decimal integer text as files hold it (blanks around and a sign allowed), of up to
// 38 digits.
WideInt parse_wide_decimal(const std::string& text);
// The same for a value that must fit into 64 bits; a larger one is a ValueError naming it.
std::int64_t parse_decimal(const std::string& text);
// Parses a decimal number text ("4.0", "-1e-05", "NaN"): blanks around, a sign, digits with
// an optional fraction and exponent, or nan / inf / infinity in any letter case. The decimal
// point is always a full stop, whatever the locale.
double parse_number(const std::string& text);

// The head of the time relay's and the buzzer's parameter set: ParameterSet with the
// parameter-set version, and in it Operational with the mode.
struct ParameterSetElements {
  XmlElement parameter_set;
  XmlElement operational;
};
ParameterSetElements append_parameter_set(XmlElement device_data, std::int64_t major_version,
                                          std::int64_t minor_version, std::int64_t mode);
// Appends the element of a time: `val`, `unit` and `note`, in this order.
void append_time_element(XmlElement parent, const char* name, std::pair<std::int64_t, std::int64_t> time,
                         const std::string& note);

// The number of characters (Unicode code points) of a UTF-8 text; invalid UTF-8 is a ValueError.
std::int64_t code_point_count(const std::string& text);
// The sum of the Unicode code points of a UTF-8 text, exact for texts of any length; invalid
// UTF-8 is a ValueError.
WideInt code_point_sum(const std::string& text);

}  // namespace velmora::devices
