// The simulated piezo buzzer at the byte level: the parameter telegram with its CRC.
#include <gtest/gtest.h>

#include <string>

#include "pty_client.hpp"
#include "sim/piezo_buzzer.hpp"
#include "sim/simulator.hpp"

namespace velmora::sim {
namespace {

using testing::exchange_hex;

// Command 145 is 0x91, sent to device type 176 (B0); the last byte is 82^CA^B0^91 = 69.
constexpr const char* kRequest145 = "FF FF FF FF FF 82 CA B0 00 00 00 91 00 69";
// Twenty parameter bytes and their CRC, B2. The volume is the 18th byte, here 7.
constexpr const char* kDefaults = "02 00 00 01 F4 00 00 07 D0 00 00 00 00 03 20 09 60 07 01 00 B2";
// The same with volume 3 and its CRC.
constexpr const char* kVolume3 = "02 00 00 01 F4 00 00 07 D0 00 00 00 00 03 20 09 60 03 01 00 76";

TEST(PiezoBuzzer, AnswersTheParameterTelegramWithItsCrc) {
  EXPECT_EQ(hex(piezo_buzzer_default_parameters()), kDefaults);
  Simulator sim(config_for("PST"));
  EXPECT_EQ(exchange_hex(sim.port(), kRequest145), std::string("FF FF FF FF FF 86 CA B0 00 00 00 91 17 00 00 ") +
                                                       kDefaults + " A4");
}

// Both writes carry a right frame checksum (62 and 63), so the CRC inside the telegram alone
// decides.
TEST(PiezoBuzzer, StoresAWrittenTelegramOnlyWithItsCrcRight) {
  Simulator sim(config_for("PST"));
  // CRC 0x77 instead of 0x76: a transmitter-specific error, nothing stored.
  EXPECT_EQ(exchange_hex(sim.port(), std::string("FF FF FF FF FF 82 CA B0 00 00 00 90 15 ") +
                                         "02 00 00 01 F4 00 00 07 D0 00 00 00 00 03 20 09 60 03 01 00 77 62"),
            "FF FF FF FF FF 86 CA B0 00 00 00 90 02 06 00 68");
  // Command 144 writes the record that 145 reads; sim.data looks at it without another exchange.
  EXPECT_EQ(hex(sim.data(145)), kDefaults);
  EXPECT_EQ(exchange_hex(sim.port(), std::string("FF FF FF FF FF 82 CA B0 00 00 00 90 15 ") + kVolume3 + " 63"),
            std::string("FF FF FF FF FF 86 CA B0 00 00 00 90 17 00 00 ") + kVolume3 + " 65");
  EXPECT_EQ(hex(sim.data(145)), kVolume3);
}

TEST(PiezoBuzzer, SendsAWrongTelegramCrcOnRequest) {
  Simulator sim(config_for("PST"));
  sim.set_fault(145, Fault::wrong_telegram_crc());
  // The fault sends 4D, the complement of B2, and the frame checksum 5B is right for the changed
  // telegram. A client therefore has to check the CRC itself to notice the error.
  EXPECT_EQ(exchange_hex(sim.port(), kRequest145),
            "FF FF FF FF FF 86 CA B0 00 00 00 91 17 00 00 "
            "02 00 00 01 F4 00 00 07 D0 00 00 00 00 03 20 09 60 07 01 00 4D 5B");
}

}  // namespace
}  // namespace velmora::sim
