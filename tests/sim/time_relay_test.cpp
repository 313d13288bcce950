// The simulated time relay: telegram CRC, firmware generations, parameter telegrams,
// hardware variants and measurements, at the byte level.
#include <gtest/gtest.h>

#include <string>

#include "pty_client.hpp"
#include "sim/simulator.hpp"

namespace velmora::sim {
namespace {

using testing::exchange_hex;

// Checks how one device type changes its answers with its software revision and hardware variant.
// Commands 145 and 144 read and write a parameter telegram that carries its own CRC inside the
// frame, apart from the frame checksum. Revisions below 0x40 use 24 bytes, the tested ones from
// 0x40 on use 28, and the CRC is at index 23 in both. Expected telegrams are therefore tied to a
// revision, and a changed parameter needs a new CRC as well as a new frame checksum.
constexpr const char* kRequest145 = "FF FF FF FF FF 82 CA 06 00 00 00 91 00 DF";
constexpr const char* kRequest150 = "FF FF FF FF FF 82 CA 06 00 00 00 96 00 D8";
constexpr const char* kRequest151 = "FF FF FF FF FF 82 CA 06 00 00 00 97 00 D9";
constexpr const char* kRequest155 = "FF FF FF FF FF 82 CA 06 00 00 00 9B 00 D5";

// The three times at bytes 8, 12 and 16 are 32 hex, 50 ms, with the highest byte first. The last
// byte is the CRC.
constexpr const char* kDefault20 = "00 00 00 0F 05 00 05 00 00 00 00 32 00 00 00 32 00 00 00 32 02 00 00 66";
// The fourth time follows the CRC byte instead of preceding it. It is part of the CRC, which is
// why 66 becomes 5E although the first 23 bytes are the same.
constexpr const char* kDefault40 =
    "00 00 00 0F 05 00 05 00 00 00 00 32 00 00 00 32 00 00 00 32 02 00 00 5E 00 00 00 32";

Bytes ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Fixed texts pin the algorithm by itself, so a failure here points to the CRC and not to the
// telegram layout.
TEST(TimeRelayCrc, GivesTheCheckValuesOfItsPolynomial) {
  EXPECT_EQ(time_relay_crc8(ascii("123456789")), 0x1F);
  EXPECT_EQ(time_relay_crc8(ascii("abc")), 0x28);
}

TEST(TimeRelayCrc, LeavesOutTheCrcByteButCoversTheFourthTime) {
  Bytes telegram = from_hex(kDefault40);
  EXPECT_EQ(time_relay_parameter_crc(telegram), 0x5E);
  // Clearing the CRC byte must not change the result; otherwise a received telegram could not be
  // checked in place.
  telegram[23] = 0x00;
  EXPECT_EQ(time_relay_parameter_crc(telegram), 0x5E);
  telegram[27] = 0x33;  // t_4
  EXPECT_NE(time_relay_parameter_crc(telegram), 0x5E);
}

struct Generation {
  std::uint8_t sw_rev;
  const char* parameters;  // command 145
  const char* reply150;    // "" : command not implemented
};

class TimeRelayGeneration : public ::testing::TestWithParam<Generation> {};

// The layout has to agree in three places: the function for default parameters, the stored data of
// command 145 and the revision in byte 6 of command 0. Command 150 is then either served or
// refused with status 40.
TEST_P(TimeRelayGeneration, ServesTheLayoutOfItsSoftwareRevision) {
  const Generation& g = GetParam();
  EXPECT_EQ(hex(time_relay_default_parameters(g.sw_rev, 0)), g.parameters);
  Simulator sim(DeviceConfig{.type_code = 6, .sw_rev = g.sw_rev});
  EXPECT_EQ(hex(sim.data(145)), g.parameters);
  EXPECT_EQ(sim.data(0)[6], g.sw_rev);
  if (std::string(g.reply150).empty()) {
    EXPECT_EQ(exchange_hex(sim.port(), kRequest150), "FF FF FF FF FF 86 CA 06 00 00 00 96 02 40 00 9E");
  } else {
    EXPECT_EQ(exchange_hex(sim.port(), kRequest150), g.reply150);
  }
}

// 0x3F and 0x40 are the two sides of the change to the longer layout. Test names show the revision
// in decimal, so 0x40 becomes sw_rev_64.
INSTANTIATE_TEST_SUITE_P(
    SoftwareRevisions, TimeRelayGeneration,
    ::testing::Values(Generation{0x15, kDefault20, ""}, Generation{0x20, kDefault20, ""},
                      Generation{0x3F, kDefault20, ""},
                      Generation{0x40, kDefault40, "FF FF FF FF FF 86 CA 06 00 00 00 96 09 00 00 04 02 00 00 05 04 77 A5"},
                      Generation{0x50, kDefault40, "FF FF FF FF FF 86 CA 06 00 00 00 96 09 00 00 05 00 00 00 05 04 77 A6"}),
    [](const auto& info) { return "sw_rev_" + std::to_string(info.param.sw_rev); });

// The counts show the layouts: 1A is 26, two status bytes and 24 of telegram, and 1E is 30, two
// and 28.
TEST(TimeRelay, AnswersTheParameterTelegramWhole) {
  Simulator fw20(DeviceConfig{.type_code = 6, .sw_rev = 0x20});
  EXPECT_EQ(exchange_hex(fw20.port(), kRequest145),
            std::string("FF FF FF FF FF 86 CA 06 00 00 00 91 1A 00 00 ") + kDefault20 + " 98");
  Simulator fw40(config_for("ZR"));
  EXPECT_EQ(exchange_hex(fw40.port(), kRequest145),
            std::string("FF FF FF FF FF 86 CA 06 00 00 00 91 1E 00 00 ") + kDefault40 + " 96");
}

// Times are milliseconds: 00 00 05 DC is 1500 and 00 6D DD 00 is 7200000, which is 2 h. The write
// is command 144 (90 hex); its reply repeats the telegram, and command 145 must then return the
// same bytes.
TEST(TimeRelay, StoresAWrittenParameterTelegramAndReadsItBack) {
  Simulator sim(config_for("ZR"));
  // Watchdog with cold-start edge detection, times 1.5 s, 15 s, 2 h, 990 ms.
  const std::string telegram =
      "00 01 01 18 0A 16 37 4C 00 00 05 DC 00 00 3A 98 00 6D DD 00 0A 01 03 64 00 00 03 DE";
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA 06 00 00 00 90 1C " + telegram + " C7"),
            "FF FF FF FF FF 86 CA 06 00 00 00 90 1E 00 00 " + telegram + " C1");
  EXPECT_EQ(exchange_hex(sim.port(), kRequest145), "FF FF FF FF FF 86 CA 06 00 00 00 91 1E 00 00 " + telegram + " C0");
}

// The same write command takes 24 bytes (count 18) at revision 0x20, the length that the next test
// sees refused at 0x40.
TEST(TimeRelay, StoresAWrittenTelegramOfTheOlderLayout) {
  Simulator sim(DeviceConfig{.type_code = 6, .sw_rev = 0x20});
  const std::string telegram = "02 00 00 0F 05 00 05 0B 00 01 82 B8 00 00 00 32 00 00 00 32 02 00 00 A3";
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA 06 00 00 00 90 18 " + telegram + " 5A"),
            "FF FF FF FF FF 86 CA 06 00 00 00 90 1A 00 00 " + telegram + " 5C");
  EXPECT_EQ(exchange_hex(sim.port(), kRequest145), "FF FF FF FF FF 86 CA 06 00 00 00 91 1A 00 00 " + telegram + " 5D");
}

