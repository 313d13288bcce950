// A session that starts while the line still carries the rest of a reply to a program that
// ended in the middle of its exchange.
#include <gtest/gtest.h>

#include <chrono>

#include "hart/hart_protocol.hpp"
#include "hart/standard_telegrams.hpp"
#include "sim/simulator.hpp"
#include "tests/sim/pty_client.hpp"

namespace velmora::hart {
namespace {

using namespace std::chrono_literals;

// Command 145 (the relay's parameter telegram, 44 reply bytes) to the time relay.
const Bytes kRequest145 = from_hex("FF FF FF FF FF 82 CA 06 00 00 00 91 00 DF");

// A device replying at the line's 9600 bit/s takes about 50 ms for that reply: a master that
// reads the first bytes and goes away leaves the rest coming, a byte every 1.1 ms, well inside
// the quiet time that ends the drain (a slower pace would make the test depend on how promptly
// a busy machine schedules the simulator's thread).
sim::Simulator slow_relay() { return sim::Simulator(sim::config_for("ZR"), sim::SimulatorOptions{.line_baud = 9600}); }

void leave_in_the_middle_of_a_reply(const std::string& port) {
  sim::testing::PtyClient killed(port);
  killed.send(kRequest145);
  ASSERT_EQ(killed.receive_up_to(8).size(), 8u);
}  // closed, as a killed program's descriptor is

TEST(StaleLine, TheFirstReadOfANewSessionDrainsTheRestOfAnEarlierReply) {
  auto sim = slow_relay();
  leave_in_the_middle_of_a_reply(sim.port());
  HartProtocol protocol(sim.port());
  HartResponse0 identity;
  // Without the drain the rest of command 145's reply is taken for this reply: "start-character
  // wrong or not implemented.".
  ASSERT_NO_THROW(protocol.read_telegram(identity, HART_BROADCAST_ADDRESS));
  EXPECT_EQ(identity.manufacturer_devtype.as_int(), 6);
}

}  // namespace
}  // namespace velmora::hart
