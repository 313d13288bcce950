#include "common/narrow.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/errors.hpp"

namespace velmora {

std::string decimal_text(WideInt value) {
  if (value == 0) return "0";
  // Digits are taken from the negative side, which holds the most negative value as well.
  const bool negative = value < 0;
  WideInt rest = negative ? value : -value;
  std::string digits;
  while (rest != 0) {
    digits += static_cast<char>('0' - static_cast<int>(rest % 10));
    rest /= 10;
  }
  if (negative) digits += '-';
  std::reverse(digits.begin(), digits.end());
  return digits;
}

void throw_out_of_range(std::string_view what, WideInt value, WideInt low, WideInt high) {
  throw ValueError(fmt::format("{} {} is out of range {} to {}.", what, decimal_text(value), decimal_text(low),
                               decimal_text(high)));
}

}  // namespace velmora
