/*
 * Pins down the text forms of floats and byte strings and the two-way lookup between codes and
 * texts. Messages elsewhere embed these texts, so a change in format_float or convert_str_int also
 * shows in the exact error texts that other tests compare. The first two tests run tables of input
 * and expected text, the last one checks both lookup directions and the failure message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/bytes.hpp"
#include "common/util.hpp"
#include "common/errors.hpp"
#include "common/value.hpp"

using namespace velmora;

TEST(FloatText, UsesShortestRoundTripFormWithOneDecimalAndPythonExponents) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {4.0, "4.0"},      {20.5, "20.5"},         {1e-05, "1e-05"},     {0.0001, "0.0001"},
      {1e16, "1e+16"},   {1.5e16, "1.5e+16"},    {123456789012345.0, "123456789012345.0"},
      {-2.5, "-2.5"},    {0.1, "0.1"},           {3.4028235e+38, "3.4028235e+38"},
      {0.0, "0.0"},      {static_cast<double>(0.1f), "0.10000000149011612"},
      {24.0, "24.0"},    {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
  EXPECT_EQ(format_float(std::nan("")), "nan");
}

TEST(BytesText, FollowsTheByteLiteralRuleForQuotesAndEscapes) {
  // The input is a std::string because it may hold zero bytes; the row starting with \x00 passes
  // its length of 6, as a plain literal would end at the first zero.
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"", "b''"},
      {"AB c~", "b'AB c~'"},
      {"'", "b\"'\""},              // a single quote and no double quote: double quotes
      {"it's", "b\"it's\""},
      {"\"", "b'\"'"},              // a double quote alone stays between single quotes
      {"'\"", "b'\\'\"'"},          // both: single quotes, the single one escaped
      {"\\", "b'\\\\'"},
      {"\\'", R"(b"\\'")"},
      {"\t\n\r", R"(b'\t\n\r')"},
      {std::string("\x00\x01\x1f\x7f\x80\xff", 6), R"(b'\x00\x01\x1f\x7f\x80\xff')"},
      {"\x27\x0b", R"(b"'\x0b")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Bytes bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(python_bytes(bytes), c.text);
  }
}

TEST(ConvertStrInt, LooksUpBothWaysAndListsTheTextsOnFailure) {
  // "On" and "ON" both become "on" in lower case, so the text lookup has two candidates, codes 1
  // and 2, while a lookup by code stays unambiguous.
  CodeTable table{{0, "Off"}, {1, "On"}, {2, "ON"}};
  EXPECT_EQ(std::get<std::string>(convert_str_int(Value(std::int64_t{1}), table)), "On");
  // Texts differing only in case: the later one wins.
  EXPECT_EQ(std::get<std::int64_t>(convert_str_int(Value(std::string("on")), table)), 2);
  try {
    convert_str_int(Value(std::string("maybe")), table);
    // Reached only if the lookup did not throw, so a silent success cannot pass the test.
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Value from xml \"maybe\" not in allowed values: ['Off', 'On', 'ON']. Check if value is correct.");
  }
}