// Both frames have a right frame checksum, so the refusals come from the telegram: status 06 for
// the CRC and 05 for the length.
TEST(TimeRelay, RefusesAParameterTelegramWithAWrongCrcOrTooShort) {
  Simulator sim(config_for("ZR"));
  // CRC 0x65 instead of 0x64.
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA 06 00 00 00 90 1C 00 01 01 18 0A 16 37 4C 00 00 05 DC 00 00 3A "
                                     "98 00 6D DD 00 0A 01 03 65 00 00 03 DE C6"),
            "FF FF FF FF FF 86 CA 06 00 00 00 90 02 06 00 DE");
  // The older layout's 24 bytes to a 4.x relay.
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA 06 00 00 00 90 18 00 01 01 18 0A 16 37 4C 00 00 05 DC 00 00 3A "
                                     "98 00 6D DD 00 0A 01 03 64 1E"),
            "FF FF FF FF FF 86 CA 06 00 00 00 90 02 05 00 DD");
  // Neither refused write may leave a trace, so the defaults are still stored.
  EXPECT_EQ(hex(sim.data(145)), kDefault40);
}

TEST(TimeRelay, SendsAWrongTelegramCrcOnRequest) {
  Simulator sim(config_for("ZR"));
  // Only the CRC inside the telegram is wrong, 5E inverted to A1. The frame checksum is worked out
  // afterwards (96 becomes 69), so a master finds the error only by checking the telegram itself.
  sim.set_fault(145, Fault::wrong_telegram_crc());
  EXPECT_EQ(exchange_hex(sim.port(), kRequest145),
            "FF FF FF FF FF 86 CA 06 00 00 00 91 1E 00 00 "
            "00 00 00 0F 05 00 05 00 00 00 00 32 00 00 00 32 00 00 00 32 02 00 00 A1 00 00 00 32 69");
}

