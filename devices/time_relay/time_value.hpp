// Variables of the time relay: times in milliseconds with their display unit, and the output
// type (hardware variant) with its semiconductor codes.
#pragma once

#include <utility>
#include <vector>

#include "common/xml.hpp"
#include "hart/variables.hpp"

namespace velmora::devices {

// A time: on the wire 4 bytes of milliseconds; outside the device a pair (value, unit code).
//
// Unit codes: 0 ms (50 to 990, step 10), 1 ms shown as 1 to 9.9 s (1000 to 9900, step 100),
// 2 s (10 to 99), 3 s (100 s to 24 h, step 10 s), 4 h (1 to 1152), 5 switched off by the
// user, -1 not settable in the chosen operating mode.
class TimeValue : public hart::Uint32 {
 public:
  static constexpr std::int64_t DEFAULT_UPPER_BOUND = 4'147'200'000;  // 1152 h in ms

  explicit TimeValue(std::int64_t value = 50, std::int64_t unit = 0,
                     std::int64_t upper_bound = DEFAULT_UPPER_BOUND);
  const char* type_name() const override { return "TimeValue"; }

  // Sets the time from a value and its unit; the milliseconds pass the Uint32 checks, whose
  // messages show the true product (5000000000000 h is 18000000000000000000 ms).
  void set(std::int64_t value, std::int64_t unit);
  // Sets the time from the decimal texts of a file element's `val` and `unit`.
  void set_from_element(const XmlElement& element);
  using hart::Uint32::set;
  // The pair (value, unit) that the milliseconds read back as.
  std::pair<std::int64_t, std::int64_t> get_time() const { return _convert_from_ms(as_int()); }
  std::int64_t unit() const { return unit_; }
  void remember_unit(std::int64_t unit) { unit_ = unit; }

  // Milliseconds of (value, unit), exact for every pair of 64-bit numbers; remembers the unit
  // as given. Units outside -1 to 5 warn and give 0.
  WideInt _convert_to_ms(std::int64_t value, std::int64_t unit);
  // (value, unit) of a time in milliseconds, by the first matching range.
  virtual std::pair<std::int64_t, std::int64_t> _convert_from_ms(std::int64_t ms) const;

 protected:
  std::int64_t unit_ = -1;
};

// An output type: a code of a variant table, which also knows the semiconductor codes.
class HWVariantVariable : public hart::EnumVariable {
 public:
  HWVariantVariable(const Value& value, std::optional<std::int64_t> lower_bound, std::optional<std::int64_t> upper_bound,
                    CodeTable int_str_dict, std::vector<std::int64_t> semiconductor_values);
  const char* type_name() const override { return "HWVariantVariable"; }
  bool is_semiconductor() const;
  const std::vector<std::int64_t>& semiconductor_values() const { return semiconductor_values_; }

 private:
  std::vector<std::int64_t> semiconductor_values_;
};

}  // namespace velmora::devices
