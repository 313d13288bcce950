// The simulator on its pseudo-terminal, driven through plain POSIX calls with frames written
// as hex.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "sim/simulator.hpp"
#include "pty_client.hpp"

namespace velmora::sim {
namespace {

using namespace std::chrono_literals;
using testing::exchange_hex;
using testing::PtyClient;

// Drives a simulated device from two sides: request frames go through its port and the reply bytes
// are compared as hex, while its request record, stored data and faults are read or set by direct
// calls. A frame is preamble, delimiter, address, command, byte count, data and checksum; in a
// reply the count includes two status bytes. The checksum is the XOR of everything after the
// preamble, so changing a byte in an expected frame usually means changing its last byte too. The
// fixture tests share one device setup, and the tests after them build their own simulators.
constexpr const char* kRequest0Broadcast = "FF FF FF FF FF 82 00 00 00 00 00 00 00 82";
// The second address byte is the type code, 6 here. Checksum: 82 ^ CA ^ 06 ^ 10 = 5E, the zero
// bytes adding nothing.
constexpr const char* kRequest16 = "FF FF FF FF FF 82 CA 06 00 00 00 10 00 5E";
// The count 05 stands for two status bytes and three data bytes. Most fault cases below are this
// frame with one change.
constexpr const char* kReply16 = "FF FF FF FF FF 86 CA 06 00 00 00 10 05 00 00 FF FF FF A0";
constexpr const char* kRequest12 = "FF FF FF FF FF 82 CA 06 00 00 00 0C 00 42";
constexpr const char* kRequest13 = "FF FF FF FF FF 82 CA 06 00 00 00 0D 00 43";

// The time relay with device ID 1, as the frames below spell it out.
DeviceConfig relay_with_id_1() {
  DeviceConfig config = config_for("ZR");
  config.device_id = 1;
  return config;
}

class TimeRelaySimulator : public ::testing::Test {
 protected:
  Simulator sim{relay_with_id_1()};

  // Asserts that the last request got no reply and that nothing arrives on the line.
  void expect_silence(const std::string& request_hex, std::size_t requests_before) {
    // The client stays open until the end of the helper, so that a late reply would still be seen
    // by the final read.
    PtyClient client(sim.port());
    client.send(from_hex(request_hex));
    // Waiting for the record comes first: without it, 50 ms of silence could just mean that the
    // simulator had not handled the request yet. requests_before must be the number already
    // recorded, or the wait and the look at back() may concern an older request.
    ASSERT_TRUE(sim.wait_for_requests(requests_before + 1, 2s));
    EXPECT_FALSE(sim.requests().back().answered);
    EXPECT_EQ(hex(client.receive(50ms)), "");
  }
};

// The reply repeats the all-zero address of the request instead of the device's own. Its count 13
// is 19 in decimal: two status bytes and 17 data bytes.
TEST_F(TimeRelaySimulator, AnswersCommandZeroToTheBroadcastAddress) {
  EXPECT_EQ(exchange_hex(sim.port(), kRequest0Broadcast),
            "FF FF FF FF FF 86 00 00 00 00 00 00 13 00 00 "
            "FE CA 06 05 05 01 40 01 00 00 00 01 05 04 00 00 00 E7");
}

TEST_F(TimeRelaySimulator, AnswersCommandSixteenToItsOwnLongAddress) {
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), kReply16);
}

// A short frame has delimiter 02 and a single address byte, and its reply has delimiter 06. The
// second reply keeps the 80 of the request's address byte, which turns the checksum from 67 into
// E7.
TEST_F(TimeRelaySimulator, AnswersAShortFrameAtItsPollingAddressWithAShortFrame) {
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 02 00 00 00 02"),
            "FF FF FF FF FF 06 00 00 13 00 00 FE CA 06 05 05 01 40 01 00 00 00 01 05 04 00 00 00 67");
  // The master bit of the address byte is not part of the polling address.
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 02 80 00 00 82"),
            "FF FF FF FF FF 06 80 00 13 00 00 FE CA 06 05 05 01 40 01 00 00 00 01 05 04 00 00 00 E7");
}

