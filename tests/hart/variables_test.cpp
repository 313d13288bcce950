/*
 * Checks how parameter values are validated, stored and turned into HART device bytes and back.
 * Values enter through set, which runs the checks and keeps the old content when one fails, or
 * through from_bytes, which reads device data and holds numbers to their bounds unless a
 * DecodeAsFound is alive. They leave through to_bytes, through typed access such as as_int, or as
 * text. The cases pin the wording of failures as well as the exception type, so a reworded message
 * or a changed order of checks breaks them.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "common/errors.hpp"
#include "hart/variables.hpp"
#include "test_support.hpp"

using namespace velmora;
using namespace velmora::hart;

namespace {
// These wrappers fix which alternative of Value a test passes, and the type checks below depend on
// that: F(1.0) has to arrive as a float and S("10") as a text. S takes a C string, so a text ends
// at its first zero byte.
Value I(std::int64_t v) { return Value(v); }
Value S(const char* v) { return Value(std::string(v)); }
Value F(double v) { return Value(v); }
}  // namespace

// The first, second and fourth cases break two rules at once, and the expected message shows which
// check ran first. The text "10" is reported against the choices [0, 10] and not as a wrong type;
// 256 with an upper bound of 10 is reported as out of range, not as above the bound.
TEST(Uint, ChecksRunInOrderChoicesTypeRangeBounds) {
  struct Case {
    const char* what;
    std::function<void()> action;
    bool type_error;
    const char* text;
  } cases[] = {
      {"choices before type", [] { Uint8(I(0), {}, {}, std::vector<Value>{I(0), I(10)}).set(S("10")); }, false,
       "Value has to be in choices [0, 10], but is 10"},
      {"text refused as type", [] { Uint8().set(S("10")); }, true, "Value has to be of type int"},
      {"float refused as type", [] { Uint16().set(F(1.0)); }, true, "Value has to be of type int"},
      {"range before bounds", [] { Uint8(I(0), {}, 10).set(I(256)); }, false, "value has to be in range 0 to 256, but is 256"},
      {"negative", [] { Uint24().set(I(-1)); }, false, "value has to be in range 0 to 16777216, but is -1"},
      {"upper bound", [] { Uint8(I(0), {}, 10).set(I(11)); }, false,
       "Value has to be lower than upper bound 10, but is 11"},
      {"lower bound", [] { Uint8(I(5), 5).set(I(4)); }, false,
       "Value has to be higher or same as lower bound 5, but is 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The exception class is a template argument of expect_failure, so it cannot come from the
    // table directly; the flag picks the instantiation.
    if (c.type_error) {
      expect_failure<TypeError>(c.action, c.text);
    } else {
      expect_failure<ValueError>(c.action, c.text);
    }
  }
}

// The product 5e12 * 3.6e6 is 1.8e19, above the largest signed 64-bit value of about 9.22e18. The
// first factor is a WideInt so that the multiplication itself is done wide; in 64 bits it would
// overflow before check_range saw it.
TEST(Uint, RangeMessagesShowTheTrueValueOfAWideProduct) {
  Uint32 u;
  expect_failure<ValueError>([&] { u.check_range(WideInt{5'000'000'000'000} * 3'600'000); },
                             "value has to be in range 0 to 4294967296, but is 18000000000000000000");
  expect_failure<ValueError>([&] { u.check_range(WideInt{-9'000'000'000'000'000'000} * 1000); },
                             "value has to be in range 0 to 4294967296, but is -9000000000000000000000");
  // The upper end named in the message is exclusive: 4294967296 is 2^32, and the largest accepted
  // value is one less.
  EXPECT_EQ(u.check_range(4'294'967'295), 4'294'967'295);
}

// A bound differs from the type's range here: the bound 10 itself is accepted, and 11 is the first
// value refused. A truth value is stored as the integer 1, so get still returns the int64
// alternative.
TEST(Uint, AcceptsTheUpperBoundItselfAndTruthValuesAsIntegers) {
  Uint8 u(I(0), {}, 10);
  u.set(I(10));
  EXPECT_EQ(std::get<std::int64_t>(u.get()), 10);
  u.set(Value(true));
  EXPECT_EQ(std::get<std::int64_t>(u.get()), 1);
}

// 300 does not fit into a Uint8. The check has to come before the store, or the 7 would be lost
// although the caller was told the set failed.
TEST(Uint, KeepsThePreviousValueWhenASetFails) {
  Uint8 u(I(7));
  EXPECT_THROW(u.set(I(300)), ValueError);
  EXPECT_EQ(std::get<std::int64_t>(u.get()), 7);
}

TEST(Uint, ByteFormsAreBigEndianUnlessLittleIsAsked) {
  EXPECT_EQ(hex(Uint16(I(0x1234)).to_bytes()), "12 34");
  EXPECT_EQ(hex(Uint24(I(0xABCDEF)).to_bytes()), "AB CD EF");
  // The byte order is matched without regard to letter case: "LITTLE" here and "little" below both
  // reverse the bytes.
  EXPECT_EQ(hex(Uint32(I(0x01020304), {}, {}, {}, false, "LITTLE").to_bytes()), "04 03 02 01");
  Uint32 little(I(0), {}, {}, {}, false, "little");
  Bytes b{0x04, 0x03, 0x02, 0x01, 0xEE};
  // from_bytes consumes four of the five bytes and returns the rest, here the single 0xEE, so that
  // a caller can decode the next variable from it.
  auto rest = little.from_bytes(b);
  EXPECT_EQ(little.as_int(), 0x01020304);
  EXPECT_EQ(rest.size(), 1u);
}

TEST(Uint, ShortByteStreamNamesBothLengths) {
  Uint24 u;
  Bytes two{1, 2};
  expect_failure<ValueError>([&] { u.from_bytes(two); }, "Bytestream is shorter than the minimum length 2 < 3");
}

TEST(Float32, RefusesIntegersAndInfinityAndNanUnlessItStartedAsNan) {
  Float32 f;
  expect_failure<TypeError>([&] { f.set(I(5)); }, "Value has to be of type float");
  // An accepted value first, so that the NaN refused next can be shown to leave 5.0 in place.
  f.set(F(5.0));
  // NaN means "not set" only for a value that starts out unset.
  expect_failure<ValueError>([&] { f.set(F(std::nan(""))); }, "Value has to be a number, but is NaN");
  EXPECT_EQ(f.as_double(), 5.0);
  // Permission to hold NaN comes from the initial value, not from the current one: after 2.0 has
  // been stored, this variable still accepts NaN, with either sign. The variable f above began
  // with a number and refuses it.
  Float32 unset(F(std::nan("")));
  unset.set(F(2.0));
  unset.set(F(-std::nan("")));
  EXPECT_TRUE(std::isnan(unset.as_double()));
  // A NaN the device reports is taken as it is.
  f.from_bytes(Bytes{0x7F, 0xC0, 0x00, 0x00});
  EXPECT_TRUE(std::isnan(f.as_double()));
  expect_failure<ValueError>([&] { f.set(F(std::numeric_limits<double>::infinity())); },
                             "Float-value has to be in range -3.4028235e+38 to 3.4028235e+38, but is inf");
  Float32 bounded(F(0.0), -1.0, 1.0);
  expect_failure<ValueError>([&] { bounded.set(F(-2.0)); },
                             "Value has to be higher or same than lower bound -1.0, but is -2.0");
  expect_failure<ValueError>([&] { bounded.set(F(1.5)); }, "Value has to be lower than upper bound 1.0, but is 1.5");
  // The upper bound is inclusive for floats too: 1.0 passes where 1.5 was refused.
  bounded.set(F(1.0));
}

TEST(Float32, EncodesSinglePrecisionBigEndianAndReadsTheSinglesExactValue) {
  EXPECT_EQ(hex(Float32(F(1.0)).to_bytes()), "3F 80 00 00");
  EXPECT_EQ(hex(Float32(F(-2.5)).to_bytes()), "C0 20 00 00");
  // Every NaN goes out as the quiet NaN, whatever its sign or payload.
  for (double nan : {std::nan(""), -std::nan(""), std::nan("0x1234"), static_cast<double>(std::bit_cast<float>(0xFF800001u))})
    EXPECT_EQ(hex(Float32(F(nan)).to_bytes()), "7F C0 00 00") << nan;
  Float32 f;
  // 0.1 has no exact single-precision form. Encoding rounds it to the nearest single, and decoding
  // widens that single without rounding it back, which is why the text shows 0.10000000149011612
  // and not 0.1.
  auto bytes = Float32(F(0.1)).to_bytes();
  f.from_bytes(bytes);
  EXPECT_EQ(format_float(f.as_double()), "0.10000000149011612");
}

// Each character keeps its low six bits, first character first. A to D become 1, 2, 3 and 4, that
// is 000001 000010 000011 000100, which regroups into the bytes 04 20 C4. The constructor text
// "ABCD" fills three bytes exactly; "TAG" set into six bytes is filled up to eight characters,
// hence the five blanks, each coded as 100000.
TEST(HartString, PacksFourCharactersIntoThreeBytes) {
  EXPECT_EQ(hex(HartString(S("ABCD"), 3).to_bytes()), "04 20 C4");
  HartString tag(S(""), 6);
  tag.set(S("TAG"));
  EXPECT_EQ(std::get<std::string>(tag.get()), "TAG     ");
  EXPECT_EQ(hex(tag.to_bytes()), "50 11 E0 82 08 20");
  // An empty text that was not filled up gives zero bytes, which read back as at signs.
  HartString empty(S(""), 3);
  EXPECT_EQ(hex(empty.to_bytes()), "00 00 00");
  empty.from_bytes(empty.to_bytes());
  EXPECT_EQ(empty.text(), "@@@@");
  // Bytes of ones give the six-bit code 63 four times, which stands for the question mark.
  Bytes ff{0xFF, 0xFF, 0xFF};
  empty.from_bytes(ff);
  EXPECT_EQ(empty.text(), "????");
}

// Capacity is bytes * 8 / 6 characters, so 24 bytes hold 32, 12 hold 16 and 6 hold 8. The
// constructor keeps "A" as given, whereas set fills the same text up to the capacity.
TEST(HartString, FillsWithBlanksOnSetOnly) {
  struct Case {
    std::size_t bytes;
    std::size_t filled;
  } cases[] = {{24, 32}, {12, 16}, {6, 8}};
  for (const auto& c : cases) {
    HartString s(S("A"), c.bytes);
    EXPECT_EQ(s.text(), "A");
    s.set(S("A"));
    EXPECT_EQ(s.text().size(), c.filled);
  }
}

TEST(HartString, RefusesTooLongTextsForbiddenCharactersAndNonTexts) {
  // Without arguments the capacity is 32 characters, as the accepted 32 and the refused 33 show.
  // Lower-case letters count as forbidden, so callers have to pass capitals.
  HartString s;
  s.set(S(std::string(32, 'A').c_str()));
  expect_failure<ValueError>([&] { s.set(S(std::string(33, 'A').c_str())); },
                             "String is too long, not enough bytes to save it.");
  expect_failure<ValueError>([&] { s.set(S("tag")); }, "String contains forbidden character(s): t a g");
  expect_failure<TypeError>([&] { s.set(I(5)); }, "Value 5 has to be of type str");
}

// Length is judged before the characters: nine umlauts are too long, while eight are within the
// limit and fail as forbidden, although they take 16 bytes in UTF-8. Broken UTF-8 is reported as
// such, since characters cannot be counted in it. The literal "A\xFF" "B" is split because the hex
// escape would otherwise swallow the B.
TEST(HartString, CountsCharactersNotBytesAndNamesWholeForbiddenCharacters) {
  struct Case {
    const char* text;
    std::size_t bytes;
    const char* failure;  // nullptr: accepted
  } cases[] = {
      // Eight characters fit into six bytes however many bytes their UTF-8 form takes.
      {"ÄÄÄÄÄ", 6, "String contains forbidden character(s): Ä Ä Ä Ä Ä"},
      {"ÄÄÄÄÄÄÄÄ", 6, "String contains forbidden character(s): Ä Ä Ä Ä Ä Ä Ä Ä"},
      {"ÄÄÄÄÄÄÄÄÄ", 6, "String is too long, not enough bytes to save it."},
      {"ABCDEFGHI", 6, "String is too long, not enough bytes to save it."},
      {"ABCDEFGHÄ", 6, "String is too long, not enough bytes to save it."},
      {"PUMPE ÜBER 5€", 24, "String contains forbidden character(s): Ü €"},
      {"TANK \xF0\x9F\x98\x80", 12, "String contains forbidden character(s): \xF0\x9F\x98\x80"},
      {"MAß<1", 6, "String contains forbidden character(s): ß <"},
      {"AB\xC3", 6, "Text is not valid UTF-8: it ends inside a character at byte 3."},
      {"A\xFF" "B", 6, "Text is not valid UTF-8: byte 0xFF at offset 1 does not fit."},
      {"ABCDEFGH", 6, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    HartString s(S(""), c.bytes);
    if (c.failure) {
      expect_failure<ValueError>([&] { s.set(S(c.text)); }, c.failure);
      // A refused text must leave the content untouched, and it is still the unfilled empty text
      // from the constructor.
      EXPECT_EQ(s.text(), "");
    } else {
      s.set(S(c.text));
      EXPECT_EQ(s.text(), c.text);
    }
  }
}

TEST(HartString, DeviceTextWithALessThanSignIsRefused) {
  HartString s(S(""), 6);
  // encode_packed_ascii packs the less-than sign without complaint, which set would refuse. That
  // makes it possible to build bytes as a device might send them and to reach the check inside
  // from_bytes.
  auto bytes = HartString::encode_packed_ascii("PUMP<1  ", 6);
  expect_failure<ValueError>([&] { s.from_bytes(bytes); }, "String contains forbidden character(s): <");
}

TEST(HartDate, ChecksYearsAndCalendarDates) {
  HartDate d;
  // The three bytes are day, month and years since 1900: 0x1F is 31, 0x02 is February and 0x7B is
  // 123, giving 31 February 2023.
  Bytes feb31{0x1F, 0x02, 0x7B};
  EXPECT_THROW(d.from_bytes(feb31), ValueError);
  // The year byte ends at 0xFF, and 1900 + 255 is 2155, the last year the range message allows.
  Bytes last{0x01, 0x01, 0xFF};
  d.from_bytes(last);
  EXPECT_EQ(d.date(), (Date{2155, 1, 1}));
  expect_failure<ValueError>([&] { d.set(Value(Date{1899, 12, 31})); },
                             "Year in HartDate-Variables has to be in range of 1900 to 2155, but is 1899");
  expect_failure<TypeError>([&] { d.set(S("2020-01-01")); }, "Value 2020-01-01 has to be of type date");
  // A day or month outside the calendar never reaches the byte form.
  expect_failure<TypeError>([&] { d.set(Value(Date{2023, 2, 30})); }, "Value 2023-02-30 has to be of type date");
  // Date itself can hold a day of 300. Cut down to one byte it would become 44, so it has to be
  // refused before encoding.
  expect_failure<TypeError>([&] { d.set(Value(Date{2023, 1, 300})); }, "Value 2023-01-300 has to be of type date");
  expect_failure<TypeError>([&] { d.set(Value(Date{2023, 13, 1})); }, "Value 2023-13-01 has to be of type date");
  EXPECT_EQ(hex(HartDate(Value(Date{2023, 2, 28})).to_bytes()), "1C 02 7B");
}

TEST(BitSet8, SingleFlagKeepsTheOtherBits) {
  BitSet8 set;
  Bytes b{0x80};
  set.from_bytes(b);
  // get_bit returns a handle that writes through to the set: setting flag 2 adds 0x04 to the 0x80
  // already there, giving 0x84. The set has to outlive the handle.
  auto bit = set.get_bit(2);
  bit.set(Value(true));
  EXPECT_EQ(hex(set.to_bytes()), "84");
  bit.set(S("TRUE"));
  EXPECT_TRUE(bit.get());
  // The text "yes" does not fail; it clears the flag. An integer is refused instead, and the flag
  // stays as it was.
  bit.set(S("yes"));
  EXPECT_FALSE(bit.get());
  expect_failure<ValueError>([&] { bit.set(I(1)); }, "Value 1 is not of type boolean.");
  EXPECT_EQ(bit.to_text(), "False");
  expect_failure<ValueError>([&] { set.get_bit(8); },
                             "Index of BitSetBit can not be higher than eight,can not save this in one byte.");
}

TEST(BitSet8, SetTakesUpToEightFlagsWithFlagZeroAsLeastSignificantBit) {
  BitSet8 set;
  // Flags 0 and 2 contribute 1 and 4, hence 05. Flags that are not listed come out as zero.
  set.set(Value(std::vector<bool>{true, false, true}));
  EXPECT_EQ(hex(set.to_bytes()), "05");
  expect_failure<ValueError>([&] { set.set(Value(std::vector<bool>(9, true))); },
                             "Length of list_of_booleans is longer than eight,can not save this in one byte.");
  expect_failure<ValueError>([&] { set.set(S("x")); }, "list_of_booleans contains sth. different than true or false");
  EXPECT_THROW(set.set(Value(std::vector<bool>{})), ValueError);
  // Nine flags, a text and an empty list were all refused, and the byte from the first set is
  // still there.
  EXPECT_EQ(hex(set.to_bytes()), "05");
}

TEST(EnumVariable, TranslatesTextsAndRefusesUnknownOnes) {
  // No choices are passed, yet 2 is refused below with choices [0, 1]: they come from the codes of
  // the table. Texts match without regard to letter case, but blanks are not trimmed, so "ON " is
  // unknown.
  EnumVariable e(I(0), {}, {}, CodeTable{{0, "Off"}, {1, "On"}});
  e.set(S("on"));
  EXPECT_EQ(e.as_int(), 1);
  EXPECT_EQ(e.to_text(), "On");
  expect_failure<ValueError>([&] { e.set(S("ON ")); },
                             "Value \"ON \" not in dict of allowed values: {0: 'Off', 1: 'On'}. Check if value is correct.");
  expect_failure<ValueError>([&] { e.set(I(2)); }, "Value has to be in choices [0, 1], but is 2");
  EnumVariable bare;
  expect_failure<ValueError>([&] { bare.to_text(); },
                             "EnumVariable with value 0 has no int_str_dict. No string representation can be returned.");
  expect_failure<ValueError>([&] { bare.convert_str_int(S("x")); },
                             "Conversion of integer-value x to str failed, because int_str_dict is None.");
}

TEST(EnumVariable, MatchesTextsByTheirFullLowerCaseForm) {
  const CodeTable table{{0, "Überlast"}, {1, "Unterlast"}, {2, "ΣΤΟΠ"}};
  struct Case {
    const char* text;
    std::int64_t code;
  } cases[] = {{"überlast", 0}, {"ÜBERLAST", 0}, {"uNTERLAST", 1}, {"στοπ", 2}, {"Στοπ", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting at 1 makes a match on code 0 or 2 visible as a change. The free function
    // convert_str_int is checked beside it, because both have to agree on the same table.
    EnumVariable e(I(1), {}, {}, table);
    e.set(S(c.text));
    EXPECT_EQ(e.as_int(), c.code);
    EXPECT_EQ(std::get<std::int64_t>(convert_str_int(S(c.text), table)), c.code);
  }
  EnumVariable e(I(1), {}, {}, table);
  // Only the lower-case form counts, not a folding: "UBERLAST" is no match.
  expect_failure<ValueError>([&] { e.set(S("UBERLAST")); },
                             "Value \"UBERLAST\" not in dict of allowed values: {0: 'Überlast', 1: 'Unterlast', 2: "
                             "'ΣΤΟΠ'}. Check if value is correct.");
  expect_failure<ValueError>([&] { e.set(S("\xC3")); }, "Text is not valid UTF-8: it ends inside a character at byte 1.");
  // Neither the unknown text nor the broken UTF-8 changed the code.
  EXPECT_EQ(e.as_int(), 1);
}

TEST(HartBoolean, DefaultsToFalseTrueTable) {
  HartBoolean b;
  b.set(S("TRUE"));
  EXPECT_EQ(b.as_int(), 1);
  EXPECT_EQ(b.to_text(), "true");
  EXPECT_STREQ(b.type_name(), "HartBoolean");
}

// HartBoolean is missing here because the test before this one checks its name.
TEST(HartVariable, EveryClassNamesItsExactType) {
  EXPECT_STREQ(Uint8().type_name(), "Uint8");
  EXPECT_STREQ(Uint16().type_name(), "Uint16");
  EXPECT_STREQ(Uint24().type_name(), "Uint24");
  EXPECT_STREQ(Uint32().type_name(), "Uint32");
  EXPECT_STREQ(Float32().type_name(), "Float32");
  EXPECT_STREQ(HartString().type_name(), "HartString");
  EXPECT_STREQ(HartDate().type_name(), "HartDate");
  EXPECT_STREQ(BitSet8().type_name(), "BitSet8");
  EXPECT_STREQ(EnumVariable().type_name(), "EnumVariable");
}

// What a device holds is read as it is inside a DecodeAsFound, out of range included; setting
// is checked all the same, and outside the scope decoding checks again.
TEST(DecodeAsFound, TakesDeviceValuesOutsideTheirRangeWhileSetStaysChecked) {
  // The byte 1 lies below the range 2 to 250 of startup, and 20.0 lies above the limit of 10.0, so
  // both would fail a checked decode.
  const Bytes one{0x01};
  Uint8 startup(std::int64_t{2}, 2, 250);
  Float32 limit(0.0, -10.0, 10.0);
  const Bytes twenty{0x41, 0xA0, 0x00, 0x00};  // 20.0
  EXPECT_THROW(startup.from_bytes(one), ValueError);
  {
    DecodeAsFound as_found;
    startup.from_bytes(one);
    limit.from_bytes(twenty);
    EXPECT_EQ(startup.as_int(), 1);
    EXPECT_EQ(limit.as_double(), 20.0);
    EXPECT_THROW(startup.set(Value(std::int64_t{1})), ValueError);
    {
      // Ending an inner scope must not switch the checks back on while the outer one is alive, so
      // the state has to be counted or restored, not simply reset.
      DecodeAsFound nested;
    }
    EXPECT_FALSE(DecodeAsFound::checking());
  }
  EXPECT_TRUE(DecodeAsFound::checking());
  EXPECT_THROW(startup.from_bytes(one), ValueError);
}
