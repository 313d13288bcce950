/*
 * Compares dynamic values and turns them into text. Comparison first tries to read both sides as
 * numbers and otherwise uses the variant's own equality, which needs the same alternative on both
 * sides. to_text visits the stored alternative and leaves floats to format_float; to_repr treats
 * texts and dates itself and passes the rest to to_text.
 */
#include "common/value.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace velmora {

bool is_calendar_date(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month check above keeps the index between 0 and 11.
  int days = kDays[month - 1];
  // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2000 has one.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) days = 29;
  return day <= days;
}

namespace {

std::optional<double> numeric(const Value& v) {
  if (auto b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}

}  // namespace

bool values_equal(const Value& a, const Value& b) {
  auto na = numeric(a);
  auto nb = numeric(b);
  if (na && nb) {
    // Integers compare exactly; only a float on either side goes through double.
    if (!is_float(a) && !is_float(b)) {
      // The doubles in na and nb would not do here: 9007199254740992 and 9007199254740993 round to
      // the same double.
      auto ia = is_bool(a) ? std::int64_t(std::get<bool>(a)) : std::get<std::int64_t>(a);
      auto ib = is_bool(b) ? std::int64_t(std::get<bool>(b)) : std::get<std::int64_t>(b);
      return ia == ib;
    }
    return *na == *nb;
  }
  if (na || nb) return false;
  return a == b;
}

std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form: d[.ddd]e±XX
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  auto epos = sci.find('e');
  std::string mantissa = sci.substr(0, epos);
  // The exponent as to_chars writes it: a sign and at least two digits.
  const char* exponent_text = sci.data() + epos + 1;
  // std::from_chars accepts a minus sign but no plus sign.
  if (*exponent_text == '+') ++exponent_text;
  int exponent = 0;
  std::from_chars(exponent_text, sci.data() + sci.size(), exponent);
  bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  std::string out = negative ? "-" : "";
  // 0.0001 has exponent -4 and stays positional, while 0.00001 has -5 and becomes 1e-05.
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
  }
  if (exponent < 0) {
    // The point moves left past the leading zeros: 0.00012 has digits 12 and exponent -4, so three
    // zeros go in between.
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    return out;
  }
  // The number of digits before the point: 20.5 has digits 205 and exponent 1, so two stand before
  // it. 1500 has digits 15 and exponent 3, so two zeros and ".0" fill it up to 1500.0.
  auto int_len = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= int_len) {
    out += digits + std::string(int_len - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, int_len) + "." + digits.substr(int_len);
  }
  return out;
}

std::string to_text(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "None"; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return format_float(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Date& d) const {
      return fmt::format("{:04d}-{:02d}-{:02d}", d.year, d.month, d.day);
    }
    std::string operator()(const std::vector<bool>& flags) const {
      std::string out = "[";
      for (size_t i = 0; i < flags.size(); ++i) {
        if (i) out += ", ";
        out += flags[i] ? "True" : "False";
      }
      return out + "]";
    }
  };
  return std::visit(Visitor{}, v);
}

std::string to_repr(const Value& v) {
  if (auto s = std::get_if<std::string>(&v)) return "'" + *s + "'";
  if (auto d = std::get_if<Date>(&v)) {
    // Month and day are not padded here, unlike in to_text: 5 March 2024 gives datetime.date(2024,
    // 3, 5).
    return "datetime.date(" + std::to_string(d->year) + ", " + std::to_string(d->month) + ", " +
           std::to_string(d->day) + ")";
  }
  return to_text(v);
}

std::string list_repr(const std::vector<Value>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += to_repr(values[i]);
  }
  return out + "]";
}

}  // namespace velmora
