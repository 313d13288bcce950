// The value handlers: conversions of field texts, values and limits of telegram attributes, and
// writing typed values back into HART variables.
#include <gtest/gtest.h>

#include <cmath>

#include "common/errors.hpp"
#include "devices/time_relay/time_relay_telegrams.hpp"
#include "hart/standard_telegrams.hpp"
#include "web/api/value_handlers.hpp"
#include "web/velmora/http.hpp"

using namespace velmora;
using namespace velmora::web::api;

namespace {

// A telegram with one field of each kind the handlers serve.
class SampleTelegram : public hart::HartTelegram {
 public:
  // Members with initialisers are built in declaration order before this body runs, so flags
  // already exists when its bit 2 is registered under the name flag_2.
  SampleTelegram() : hart::HartTelegram("SampleTelegram", 1, 2) { add_bit("flag_2", flags, 2); }
  // The arguments after the direction are the starting value, the lower limit and the upper limit:
  // 7, 5 and 20. The range and refusal tests below depend on these numbers.
  hart::Uint8& small = add<hart::Uint8>("small", hart::In::Both, std::int64_t{7}, 5, 20);
  hart::Uint16& plain = add<hart::Uint16>("plain", hart::In::Both);
  hart::Float32& real = add<hart::Float32>("real", hart::In::Both, 1.5, -10.0, 10.0);
  // The length counts packed bytes. HART text takes 6 bits a character, so 6 bytes (48 bits) hold
  // 8 characters, and "AB" reads back with six blanks behind it.
  hart::HartString& text = add<hart::HartString>("text", hart::In::Both, std::string(), 6);
  hart::HartDate& date = add<hart::HartDate>("date", hart::In::Both, Date{2024, 2, 29});
  hart::HartBoolean& on = add<hart::HartBoolean>("on", hart::In::Both);
  // The two nullopt values leave the field without numeric limits. The code table decides instead:
  // 1 and 3 are accepted, 2 is refused.
  hart::EnumVariable& code = add<hart::EnumVariable>("code", hart::In::Both, std::int64_t{3}, std::nullopt, std::nullopt,
                                                     CodeTable{{1, "one"}, {3, "three"}});
  hart::BitSet8& flags = add<hart::BitSet8>("flags", hart::In::Both);
  devices::TimeValue& time = add<devices::TimeValue>("time", hart::In::Both, 50, 0);
};

std::string text(const Value& v) { return to_text(v); }

}  // namespace

// Keys are either class names of variables or short type names such as "integer" and "enum", and
// both kinds lead to the same handlers.
TEST(ValueHandlers, AreChosenByExactDataTypeOrTypeName) {
  struct Row {
    const char* key;
    const char* handler;
  } rows[] = {
      {"Uint8", "IntegerHandler"},        {"Uint24", "IntegerHandler"},       {"integer", "IntegerHandler"},
      {"TimeValue", "TimevalueHandler"},  {"TimeValuePB", "TimevalueHandler"}, {"Float32", "FloatHandler"},
      {"HartString", "HartStringHandler"}, {"string", "StringHandler"},       {"BitSetBit", "BooleanHandler"},
      {"HartBoolean", "BooleanHandler"},  {"HartDate", "HartdateHandler"},     {"EnumVariable", "EnumHandler"},
      {"HWVariantVariable", "EnumHandler"}, {"OpModeVariable", "EnumHandler"}, {"enum", "EnumHandler"},
  };
  for (const auto& row : rows) EXPECT_EQ(datatype_handler(row.key).name, row.handler) << row.key;
  // Derived types that are not listed have none: a whole bit set, the integer base class.
  for (const char* missing : {"BitSet8", "Uint", "HartVariable", "float32", ""}) {
    // A missing key is reported in two ways: find_handler returns a null pointer, while
    // datatype_handler throws KeyError. The lookup respects case, so "float32" fails where
    // "Float32" succeeds.
    EXPECT_EQ(find_handler(missing), nullptr) << missing;
    EXPECT_THROW(datatype_handler(missing), velmora::web::KeyError) << missing;
  }
  // HartStringHandler carries the type name "string", yet the key "string" finds StringHandler. A
  // handler's type_name therefore does not always lead back to the same handler.
  EXPECT_EQ(datatype_handler("HartString").type_name, "string");
}

