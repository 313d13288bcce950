/*
 * Stores a time as milliseconds in a Uint32 and converts to and from pairs of value and unit,
 * whose unit on the way back depends on size. Also tells semiconductor variants from relay ones by
 * a code list.
 */
#include "devices/time_relay/time_value.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "common/errors.hpp"
#include "common/util.hpp"
#include "devices/file_values.hpp"

namespace velmora::devices {

TimeValue::TimeValue(std::int64_t value, std::int64_t unit, std::int64_t upper_bound)
    : hart::Uint32(std::int64_t{0}, std::nullopt, upper_bound) {
  // Done in the body because the conversion also writes unit_, which does not exist until the base
  // is built.
  value_ = Value(check_range(_convert_to_ms(value, unit)));
}

void TimeValue::set(std::int64_t value, std::int64_t unit) {
  // Checked first, since the conversion below already changes unit_.
  require_writable();
  // check_range() refuses what a Uint32 cannot hold before the milliseconds become a Value.
  hart::Uint32::set(Value(check_range(_convert_to_ms(value, unit))));
}

void TimeValue::set_from_element(const XmlElement& element) {
  set(parse_decimal(required_attribute(element, "val")), parse_decimal(required_attribute(element, "unit")));
}

WideInt TimeValue::_convert_to_ms(std::int64_t value, std::int64_t unit) {
  unit_ = unit;
  switch (unit) {
    case 0:
    case 1: return value;
    case 2:
    case 3: return WideInt{value} * 1000;
    // Computed wide: 1193 hours still fit a Uint32, 1194 do not.
    case 4: return WideInt{value} * 3'600'000;
    case 5:
    case -1: return 0;
    default:
      eprint("WARNING: TimeValue has unit", unit, "out of normal range (-1 - 5)");
      return 0;
  }
}

// 120'000 ms gives {120, 3} even if set in unit 2. Zero keeps the unit last set.
std::pair<std::int64_t, std::int64_t> TimeValue::_convert_from_ms(std::int64_t ms) const {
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

// Code 0, the relay, is not in the list.
bool HWVariantVariable::is_semiconductor() const {
  return std::find(semiconductor_values_.begin(), semiconductor_values_.end(), as_int()) != semiconductor_values_.end();
}

}  // namespace velmora::devices