TEST_F(TimeRelaySimulator, StaysSilentForAForeignAddressOrAWrongChecksumButRecordsTheRequest) {
  // The checksum is right for this address (82 ^ CA ^ 0B = 43), so the silence can only come from
  // the address, type code 11 instead of 6.
  expect_silence("FF FF FF FF FF 82 CA 0B 00 00 00 00 00 43", 0);
  // The right checksum would be 82. The address is the broadcast address answered above, so only
  // the checksum can cause the silence.
  expect_silence("FF FF FF FF FF 82 00 00 00 00 00 00 00 83", 1);
  expect_silence("FF FF FF FF FF 02 05 00 00 07", 2);  // polling address 5
  const auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].checksum_ok);
  EXPECT_FALSE(requests[1].checksum_ok);
  // The raw bytes keep the wrong checksum as it was received.
  EXPECT_EQ(hex(requests[1].raw), "FF FF FF FF FF 82 00 00 00 00 00 00 00 83");
}

TEST_F(TimeRelaySimulator, RecordsEveryRequestRawAndParsed) {
  exchange_hex(sim.port(), kRequest0Broadcast);
  // Three bytes are too few for command 17, but the record does not depend on the command being
  // accepted: address, command and data are still parsed.
  exchange_hex(sim.port(), "FF FF FF FF FF 82 CA 06 00 00 00 11 03 01 02 03 5C");
  const auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(hex(requests[0].raw), kRequest0Broadcast);
  EXPECT_EQ(hex(requests[0].address), "00 00 00 00 00");
  EXPECT_EQ(requests[0].command, 0);
  EXPECT_TRUE(requests[0].answered);
  EXPECT_EQ(hex(requests[1].address), "CA 06 00 00 00");
  EXPECT_EQ(requests[1].command, 17);
  EXPECT_EQ(hex(requests[1].data), "01 02 03");
  EXPECT_EQ(requests[1].preamble_length, 5u);
  sim.clear_requests();
  EXPECT_TRUE(sim.requests().empty());
}

// 24 bytes hold 32 characters of six bits each. "HELL" is 001000 000101 001100 001100, which gives
// 20 53 0C, and four blanks give 82 08 20. The text must come back in the write reply, through
// command 12 and from the stored data.
TEST_F(TimeRelaySimulator, ReadsBackAMessageWrittenWithCommandSeventeen) {
  // "HELLO FROM THE MASTER" in packed ASCII, filled with blanks.
  const std::string message = "20 53 0C 3E 01 92 3C D8 14 20 58 0D 05 35 05 4A 08 20 82 08 20 82 08 20";
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA 06 00 00 00 11 18 " + message + " 47"),
            "FF FF FF FF FF 86 CA 06 00 00 00 11 1A 00 00 " + message + " 41");
  EXPECT_EQ(exchange_hex(sim.port(), kRequest12), "FF FF FF FF FF 86 CA 06 00 00 00 0C 1A 00 00 " + message + " 5C");
  EXPECT_EQ(hex(sim.data(12)), message);
}

// The nine bytes of command 35 replace bytes 3 to 11 of the 16 data bytes of command 14. The
// serial number 00 00 01 before them and the span 3F 80 00 00 (1.0) after them must survive.
TEST_F(TimeRelaySimulator, WritesUnitsAndLimitsWithCommand35IntoTheSensorDataOfCommand14) {
  // Unit 57, upper limit 250.0, lower limit -50.0.
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA 06 00 00 00 23 09 39 43 7A 00 00 C2 48 00 00 EE"),
            "FF FF FF FF FF 86 CA 06 00 00 00 23 0B 00 00 39 43 7A 00 00 C2 48 00 00 E8");
  // Serial number and minimum span stay as they were.
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA 06 00 00 00 0E 00 40"),
            "FF FF FF FF FF 86 CA 06 00 00 00 0E 12 00 00 00 00 01 39 43 7A 00 00 C2 48 00 00 3F 80 00 00 62");
}

// The refusal has count 02: first status 05, second status 00 and no data. Command 17 is accepted
// above with 24 bytes; here it gets three.
TEST_F(TimeRelaySimulator, RefusesAWriteWithTooFewDataBytes) {
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA 06 00 00 00 11 03 01 02 03 5C"),
            "FF FF FF FF FF 86 CA 06 00 00 00 11 02 05 00 5C");
}

// Command 63 hex is 99. The refusal is the first status byte 40, again without data.
TEST_F(TimeRelaySimulator, AnswersAnUnknownCommandWithCommandNotImplemented) {
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA 06 00 00 00 63 00 2D"),
            "FF FF FF FF FF 86 CA 06 00 00 00 63 02 40 00 6B");
}

