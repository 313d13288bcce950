/*
 * Checks that converting an integer to a narrower type gives the value or std::nullopt instead of
 * wrapping, and that the throwing form puts the true value and the limits into its message.
 * WideInt holds values beyond 64 bits, and its decimal text is checked up to both ends of its
 * range.
 */
#include "common/narrow.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/errors.hpp"

namespace velmora {
namespace {

TEST(Narrow, KeepsValuesThatFitAndRefusesTheRestInsteadOfWrapping) {
  EXPECT_EQ(narrow<std::int32_t>(std::int64_t{5}), 5);
  EXPECT_EQ(narrow<std::int32_t>(std::int64_t{-1}), -1);
  EXPECT_EQ(narrow<std::int32_t>(std::int64_t{4294967300}), std::nullopt);  // would wrap to 4
  EXPECT_EQ(narrow<std::uint8_t>(std::int64_t{255}), 255);
  EXPECT_EQ(narrow<std::uint8_t>(std::int64_t{256}), std::nullopt);
  EXPECT_EQ(narrow<std::uint8_t>(std::int64_t{-1}), std::nullopt);
  // 2^63 is one more than the highest std::int64_t.
  EXPECT_EQ(narrow<std::int64_t>(std::uint64_t{1} << 63), std::nullopt);
  EXPECT_EQ(narrow<std::uint64_t>(std::int64_t{-1}), std::nullopt);
  // The first factor is a WideInt so that the product, 1.8e19, is computed without overflow; it
  // lies above the std::int64_t limit of about 9.2e18.
  EXPECT_EQ(narrow<std::int64_t>(WideInt{5'000'000'000'000} * 3'600'000), std::nullopt);
}

TEST(Narrow, RefusalNamesTheTrueValueAndTheLimits) {
  try {
    narrow_or_throw<std::int32_t>(std::int64_t{4294967300}, "Unit");
    ADD_FAILURE() << "no failure";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Unit 4294967300 is out of range -2147483648 to 2147483647.");
  }
}

TEST(Narrow, WideIntegersHaveTheirDecimalText) {
  // Adding 2^126 - 1 and 2^126 gives 2^127 - 1 without passing through 2^127, which would
  // overflow. The lowest value, -highest - 1, has no positive counterpart, so a text routine
  // cannot simply negate it.
  const WideInt highest = (WideInt{1} << 126) - 1 + (WideInt{1} << 126);
  struct Case {
    WideInt value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-7, "-7"},
      {WideInt{5'000'000'000'000} * 3'600'000, "18000000000000000000"},
      {highest, "170141183460469231731687303715884105727"},
      {-highest - 1, "-170141183460469231731687303715884105728"},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal_text(c.value), c.text);
}

}  // namespace
}  // namespace velmora
