// The input operation mode of the SIGO family: an enum variable that also tells whether the
// mode's characteristic comes from support points or from polynomial coefficients.
#pragma once

#include <cstdint>
#include <optional>

#include "devices/sigo/sigo_tables.hpp"
#include "hart/variables.hpp"

namespace velmora::devices::sigo {

class OpModeVariable : public hart::EnumVariable {
 public:
  OpModeVariable(const Value& value, std::optional<std::int64_t> lower_bound, std::optional<std::int64_t> upper_bound,
                 const CodeTable& int_str_dict, Codes support_point_values = {}, Codes coefficient_values = {});
  const char* type_name() const override { return "OpModeVariable"; }

  bool has_support_points() const { return contains(support_point_values, as_int()); }
  bool has_coefficients() const { return contains(coefficient_values, as_int()); }

  const Codes support_point_values;
  const Codes coefficient_values;
};

}  // namespace velmora::devices::sigo