TEST_F(TimeRelaySimulator, AnswersWithStoredDataSetByTheTest) {
  sim.set_data(16, from_hex("00 00 2A"));
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), "FF FF FF FF FF 86 CA 06 00 00 00 10 05 00 00 00 00 2A 75");
  // Command 99 has no stored data, and asking for it throws instead of giving an empty result.
  EXPECT_THROW(sim.data(99), std::out_of_range);
}

TEST_F(TimeRelaySimulator, ReplacesTheDataOfAReplyOnRequest) {
  // Tag "PUMP<1" cannot be written by the master, but a device may report it.
  const std::string data = "41 53 50 F3 18 20 58 53 0D 3D 20 60 4C 93 60 82 08 20 01 01 8C";
  // The fault supplies the 21 data bytes; count (17 hex, 23 with the status bytes) and checksum
  // are worked out for them, so the frame itself stays valid.
  sim.set_fault(13, Fault::replace_data(from_hex(data)));
  EXPECT_EQ(exchange_hex(sim.port(), kRequest13), "FF FF FF FF FF 86 CA 06 00 00 00 0D 17 00 00 " + data + " 3B");
}

// One fault and the exact bytes the client should then read for command 16.
struct FaultCase {
  const char* name;
  Fault fault;
  const char* reply;  // to command 16; "" for silence
  // A client that keeps reading after noise gets the rest of the frame after a pause.
  std::chrono::milliseconds quiet = 30ms;
};

class FaultOnCommand16 : public TimeRelaySimulator, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultOnCommand16, ShapesTheReplyAsTheFaultSays) {
  sim.set_fault(16, GetParam().fault);
  // With an empty expected reply the exchange has to run into its timeout, so 100 ms keeps the
  // silent cases short. The others get 2 s, so that a slow machine does not fail them.
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16, std::string(GetParam().reply).empty() ? 100ms : 2000ms,
                         GetParam().quiet),
            GetParam().reply);
  // Other commands are not affected.
  EXPECT_EQ(exchange_hex(sim.port(), kRequest0Broadcast).substr(0, 17), "FF FF FF FF FF 86");
}

// Faults in the content keep the frame consistent: first status 40 gives checksum A0 ^ 40 = E0,
// and two extra bytes raise the count to 07. Others break the frame on purpose: the wrong checksum
// is A0 inverted, 5F, and truncation drops the last three bytes while the count still says 05.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, FaultOnCommand16,
    ::testing::Values(
        FaultCase{"silence", Fault::silence(), ""},
        FaultCase{"wrong_checksum", Fault::wrong_checksum(), "FF FF FF FF FF 86 CA 06 00 00 00 10 05 00 00 FF FF FF 5F"},
        FaultCase{"first_status", Fault::first_status(64), "FF FF FF FF FF 86 CA 06 00 00 00 10 05 40 00 FF FF FF E0"},
        FaultCase{"second_status", Fault::second_status(0x80),
                  "FF FF FF FF FF 86 CA 06 00 00 00 10 05 00 80 FF FF FF 20"},
        FaultCase{"extra_data", Fault::extra_data(2), "FF FF FF FF FF 86 CA 06 00 00 00 10 07 00 00 FF FF FF 00 00 A2"},
        FaultCase{"missing_data", Fault::missing_data(1), "FF FF FF FF FF 86 CA 06 00 00 00 10 04 00 00 FF FF 5E"},
        FaultCase{"noise", Fault::noise(), "FF FF FF FF FF 12 86 CA 06 00 00 00 10 05 00 00 FF FF FF A0", 400ms},
        FaultCase{"no_preamble", Fault::no_preamble(), "86 CA 06 00 00 00 10 05 00 00 FF FF FF A0"},
        FaultCase{"preamble_only", Fault::preamble_only(), "FF FF FF FF FF"},
        FaultCase{"truncated", Fault::truncated(3), "FF FF FF FF FF 86 CA 06 00 00 00 10 05 00 00 FF"},
        FaultCase{"other_address", Fault::other_address(0x21),
                  "FF FF FF FF FF 86 CA 06 00 00 21 10 05 00 00 FF FF FF 81"},
        FaultCase{"other_command", Fault::other_command(), "FF FF FF FF FF 86 CA 06 00 00 00 11 05 00 00 FF FF FF A1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimeRelaySimulator, AppliesALimitedFaultToTheNextRepliesOnly) {
  // 32 is 20 hex in the first status byte. The limit counts replies: two carry the fault and the
  // third is normal.
  sim.set_fault(16, Fault::first_status(32).times(2));
  const std::string busy = "FF FF FF FF FF 86 CA 06 00 00 00 10 05 20 00 FF FF FF 80";
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), busy);
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), busy);
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), kReply16);
}