// Covers the accepted spellings: blanks around an integer, a leading plus sign, exponents, and
// dates with one-digit months or days. For booleans the word true counts in the three listed
// spellings, while "yes" and "1" give false without an error.
TEST(ValueHandlers, ConvertFieldTextsToTypedValues) {
  struct Row {
    const char* type;
    Value input;
    Value expected;
  } rows[] = {
      {"integer", Value("12"), Value(std::int64_t{12})},
      {"integer", Value(" -7 "), Value(std::int64_t{-7})},
      {"timevalue", Value("+1500"), Value(std::int64_t{1500})},
      {"float", Value("5"), Value(5.0)},
      {"float", Value("-2.5e1"), Value(-25.0)},
      {"boolean", Value("True"), Value(true)},
      {"boolean", Value("TRUE"), Value(true)},
      {"boolean", Value("true"), Value(true)},
      {"boolean", Value("yes"), Value(false)},
      {"boolean", Value("1"), Value(false)},
      {"hartdate", Value("2024-02-29"), Value(Date{2024, 2, 29})},
      {"hartdate", Value("2024-3-5"), Value(Date{2024, 3, 5})},
      {"enum", Value("3"), Value(std::int64_t{3})},
      {"enum", Value(std::int64_t{4}), Value(std::int64_t{4})},
      {"string", Value("a-b c"), Value("a-b c")},
  };
  for (const auto& row : rows)
    EXPECT_EQ(datatype_handler(row.type).convert(row.input), row.expected) << row.type << " " << text(row.input);
}

// Each text fails for its own reason. 99999999999999999999 exceeds the 64-bit range (about
// 9.2e18), "0x10" shows that hexadecimal floats are refused, 2023-02-29 does not exist because
// 2023 is no leap year, and "24-01-01" lacks a four-digit year.
TEST(ValueHandlers, RefuseTextsOfTheWrongForm) {
  struct Row {
    const char* type;
    const char* input;
  } rows[] = {
      {"integer", "12.5"}, {"integer", "abc"}, {"integer", ""},          {"integer", "+-3"},
      {"integer", "99999999999999999999"},     {"timevalue", "1.0"},     {"float", "abc"},
      {"float", "0x10"},   {"float", ""},      {"hartdate", "29.02.2024"}, {"hartdate", "2023-02-29"},
      {"hartdate", "24-01-01"}, {"enum", "x"},
  };
  for (const auto& row : rows)
    EXPECT_THROW(datatype_handler(row.type).convert(Value(row.input)), ValueError) << row.type << " " << row.input;
}

TEST(ValueHandlers, ReadAttributeValuesForFields) {
  SampleTelegram t;
  // The position in the vector is the bit number, so the third element sets bit 2 and flag_2 reads
  // as true.
  t.flags.set(Value(std::vector<bool>{false, false, true}));
  t.text.set(Value("AB"));
  // Most fields are read as text, but an enum gives its number. The two boolean kinds differ in
  // spelling: the HART boolean gives "false", the single bit "True".
  struct Row {
    const char* field;
    Value expected;
  } rows[] = {
      {"small", Value("7")},        {"real", Value("1.5")},  {"text", Value("AB      ")},
      {"date", Value("2024-02-29")}, {"on", Value("false")}, {"flag_2", Value("True")},
      {"code", Value(std::int64_t{3})}, {"time", Value("50")},
  };
  for (const auto& row : rows) {
    const auto& f = t.field(row.field);
    EXPECT_EQ(handler_of(f).get_value(f), row.expected) << row.field;
  }
  // The bytes are a big-endian single-precision quiet NaN. The handler has to return none for it,
  // not a text such as "nan".
  t.real.from_bytes(Bytes{0x7F, 0xC0, 0x00, 0x00});  // a device reporting NaN
  EXPECT_TRUE(is_none(handler_of(t.field("real")).get_value(t.field("real"))));
}

TEST(ValueHandlers, GiveChoicesAndLimitsOfTheDataType) {
  SampleTelegram t;
  // Each call starts from a fresh ParameterField, so a limit that the handler does not set stays
  // empty and shows up as such in the pair.
  auto range_of = [&](const char* name) {
    ParameterField f;
    const auto& attribute = t.field(name);
    handler_of(attribute).get_field_with_range(f, attribute);
    return std::make_pair(f.lower_bound, f.upper_bound);
  };
  EXPECT_EQ(range_of("small"), std::make_pair(std::optional<double>(5), std::optional<double>(20)));
  // This field was declared without limits, so the range of the data type applies: 0 to 65535 for
  // 16 bits.
  EXPECT_EQ(range_of("plain"), std::make_pair(std::optional<double>(0), std::optional<double>(65535)));
  EXPECT_EQ(range_of("real"), std::make_pair(std::optional<double>(-10), std::optional<double>(10)));
  // The field states only the lower limit 0; the upper one comes from the data type.
  EXPECT_EQ(range_of("time"), std::make_pair(std::optional<double>(0), std::optional<double>(4147200000.0)));
  EXPECT_EQ(range_of("code"), std::make_pair(std::optional<double>(), std::optional<double>()));
  EXPECT_EQ(range_of("text"), std::make_pair(std::optional<double>(), std::optional<double>()));

  const auto& code = t.field("code");
  // The choices are the codes of the table, without their names. Fields of other kinds return an
  // empty optional, booleans included.
  EXPECT_EQ(handler_of(code).get_choices(code), (std::vector<Value>{Value(std::int64_t{1}), Value(std::int64_t{3})}));
  EXPECT_FALSE(handler_of(t.field("on")).get_choices(t.field("on")));
  EXPECT_FALSE(handler_of(t.field("small")).get_choices(t.field("small")));
}

