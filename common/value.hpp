// The dynamic value that travels between files, projects, requests and HART variables.
//
// Values arrive as text where a number is expected (XML attributes, project texts, form
// fields), so variables take this dynamic value and apply their own type rules to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora {

struct Date {
  int year = 1900;
  int month = 1;
  int day = 1;
  friend bool operator==(const Date&, const Date&) = default;
};

bool is_calendar_date(int year, int month, int day);

// None, truth value, integer, floating-point number, text, date, flag list.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string, Date, std::vector<bool>>;

inline bool is_none(const Value& v) { return std::holds_alternative<std::monostate>(v); }
inline bool is_bool(const Value& v) { return std::holds_alternative<bool>(v); }
inline bool is_int(const Value& v) { return std::holds_alternative<std::int64_t>(v); }
inline bool is_float(const Value& v) { return std::holds_alternative<double>(v); }
inline bool is_text(const Value& v) { return std::holds_alternative<std::string>(v); }
inline bool is_date(const Value& v) { return std::holds_alternative<Date>(v); }
inline bool is_flags(const Value& v) { return std::holds_alternative<std::vector<bool>>(v); }

// Equality as the device layer's membership tests use it: numbers compare by value across
// truth values, integers and floating-point numbers (True == 1 == 1.0); texts only equal texts.
bool values_equal(const Value& a, const Value& b);

// Text form of a value as the system shows it in messages and files: None, True/False,
// decimal integers, floating-point numbers in their shortest form (see format_float),
// texts unchanged, dates as YYYY-MM-DD, flag lists as [True, False].
std::string to_text(const Value& v);

// Like to_text, but texts in single quotes, as inside a listed collection.
std::string to_repr(const Value& v);

// "[a, b, c]" with each element in its repr form.
std::string list_repr(const std::vector<Value>& values);

// Floating-point text: the shortest digits that read back to the same double, at least one
// decimal (4.0, 20.5), exponent form below 1e-4 and from 1e16 (1e-05, 1e+16), "nan", "inf".
std::string format_float(double value);

}  // namespace velmora
