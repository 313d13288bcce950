/*
 * Checks how telegrams turn their named variables into wire bytes and back. from_bytes passes the
 * received bytes through the variables of the read list, to_bytes joins those of the write list,
 * so these lists and the byte widths of their variables fix the layout. The cases cover field
 * lookup, replies that are too short or too long, telegrams without write data, and the command
 * numbers with the reply length that belongs to them.
 */
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "hart/standard_telegrams.hpp"
#include "test_support.hpp"

using namespace velmora;
using namespace velmora::hart;

TEST(Telegram, FieldsAreNamedInDeclarationOrderWithTheirLists) {
  HartTelegram14and35 t;
  std::vector<std::string> names;
  for (const auto& f : t.fields()) names.push_back(f.name());
  EXPECT_EQ(names, (std::vector<std::string>{"sens_ser_nr", "range_units_code", "up_sens_limit", "low_sens_limit",
                                             "min_span"}));
  EXPECT_EQ(t.variable_read_list.size(), 5u);
  EXPECT_EQ(t.variable_write_list.size(), 3u);
  EXPECT_EQ(t.field("min_span").type_name(), "Float32");
  EXPECT_THROW(t.field("nothing"), ValueError);
}

TEST(Telegram, WriteOfCommand35SendsUnitsUpperAndLowerLimitOnly) {
  HartTelegram14and35 t;
  t.set("range_units_code", Value(std::int64_t{32}));
  t.set("up_sens_limit", Value(1.0));
  t.set("low_sens_limit", Value(-2.5));
  t.set("sens_ser_nr", Value(std::int64_t{0x010203}));
  // 32 gives 20, 1.0 gives 3F 80 00 00 and -2.5 gives C0 20 00 00, nine bytes in all. The serial
  // number was set too but does not appear, because it belongs to the read list alone.
  EXPECT_EQ(hex(t.to_bytes()), "20 3F 80 00 00 C0 20 00 00");
}

TEST(Telegram, ReadFillsVariablesInWireOrderAndChecksTheLength) {
  HartResponse150 t;
  // Seven bytes: one for major, one for minor, two for the build (00 07) and three for the date.
  // The date is day 0x0F = 15, month 6 and year 1900 + 0x7B = 2023.
  t.from_bytes(from_hex("04 02 00 07 0F 06 7B"));
  EXPECT_EQ(t.version_major.as_int(), 4);
  EXPECT_EQ(t.version_minor.as_int(), 2);
  EXPECT_EQ(t.version_build.as_int(), 7);
  EXPECT_EQ(t.version_date.date(), (Date{2023, 6, 15}));
  expect_failure<LengthError>([&] { t.from_bytes(from_hex("04 02 00 07 0F 06 7B 00")); },
                              "rawbytes is not empty, too many bytes received. Check variable_list.");
  // A day of 0 is no calendar date.
  EXPECT_THROW(t.from_bytes(from_hex("04 02 00 07 00 06 7B")), ValueError);
}

TEST(Telegram, CommandZeroReplyOfWrongLengthFails) {
  HartResponse0 t;
  // The reply takes exactly 17 bytes. With 18 one byte is left over after the last variable, and
  // with 16 the last one-byte variable finds nothing, hence "0 < 1".
  Bytes seventeen(17, 1);
  t.from_bytes(seventeen);
  Bytes eighteen(18, 1);
  expect_failure<LengthError>([&] { t.from_bytes(eighteen); },
                              "rawbytes is not empty, too many bytes received. Check variable_list.");
  Bytes sixteen(16, 1);
  expect_failure<ValueError>([&] { t.from_bytes(sixteen); }, "Bytestream is shorter than the minimum length 0 < 1");
  HartResponse16 a;
  expect_failure<LengthError>([&] { a.from_bytes(from_hex("FF FF FF FF")); },
                              "rawbytes is not empty, too many bytes received. Check variable_list.");
  expect_failure<ValueError>([&] { a.from_bytes(from_hex("FF FF")); }, "Bytestream is shorter than the minimum length 2 < 3");
}

TEST(Telegram, ReadOnlyTelegramRefusesToBuildWriteData) {
  HartResponse3 t;
  expect_failure<ValueError>([&] { t.to_bytes(); }, "variable_write_list is empty, check if it is a write-telegram.");
}

TEST(Telegram, StandardTelegramsCarryTheirCommandNumbers) {
  struct Case {
    std::unique_ptr<HartTelegram> t;
    std::optional<int> read, write;
    std::size_t read_bytes;
  };
  std::vector<Case> cases;
  cases.push_back({std::make_unique<HartResponse0>(), 0, std::nullopt, 17});
  cases.push_back({std::make_unique<HartResponse16>(), 16, std::nullopt, 3});
  cases.push_back({std::make_unique<HartTelegram12And17>(), 12, 17, 24});
  cases.push_back({std::make_unique<HartTelegram13And18>(), 13, 18, 21});
  cases.push_back({std::make_unique<HartResponse1>(), 1, std::nullopt, 5});
  cases.push_back({std::make_unique<HartResponse3>(), 3, std::nullopt, 24});
  cases.push_back({std::make_unique<HartTelegram14and35>(), 14, 35, 16});
  cases.push_back({std::make_unique<HartResponse15>(), 15, std::nullopt, 17});
  cases.push_back({std::make_unique<HartResponse150>(), 150, std::nullopt, 7});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t->class_name());
    // The codes are turned into optional<int> so that a missing code compares equal to
    // std::nullopt in the table.
    EXPECT_EQ(c.t->COMMAND_CODE_READ ? std::optional<int>(*c.t->COMMAND_CODE_READ) : std::nullopt, c.read);
    EXPECT_EQ(c.t->COMMAND_CODE_WRITE ? std::optional<int>(*c.t->COMMAND_CODE_WRITE) : std::nullopt, c.write);
    std::size_t total = 0;
    // The sum of the widths is the one reply length that from_bytes accepts. For commands 14 and
    // 35 it is 3 + 1 + 4 + 4 + 4 = 16.
    for (auto* v : c.t->variable_read_list) total += v->bytelength();
    EXPECT_EQ(total, c.read_bytes);
  }
}
