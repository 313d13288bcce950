/*
 * Translates between field-record values and telegram attributes with plain functions grouped into
 * constant handlers, one for each family of data types. A caller picks a handler by exact type
 * name through handler_table and then calls its function pointers. The convert functions look at
 * the value alone, the reading functions at the attribute alone, and the writing functions join
 * the two. Families that behave alike share functions, so a change to text_value or set_plain
 * reaches several handlers. Text of the wrong form leaves as a ValueError, an unlisted type name
 * as a KeyError.
 */
#include "web/api/value_handlers.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/errors.hpp"
#include "common/util.hpp"
#include "devices/time_relay/time_value.hpp"
#include "web/velmora/http.hpp"

namespace velmora::web::api {

namespace {

using hart::TelegramField;

// The result is a view into the caller's text and must not outlive it. Text of blanks alone gives
// an empty view. The casts are needed because isspace is undefined for negative char values.
std::string_view strip(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Text passes unchanged and any other value is rendered first, so the parsers below deal with text
// alone.
std::string text_of(const Value& value) { return is_text(value) ? std::get<std::string>(value) : to_text(value); }

// A whole number in decimal, blanks around and a sign allowed; anything else (a fraction
// among it) is refused.
std::int64_t parse_whole(const std::string& text) {
  auto digits = strip(text);
  // from_chars reads a minus but not a plus, so a plus is taken off by hand.
  bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // Refuses "+-5", which would otherwise read as -5 once the plus is gone. "5.0" fails because
  // reading stops at the dot, before the end, and a number beyond 64 bits fails through ec. The
  // empty test stands first because front() needs a character.
  if (digits.empty() || (plus && digits.front() == '-') || ec != std::errc() || end != digits.data() + digits.size())
    throw ValueError(fmt::format("'{}' is not a whole number", text));
  return out;
}

// A decimal floating-point number, with exponent, "inf" and "nan" as words.
double parse_float(const std::string& text) {
  std::string digits(strip(text));
  // strtod would also read hexadecimal such as "0x1p3". The letters x and p occur neither in
  // decimal numbers nor in "inf" and "nan", so finding one is enough to refuse the text.
  bool hex = digits.find_first_of("xXpP") != std::string::npos;
  char* end = nullptr;
  errno = 0;
  double out = digits.empty() || hex ? 0.0 : std::strtod(digits.c_str(), &end);
  if (digits.empty() || hex || end != digits.c_str() + digits.size())
    throw ValueError(fmt::format("'{}' is not a number", text));
  return out;
}

// A date of the form YYYY-MM-DD; month and day may have one digit.
Date parse_date(const std::string& text) {
  // Throws on every call; the Date return type just lets it stand in a return statement.
  auto fail = [&]() -> Date { throw ValueError(fmt::format("'{}' is not a date of the form YYYY-MM-DD", text)); };
  // The length is checked before the digits are added up, so v has at most four digits and cannot
  // overflow.
  auto part = [&](std::string_view s, std::size_t min, std::size_t max) {
    if (s.size() < min || s.size() > max) fail();
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') fail();
      v = v * 10 + (c - '0');
    }
    return v;
  };
  std::string_view t = text;
  // For "2024-3-07" the hyphens are at 4 and 6, which gives the parts "2024", "3" and "07". A
  // third hyphen would land in the last part and be refused there as a non-digit.
  auto first = t.find('-');
  auto second = first == std::string_view::npos ? first : t.find('-', first + 1);
  if (second == std::string_view::npos) return fail();
  Date d{part(t.substr(0, first), 4, 4), part(t.substr(first + 1, second - first - 1), 1, 2),
         part(t.substr(second + 1), 1, 2)};
  // The form alone lets 2024-02-30 through; the calendar check refuses it.
  if (!is_calendar_date(d.year, d.month, d.day)) fail();
  return d;
}

// Zero and false are values, not empty.
bool is_empty(const Value& value) { return is_none(value) || (is_text(value) && std::get<std::string>(value).empty()); }

// ---- StringHandler: the base behaviour -------------------------------------------------------

Value convert_text(const Value& value) { return Value(text_of(value)); }

Value text_value(const TelegramField& attribute) {
  if (attribute.is_bit()) return Value(attribute.bit().to_text());
  return Value(to_text(attribute.get()));
}

// An empty list is reported as nullopt too, so callers meet a single form of "no choices". Bits
// return before their variable is asked for.
std::optional<std::vector<Value>> variable_choices(const TelegramField& attribute) {
  if (attribute.is_bit()) return std::nullopt;
  const auto& choices = attribute.variable().choices();
  if (!choices || choices->empty()) return std::nullopt;
  return *choices;
}

void no_range(ParameterField&, const TelegramField&) {}

// None or empty text leaves the attribute as it was, so a blank form field does not overwrite a
// value.
void set_plain(const TelegramField& attribute, const Value& value) {
  if (!is_empty(value)) attribute.set(value);
}

// ---- Derived handlers ------------------------------------------------------------------------

void set_hart_string(const TelegramField& attribute, const Value& value) {
  // Unlike set_plain, this writes empty input as empty text, so a text attribute can be cleared.
  // Letters a to z become upper case and other bytes stay as they are.
  std::string text = is_none(value) ? std::string() : text_of(value);
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  attribute.set(Value(std::move(text)));
}

Value convert_integer(const Value& value) { return Value(parse_whole(text_of(value))); }

// Limits of the data type, replaced by the variable's own.
void numeric_range(ParameterField& field, const TelegramField& attribute) {
  // The limits of the data type go in as a pair; the variable's own bounds follow with the upper
  // one first. A variable of neither type leaves the field's range alone.
  if (auto* u = dynamic_cast<const hart::Uint*>(&attribute.variable())) {
    auto limit = [](const std::optional<std::int64_t>& b) -> std::optional<double> {
      if (b) return static_cast<double>(*b);
      return std::nullopt;
    };
    field.set_range({static_cast<double>(u->range_low()), static_cast<double>(u->range_high())},
                    limit(u->upper_bound()), limit(u->lower_bound()));
  } else if (auto* f = dynamic_cast<const hart::Float32*>(&attribute.variable())) {
    field.set_range({hart::Float32::RANGE_LOW, hart::Float32::RANGE_HIGH}, f->upper_bound(), f->lower_bound());
  }
}

// A time travels as milliseconds; the time type keeps its own granularity when it is set.
void set_time(const TelegramField& attribute, const Value& value) {
  // The value is in milliseconds, and the variable itself splits it into amount and unit. The
  // reference cast throws std::bad_cast for any other variable, so the types listed for this
  // handler must derive from TimeValue.
  if (is_empty(value)) return;
  auto& time = dynamic_cast<devices::TimeValue&>(attribute.variable());
  auto ms = is_int(value) ? std::get<std::int64_t>(value) : parse_whole(text_of(value));
  auto [amount, unit] = time._convert_from_ms(ms);
  time.set(amount, unit);
}

// Any text but "true", in whatever case, becomes false; "1" and "yes" do so too, without an error.
Value convert_boolean(const Value& value) { return Value(to_lower(text_of(value)) == "true"); }

Value boolean_value(const TelegramField& attribute) {
  if (attribute.is_bit()) return Value(attribute.bit().to_text());
  if (auto* e = dynamic_cast<const hart::EnumVariable*>(&attribute.variable())) return Value(e->to_text());
  return Value(to_text(attribute.get()));
}

std::optional<std::vector<Value>> no_choices(const TelegramField&) { return std::nullopt; }

void set_boolean(const TelegramField& attribute, const Value& value) {
  if (!is_empty(value)) attribute.set(Value(to_lower(text_of(value))));
}

Value convert_float(const Value& value) { return Value(parse_float(text_of(value))); }

// Not-a-number is reported as none, so the record shows no value instead of the word "nan".
Value float_value(const TelegramField& attribute) {
  auto v = attribute.get();
  if (is_float(v) && std::isnan(std::get<double>(v))) return Value();
  return Value(to_text(v));
}

Value convert_date(const Value& value) { return Value(parse_date(text_of(value))); }

// Text must be a whole number; a value of another type passes unchecked.
Value convert_enum(const Value& value) {
  if (is_text(value)) return Value(parse_whole(std::get<std::string>(value)));
  return value;
}

Value enum_value(const TelegramField& attribute) { return attribute.get(); }

// The fields are filled by position. The first two are both strings, so the compiler would not
// notice them swapped.
const ValueHandler kString{"StringHandler", "string", convert_text, text_value, variable_choices, no_range, set_plain};
// Shares its type name "string" with kString, so a lookup by that name cannot reach this handler;
// "HartString" does.
const ValueHandler kHartString{"HartStringHandler", "string",         convert_text, text_value,
                               variable_choices,    no_range,         set_hart_string};
const ValueHandler kInteger{"IntegerHandler", "integer",     convert_integer, text_value,
                            variable_choices, numeric_range, set_plain};
const ValueHandler kTimevalue{"TimevalueHandler", "timevalue",   convert_integer, text_value,
                              variable_choices,   numeric_range, set_time};
const ValueHandler kBoolean{"BooleanHandler", "boolean", convert_boolean, boolean_value, no_choices, no_range,
                            set_boolean};
const ValueHandler kFloat{"FloatHandler", "float", convert_float, float_value, variable_choices, numeric_range, set_plain};
const ValueHandler kHartdate{"HartdateHandler", "hartdate", convert_date, text_value, variable_choices, no_range,
                             set_plain};
const ValueHandler kEnum{"EnumHandler", "enum", convert_enum, enum_value, variable_choices, no_range, set_plain};

}  // namespace

// Built on the first call and kept for the life of the program. The first row with a matching key
// wins, so a key should stand in one row.
const std::vector<HandlerRow>& handler_table() {
  // Value type names first, so that "string" names the plain text handler.
  static const std::vector<HandlerRow> table{
      {&kInteger, {"integer", "Uint8", "Uint16", "Uint24", "Uint32"}},
      {&kTimevalue, {"timevalue", "TimeValue", "TimeValuePB"}},
      {&kFloat, {"float", "Float32"}},
      {&kString, {"string"}},
      {&kHartString, {"HartString"}},
      {&kBoolean, {"boolean", "BitSetBit", "HartBoolean"}},
      {&kHartdate, {"hartdate", "HartDate"}},
      {&kEnum, {"enum", "EnumVariable", "OpModeVariable", "HWVariantVariable"}},
  };
  return table;
}

// Compares whole names with their case: "Uint8" is found, "uint8" is not.
const ValueHandler* find_handler(std::string_view name) {
  for (const auto& row : handler_table())
    for (auto key : row.data_types)
      if (key == name) return row.handler;
  return nullptr;
}

const ValueHandler& datatype_handler(std::string_view name) {
  if (auto* h = find_handler(name)) return *h;
  throw KeyError(std::string(name));
}

const ValueHandler& handler_of(const hart::TelegramField& attribute) { return datatype_handler(attribute.type_name()); }

}  // namespace velmora::web::api
