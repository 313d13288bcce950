/*
 * Builds the mode variable: the code table goes to the enum base, and the two code lists become
 * const members that has_support_points() and has_coefficients() search.
 */
#include "devices/sigo/sigo_variables.hpp"

namespace velmora::devices::sigo {

OpModeVariable::OpModeVariable(const Value& value, std::optional<std::int64_t> lower_bound,
                               std::optional<std::int64_t> upper_bound, const CodeTable& int_str_dict,
                               Codes support_point_values, Codes coefficient_values)
    : hart::EnumVariable(value, lower_bound, upper_bound, int_str_dict),
      support_point_values(std::move(support_point_values)),
      coefficient_values(std::move(coefficient_values)) {}

}  // namespace velmora::devices::sigo
