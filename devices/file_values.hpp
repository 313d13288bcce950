// Values read out of configuration files: attributes that must be there, and numbers in the
// text forms the files hold.
#pragma once

#include <cstdint>
#include <string>

#include "common/narrow.hpp"
#include "common/xml.hpp"

namespace velmora::devices {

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

}  // namespace velmora::devices