TEST_F(TimeRelaySimulator, AppliesAFaultOnlyAfterSparingTheNextReplies) {
  // The two spared replies are counted over all commands together. Counted per command, the second
  // request of command 16 would still be answered.
  sim.set_fault_all(Fault::silence().after(2));
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), kReply16);
  EXPECT_EQ(exchange_hex(sim.port(), kRequest0Broadcast).substr(0, 17), "FF FF FF FF FF 86");
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16, 100ms), "");
  EXPECT_EQ(exchange_hex(sim.port(), kRequest0Broadcast, 100ms), "");
}

TEST_F(TimeRelaySimulator, VanishesWithItsPortOnceTheClientHasTheReply) {
  sim.set_fault(16, Fault::vanish());
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), kReply16);
  // The device node goes when the simulator has seen the client close the port.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // The node disappears some time after the client has closed, so the test polls for up to 2 s.
  // Running out of time is not reported here but by the next check, where opening the port would
  // then succeed.
  while (::access(sim.port().c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_THROW(PtyClient client(sim.port()), std::runtime_error);
  EXPECT_EQ(sim.requests().size(), 1u);
}

TEST_F(TimeRelaySimulator, AppliesAFaultForAllCommandsUntilCleared) {
  // A fault for all commands also shapes refusals: unknown command 99 answers 40 40, the first
  // byte from the refusal and the second from the fault.
  sim.set_fault_all(Fault::second_status(0x40));
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), "FF FF FF FF FF 86 CA 06 00 00 00 10 05 00 40 FF FF FF E0");
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA 06 00 00 00 63 00 2D"),
            "FF FF FF FF FF 86 CA 06 00 00 00 63 02 40 40 2B");
  sim.clear_faults();
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), kReply16);
}

TEST_F(TimeRelaySimulator, ReportsItsDeviceStatusInTheSecondStatusByte) {
  sim.set_device_status(0x20);  // cold start
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), "FF FF FF FF FF 86 CA 06 00 00 00 10 05 00 20 FF FF FF 80");
}

TEST_F(TimeRelaySimulator, DropsTheUnreadRestOfAnEarlierReplyBeforeTheNextOne) {
  sim.set_fault(16, Fault::noise().times(1));
  {
    // The master stops reading at the wrong delimiter and closes the port.
    PtyClient client(sim.port());
    client.send(from_hex(kRequest16));
    // Six bytes are the preamble and the noise byte 12. The other 14 of the 20 stay unread, and
    // would stand in front of the next reply if they were not dropped.
    EXPECT_EQ(hex(client.receive_up_to(6)), "FF FF FF FF FF 12");
  }
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), kReply16);
}

TEST_F(TimeRelaySimulator, DropsAnIncompleteRequestOnceTheLineIsQuiet) {
  {
    PtyClient client(sim.port());
    client.send(from_hex("FF FF FF FF FF 82 CA 06"));
    EXPECT_EQ(hex(client.receive(150ms)), "");  // longer than the frame gap
  }
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), kReply16);
  // The eight-byte fragment is neither recorded nor joined to the front of the next request.
  EXPECT_EQ(sim.requests().size(), 1u);
}

TEST_F(TimeRelaySimulator, AnswersTwoRequestsSentInOneWrite) {
  PtyClient client(sim.port());
  client.send(from_hex(std::string(kRequest16) + " " + kRequest16));
  // Both frames arrive without a pause, so they have to be separated by their byte counts. The
  // replies are taken from the record, not read from the line.
  ASSERT_TRUE(sim.wait_for_requests(2, 2s));
  const auto requests = sim.requests();
  EXPECT_EQ(hex(requests[0].reply), kReply16);
  EXPECT_EQ(hex(requests[1].reply), kReply16);
}