TEST(ValueHandlers, FloatFieldsWithoutOwnLimitsGetTheSinglePrecisionRange) {
  hart::HartResponse3 reply;
  ParameterField f;
  const auto& attribute = reply.field("primary_var");
  handler_of(attribute).get_field_with_range(f, attribute);
  // The comparison is exact. The expected number is the rounded decimal 3.4028235e+38 read as a
  // double, which differs slightly from the largest float widened to double (about
  // 3.40282347e+38).
  EXPECT_EQ(f.lower_bound, -3.4028235e+38);
  EXPECT_EQ(f.upper_bound, 3.4028235e+38);
}

TEST(ValueHandlers, WriteTypedValuesBackIntoVariables) {
  SampleTelegram t;
  auto set = [&](const char* name, const Value& v) { handler_of(t.field(name)).set_value(t.field(name), v); };
  set("text", Value("ab-c"));
  // Writing converts to upper case and pads with blanks to the 8 characters of the field.
  EXPECT_EQ(t.text.text(), "AB-C    ");
  set("small", Value(std::int64_t{20}));
  EXPECT_EQ(t.small.as_int(), 20);
  set("small", Value());  // an empty value leaves the variable as it is
  set("small", Value(""));
  EXPECT_EQ(t.small.as_int(), 20);
  set("plain", Value(std::int64_t{0}));  // zero is a value, not an empty one
  EXPECT_EQ(t.plain.as_int(), 0);
  set("on", Value(true));
  EXPECT_EQ(t.on.as_int(), 1);
  set("flag_2", Value(true));
  // Writing through flag_2 changes the bit set that holds it: bit 2 has the value 4.
  EXPECT_EQ(t.flags.as_int(), 4);
  set("flag_2", Value(false));
  EXPECT_EQ(t.flags.as_int(), 0);
  set("code", Value(std::int64_t{1}));
  EXPECT_EQ(t.code.as_int(), 1);
  set("date", Value(Date{2030, 12, 24}));
  EXPECT_EQ(t.date.date(), (Date{2030, 12, 24}));
  set("real", Value(-2.0));
  EXPECT_EQ(t.real.as_double(), -2.0);
}

// Posted times are cut down, not rounded to the nearest step. 12345 becomes 12000, 150500 becomes
// 150000, and 7300000 becomes 7200000, which is twice 3600000.
TEST(ValueHandlers, TimesKeepTheGranularityOfTheirUnit) {
  struct Row {
    std::int64_t posted;
    std::int64_t stored;
  } rows[] = {{12345, 12000}, {995, 0}, {50, 50}, {990, 990}, {1550, 1550}, {9950, 0}, {150500, 150000},
              {7'200'000, 7'200'000}, {7'300'000, 7'200'000}, {49, 0}};
  for (const auto& row : rows) {
    // A new telegram for each row keeps the result of one row from hiding a write that fails in
    // the next.
    SampleTelegram t;
    handler_of(t.field("time")).set_value(t.field("time"), Value(row.posted));
    EXPECT_EQ(t.time.as_int(), row.stored) << row.posted;
  }
}

TEST(ValueHandlers, VariableChecksPassThroughUnchanged) {
  SampleTelegram t;
  auto set = [&](const char* name, const Value& v) { handler_of(t.field(name)).set_value(t.field(name), v); };
  try {
    set("real", Value(-11.0));
    FAIL();
  } catch (const ValueError& e) {
    // The text of the variable's own exception reaches the caller unaltered, with floats written
    // with a decimal place.
    EXPECT_STREQ(e.what(), "Value has to be higher or same than lower bound -10.0, but is -11.0");
  }
  // The refusals come from different rules: 21 is above the limit 20, 2 is not in the code table,
  // '<' is not accepted in the text, and nine characters exceed the eight that fit.
  EXPECT_THROW(set("small", Value(std::int64_t{21})), ValueError);
  EXPECT_THROW(set("code", Value(std::int64_t{2})), ValueError);
  EXPECT_THROW(set("text", Value("a<b")), ValueError);
  EXPECT_THROW(set("text", Value("ABCDEFGHI")), ValueError);
}
