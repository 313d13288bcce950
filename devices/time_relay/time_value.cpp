#include "devices/time_relay/time_value.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "common/errors.hpp"
#include "common/util.hpp"
#include "devices/file_values.hpp"

namespace velmora::devices {

TimeValue::TimeValue(std::int64_t value, int unit, std::int64_t upper_bound)
    : hart::Uint32(std::int64_t{0}, std::nullopt, upper_bound) {
  value_ = check(Value(_convert_to_ms(value, unit)));
}

void TimeValue::set(std::int64_t value, int unit) { hart::Uint32::set(Value(_convert_to_ms(value, unit))); }

void TimeValue::set_from_element(const XmlElement& element) {
  std::int64_t value = parse_decimal(required_attribute(element, "val"));
  std::int64_t unit = parse_decimal(required_attribute(element, "unit"));
  // Every unit outside -1 to 5 means "no time"; one beyond the int range is no unit at all.
  if (unit < std::numeric_limits<int>::min() || unit > std::numeric_limits<int>::max())
    throw ValueError(fmt::format("TimeValue has unit {} out of normal range (-1 - 5)", unit));
  set(value, static_cast<int>(unit));
}

namespace {

// value * factor; a product beyond 64 bits can never be a time and gets the range text the
// 32-bit check would give it.
std::int64_t scaled(std::int64_t value, std::int64_t factor, const hart::Uint& variable) {
  std::int64_t ms = 0;
  if (!__builtin_mul_overflow(value, factor, &ms)) return ms;
  __int128 product = static_cast<__int128>(value) * factor;
  bool negative = product < 0;
  auto magnitude = static_cast<unsigned __int128>(product);
  if (negative) magnitude = -magnitude;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  throw ValueError(fmt::format("value has to be in range {} to {}, but is {}{}", variable.range_low(),
                               variable.range_high(), negative ? "-" : "", digits));
}

}  // namespace

std::int64_t TimeValue::_convert_to_ms(std::int64_t value, int unit) {
  unit_ = unit;
  switch (unit) {
    case 0:
    case 1: return value;
    case 2:
    case 3: return scaled(value, 1000, *this);
    case 4: return scaled(value, 3'600'000, *this);
    case 5:
    case -1: return 0;
    default:
      eprint("WARNING: TimeValue has unit", unit, "out of normal range (-1 - 5)");
      return 0;
  }
}

std::pair<std::int64_t, int> TimeValue::_convert_from_ms(std::int64_t ms) const {
  if (ms >= 50 && ms <= 990) return {ms, 0};
  if (ms >= 1000 && ms <= 9900) return {ms, 1};
  if (ms >= 10'000 && ms <= 99'000) return {ms / 1000, 2};
  if (ms >= 100'000 && ms <= 3'600'000) return {ms / 1000, 3};
  if (ms > 3'600'000) return {ms / 3'600'000, 4};
  return {0, unit_};
}

HWVariantVariable::HWVariantVariable(const Value& value, std::optional<std::int64_t> lower_bound,
                                     std::optional<std::int64_t> upper_bound, CodeTable int_str_dict,
                                     std::vector<std::int64_t> semiconductor_values)
    : hart::EnumVariable(value, lower_bound, upper_bound, std::move(int_str_dict)),
      semiconductor_values_(std::move(semiconductor_values)) {}

bool HWVariantVariable::is_semiconductor() const {
  return std::find(semiconductor_values_.begin(), semiconductor_values_.end(), as_int()) != semiconductor_values_.end();
}

}  // namespace velmora::devices