TEST(DeviceTable, EveryModelAnswersWithItsOwnTypeCodeAtItsOwnAddress) {
  // The order matters, as entries are compared with device_table() by index.
  const std::pair<const char*, int> expected[] = {
      {"ZR", 6},       {"PST", 176},     {"ZEPA_AB_I", 160}, {"SIGO_AALS", 4}, {"SIGO_AA", 1},   {"SIGO_AASP", 5},
      {"SIGO_ALS", 3}, {"SIGO_ALSA", 10}, {"SIGO_TA", 0},    {"SIGO_TLS", 2},  {"SIGO_TLSA", 11}, {"KORU_TA", 8}};
  ASSERT_EQ(device_table().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(device_table()[i].identifier, expected[i].first);
    EXPECT_EQ(device_table()[i].type_code, expected[i].second);
    Simulator sim(config_for(expected[i].first));
    EXPECT_EQ(sim.identifier(), expected[i].first);
    const Bytes reply = testing::exchange(sim.port(), from_hex(kRequest0Broadcast));
    // 33 bytes are 5 preamble, 1 delimiter, 5 address, command, count, 2 status, 17 data and 1
    // checksum. Data starts at index 15, which makes index 17 the third data byte.
    ASSERT_EQ(reply.size(), 33u);
    EXPECT_EQ(reply[17], expected[i].second);  // third data byte
    // Command 16 at its own address.
    Bytes request = from_hex("FF FF FF FF FF 82 CA 00 00 00 00 10 00 00");
    request[7] = static_cast<std::uint8_t>(expected[i].second);
    // Only the nonzero bytes count in the XOR; for type code 6 this gives 5E, as in kRequest16. A
    // wrong value would be met with silence and fail the size check.
    request.back() = static_cast<std::uint8_t>(0x82 ^ 0xCA ^ expected[i].second ^ 0x10);
    EXPECT_EQ(testing::exchange(sim.port(), request).size(), 19u);
  }
  // Identifiers are matched with regard to case.
  EXPECT_THROW(config_for("zr"), std::invalid_argument);
}

TEST(DeviceTable, AnUnknownTypeCodeGivesADeviceWithTheUniversalCommands) {
  // Type code 7 is not in the table. The simulator still starts, while config_for throws for an
  // unknown identifier.
  Simulator sim(DeviceConfig{.type_code = 7});
  EXPECT_EQ(sim.identifier(), "UNKNOWN");
  const Bytes reply = testing::exchange(sim.port(), from_hex(kRequest0Broadcast));
  ASSERT_EQ(reply.size(), 33u);
  EXPECT_EQ(reply[17], 7);
}

TEST(DeviceConfiguration, SetsSoftwareRevisionAndAssemblyNumber) {
  Simulator sim(DeviceConfig{.type_code = 6, .sw_rev = 0x20, .assembly_number = 0x123456, .device_id = 1});
  EXPECT_EQ(hex(sim.data(0)), "FE CA 06 05 05 01 20 01 00 00 00 01 05 04 00 00 00");
  EXPECT_EQ(exchange_hex(sim.port(), kRequest16), "FF FF FF FF FF 86 CA 06 00 00 00 10 05 00 00 12 34 56 2F");
}

TEST(DeviceConfiguration, AnswersCommand150WithTheFirmwareVersion) {
  Simulator sim(config_for("PST"));
  EXPECT_EQ(exchange_hex(sim.port(), "FF FF FF FF FF 82 CA B0 00 00 00 96 00 6E"),
            "FF FF FF FF FF 86 CA B0 00 00 00 96 09 00 00 01 00 00 01 05 04 77 15");
}

TEST(SimulatorLog, ReportsRequestsAndRepliesAsHex) {
  std::vector<std::string> lines;
  std::mutex mutex;
  {
    // The callback holds references to lines and mutex, so both are declared outside the block and
    // outlive the simulator. The block ends before lines is read without the lock.
    Simulator sim(config_for("ZR"), SimulatorOptions{.log = [&](const std::string& line) {
                    std::lock_guard lock(mutex);
                    lines.push_back(line);
                  }});
    exchange_hex(sim.port(), kRequest16);
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string("request ") + kRequest16 + " (command 16)");
  EXPECT_EQ(lines[1], std::string("reply   ") + kReply16);
}

}  // namespace
}  // namespace velmora::sim
