// The simulated air blower at the byte level: sensor records chosen by the request byte,
// resets of the two counters, and the message that cannot be written.
#include <gtest/gtest.h>

#include <string>

#include "pty_client.hpp"
#include "sim/simulator.hpp"

namespace velmora::sim {
namespace {

using testing::exchange_hex;

TEST(AirBlower, AnswersTheSensorThatTheRequestByteChooses) {
  Simulator sim(config_for("ZEPA_AB_I"));
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA A0 00 00 00 82 01 01 6A"),
            "FF FF FF FF FF 86 CA A0 00 00 00 82 0C 00 00 01 42 20 00 00 C0 A0 00 00 01 60");
  // Without the byte: too few data bytes.
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA A0 00 00 00 82 00 6A"),
            "FF FF FF FF FF 86 CA A0 00 00 00 82 02 05 00 69");
  // Command 140 writes the record its first byte names.
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA A0 00 00 00 8C 0A 02 42 0C 00 00 C0 A0 00 00 01 43"),
            "FF FF FF FF FF 86 CA A0 00 00 00 8C 0C 00 00 02 42 0C 00 00 C0 A0 00 00 01 41");
  EXPECT_EQ(hex(sim.data(130, {2})), "02 42 0C 00 00 C0 A0 00 00 01");
  EXPECT_EQ(hex(sim.data(130, {0})), "00 42 0C 00 00 C0 A0 00 00 01");
}

TEST(AirBlower, AResetEchoesItsZeroAndClearsTheCounterOfTheNextRead) {
  Simulator sim(config_for("ZEPA_AB_I"));
  const char* request133 = "FF FF FF FF FF 82 CA A0 00 00 00 85 00 6D";
  EXPECT_EQ(exchange_hex(sim.port(), request133), "FF FF FF FF FF 86 CA A0 00 00 00 85 07 00 00 20 67 12 00 00 3B");
  // Any byte but 0 is too large and changes nothing.
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA A0 00 00 00 8E 01 01 66"),
            "FF FF FF FF FF 86 CA A0 00 00 00 8E 02 03 00 63");
  EXPECT_EQ(hex(sim.data(133)), "20 67 12 00 00");
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA A0 00 00 00 8E 01 00 67"),
            "FF FF FF FF FF 86 CA A0 00 00 00 8E 03 00 00 00 61");
  // The alarms stay; the operation time is 0.
  EXPECT_EQ(exchange_hex(sim.port(), request133), "FF FF FF FF FF 86 CA A0 00 00 00 85 07 00 00 20 00 00 00 00 4E");
  EXPECT_EQ(hex(sim.data(134)), "00 00 12 67");
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA A0 00 00 00 8F 01 00 66"),
            "FF FF FF FF FF 86 CA A0 00 00 00 8F 03 00 00 00 60");
  EXPECT_EQ(hex(sim.data(134)), "00 00 00 00");
}

TEST(AirBlower, MessageCannotBeWritten) {
  Simulator sim(config_for("ZEPA_AB_I"));
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA A0 00 00 00 11 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                     "00 00 00 00 00 00 00 00 00 00 E1"),
            "FF FF FF FF FF 86 CA A0 00 00 00 11 02 40 00 BF");
}

}  // namespace
}  // namespace velmora::sim