// The output type is kept apart from hw_variant because the two codes can differ, depending on the
// revision.
struct Variant {
  std::uint8_t hw_variant;
  std::uint8_t sw_rev;
  const char* reply151;
  std::uint8_t output_type;  // first byte of command 145
  const char* reply155;
};

class TimeRelayVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(TimeRelayVariant, ReportsItsOutputTypeAndInputs) {
  const Variant& v = GetParam();
  Simulator sim(DeviceConfig{.type_code = 6, .sw_rev = v.sw_rev, .hw_variant = v.hw_variant});
  EXPECT_EQ(exchange_hex(sim.port(), kRequest151), v.reply151);
  EXPECT_EQ(sim.data(145)[0], v.output_type);
  // The output type is covered by the CRC, so a default telegram for another variant needs its own
  // CRC and cannot reuse 5E or 66.
  EXPECT_EQ(time_relay_parameter_crc(sim.data(145)), sim.data(145)[23]);
  EXPECT_EQ(exchange_hex(sim.port(), kRequest155), v.reply155);
}

// The two replies to command 155 differ in the last four data bytes, zero here, and so in the
// checksum.
constexpr const char* kInputsRelay = "FF FF FF FF FF 86 CA 06 00 00 00 9B 0B 00 00 01 09 60 09 5E 00 00 00 00 E5";
constexpr const char* kInputsSemiconductor =
    "FF FF FF FF FF 86 CA 06 00 00 00 9B 0B 00 00 01 09 60 09 5E 04 B0 04 BA EF";

INSTANTIATE_TEST_SUITE_P(
    OutputTypes, TimeRelayVariant,
    ::testing::Values(
        Variant{0, 0x40, "FF FF FF FF FF 86 CA 06 00 00 00 97 03 00 00 00 DE", 0, kInputsRelay},
        // NC/NO: code 3 on command 151 and in the older layout, code 5 in the 4.x layout.
        Variant{3, 0x40, "FF FF FF FF FF 86 CA 06 00 00 00 97 03 00 00 03 DD", 5, kInputsSemiconductor},
        Variant{3, 0x20, "FF FF FF FF FF 86 CA 06 00 00 00 97 03 00 00 03 DD", 3, kInputsSemiconductor}),
    [](const auto& info) {
      // Variant 3 occurs with two revisions, so the name needs both numbers; GoogleTest requires
      // unique names.
      return "variant_" + std::to_string(info.param.hw_variant) + "_sw_rev_" + std::to_string(info.param.sw_rev);
    });

}  // namespace
}  // namespace velmora::sim
