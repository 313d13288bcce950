// Checked narrowing of integers and a wide integer for products and sums of 64-bit values.
//
// Numbers from files, projects, requests and replies arrive as 64-bit integers. Anything that
// puts such a number into a narrower type goes through narrow() or narrow_or_throw(), so a
// value out of range is refused instead of silently wrapping (4294967300 is not 4). Products
// and sums of such numbers are taken in WideInt, so a range message can show the true result.
#pragma once

#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace velmora {

// 128-bit signed integer: the product of two 64-bit values, or the sum of a few dozen of them,
// cannot overflow it.
__extension__ using WideInt = __int128;

// Integer types that narrow() takes: the standard ones and WideInt.
template <typename T>
concept Integer = (std::integral<T> && !std::same_as<T, bool>) || std::same_as<T, WideInt>;

// Decimal text of a wide integer ("-12", "18000000000000000000").
std::string decimal_text(WideInt value);

// `value` as a T when T can hold it exactly, else nothing.
template <std::integral To, Integer From>
  requires(!std::same_as<To, bool>)
constexpr std::optional<To> narrow(From value) {
  // Every standard integer fits into WideInt; compare there so that no sign or width tricks
  // change the value on the way.
  const auto wide = static_cast<WideInt>(value);
  if (wide < static_cast<WideInt>(std::numeric_limits<To>::min()) ||
      wide > static_cast<WideInt>(std::numeric_limits<To>::max()))
    return std::nullopt;
  return static_cast<To>(value);
}

// ValueError "{what} {value} is out of range {low} to {high}.".
[[noreturn]] void throw_out_of_range(std::string_view what, WideInt value, WideInt low, WideInt high);

// `value` as a T, or the ValueError of throw_out_of_range() with T's limits.
template <std::integral To, Integer From>
  requires(!std::same_as<To, bool>)
To narrow_or_throw(From value, std::string_view what) {
  if (auto narrowed = narrow<To>(value)) return *narrowed;
  throw_out_of_range(what, static_cast<WideInt>(value), static_cast<WideInt>(std::numeric_limits<To>::min()),
                     static_cast<WideInt>(std::numeric_limits<To>::max()));
}

}  // namespace velmora
