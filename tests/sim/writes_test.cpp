// The simulated device as a peer for writes: a write the master sees fail leaves no trace, the
// configuration change counter counts accepted writes, every simulator has a device ID of its
// own, a test can start the device holding any value, and a fault can hit the Nth write
// command whatever the commands before it.
#include <gtest/gtest.h>

#include <string>

#include "pty_client.hpp"
#include "sim/simulator.hpp"
#include "sim/time_relay.hpp"

namespace velmora::sim {
namespace {

using namespace std::chrono_literals;

// A long-frame request to the time relay (202, 6, 0, 0, 0) with its checksum.
Bytes request(std::uint8_t command, const Bytes& data = {}) {
  // Five preamble bytes, the start byte, five address bytes, the command and the length make 13
  // bytes before the data. The length has one byte, so data must not exceed 255 bytes.
  Bytes frame = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x82, 0xCA, 0x06, 0x00, 0x00, 0x00, command,
                 static_cast<std::uint8_t>(data.size())};
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(xor_checksum(ByteView(frame).subspan(5)));
  return frame;
}

// Writes the message of command 17; returns the reply (empty: silence).
Bytes write_message(const Simulator& sim, const std::string& text) {
  return testing::exchange(sim.port(), request(17, pack_ascii(text, 24)), 300ms);
}

struct RefusalCase {
  const char* name;
  Fault fault;
  bool stored;  // whether the master saw the write accepted, and the device took it
};

class WriteUnderFault : public ::testing::TestWithParam<RefusalCase> {};

// Compares the stored message with its earlier value, so the starting message has to differ from
// the one written. Data and counter must agree: both move or neither does.
TEST_P(WriteUnderFault, StoresAndCountsTheWriteOnlyIfTheMasterSeesItAccepted) {
  Simulator sim(config_for("ZR"));
  const Bytes before = sim.data(12);
  sim.set_fault(17, GetParam().fault);
  write_message(sim, "CHANGED");
  // A missing reply does not show whether the device got the request, so the test waits for the
  // recorded request before it looks at the data.
  ASSERT_TRUE(sim.wait_for_requests(1, 2s));
  EXPECT_EQ(sim.data(12) != before, GetParam().stored);
  EXPECT_EQ(sim.config_change_count(), GetParam().stored ? 1 : 0);
}

// The reply decides: status 16 in the first byte refuses the write while 8 is only a warning, and
// in the second byte 0x80 refuses while 0x40 does not. The echo of 24 zero bytes has the right
// length, so it is wrong by content only.
INSTANTIATE_TEST_SUITE_P(
    Faults, WriteUnderFault,
    ::testing::Values(RefusalCase{"Silence", Fault::silence(), false},
                      RefusalCase{"WrongChecksum", Fault::wrong_checksum(), false},
                      RefusalCase{"AccessRestricted", Fault::first_status(16), false},
                      RefusalCase{"CommunicationError", Fault::first_status(0xC0), false},
                      RefusalCase{"DeviceMalfunction", Fault::second_status(0x80), false},
                      RefusalCase{"OtherEcho", Fault::replace_data(Bytes(24, 0)), false},
                      RefusalCase{"Truncated", Fault::truncated(3), false},
                      RefusalCase{"WarningCode", Fault::first_status(8), true},
                      RefusalCase{"ConfigurationChangedBit", Fault::second_status(0x40), true},
                      RefusalCase{"NoPreamble", Fault::no_preamble(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedWrite, IsStoredAndCountedWhenTheSimulatorIsToldToStoreRefusedWrites) {
  Simulator sim(config_for("ZR"), SimulatorOptions{.store_refused_writes = true});
  sim.set_fault(17, Fault::silence());
  EXPECT_EQ(hex(write_message(sim, "LOST REPLY")), "");
  ASSERT_TRUE(sim.wait_for_requests(1, 2s));
  EXPECT_EQ(sim.data(12), pack_ascii("LOST REPLY", 24));
  EXPECT_EQ(sim.config_change_count(), 1);
}

// Runs the counter over its 16-bit end: 0xFFFE, then 0xFFFF after FIRST, unchanged by the read and
// the refused telegram, then 0 after SECOND. Had either of those two counted as well, it would end
// above 0.
TEST(ConfigChangeCounter, CountsEveryAcceptedWriteCommandFromItsStartValueAndNothingElse) {
  DeviceConfig config = config_for("ZR");
  config.config_change_count = 0xFFFE;
  Simulator sim(config);
  EXPECT_EQ(hex(ByteView(sim.data(0)).subspan(14, 2)), "FF FE");
  testing::exchange(sim.port(), request(12));                        // a read
  write_message(sim, "FIRST");                              // accepted
  Bytes telegram = sim.data(145);
  telegram[20] = 3;                                         // CRC not recomputed: refused
  const Bytes refused = testing::exchange(sim.port(), request(144, telegram));
  // Index 13 is the first status byte, right behind the 13 bytes of preamble, header and length. A
  // silent device would leave nothing to index.
  ASSERT_GT(refused.size(), 13u);
  EXPECT_EQ(refused[13], kStatusTransmitterSpecificError);
  write_message(sim, "SECOND");                             // accepted; the counter wraps
  EXPECT_EQ(sim.config_change_count(), 0);
  // The reply to command 0 carries it.
  const Bytes identity = testing::exchange(sim.port(), request(0));
  // 33 bytes are 15 up to the second status byte, 17 of data and the checksum, so the counter at
  // data offset 14 is found at 29.
  ASSERT_EQ(identity.size(), 33u);
  EXPECT_EQ(hex(ByteView(identity).subspan(29, 2)), "00 00");
}

// Equal configurations without an ID must still give different, nonzero IDs. A given ID is kept
// and stands high byte first in three bytes at offset 9 of the identity data.
TEST(DeviceId, IsOwnToEverySimulatorUnlessTheConfigurationGivesOne) {
  Simulator first(config_for("ZR"));
  Simulator second(config_for("ZR"));
  EXPECT_NE(first.device_id(), second.device_id());
  EXPECT_NE(first.device_id(), 0u);

  DeviceConfig config = config_for("SIGO_TA");
  config.device_id = 0xABCDEF;
  Simulator given(config);
  EXPECT_EQ(given.device_id(), 0xABCDEFu);
  EXPECT_EQ(hex(ByteView(given.data(0)).subspan(9, 3)), "AB CD EF");
}

struct SettingCase {
  const char* name;
  const char* setting;
  std::uint8_t command;
  std::size_t offset;
  const char* bytes;  // the stored bytes from `offset` on
};

class FieldSettingCase : public ::testing::TestWithParam<SettingCase> {};

TEST_P(FieldSettingCase, StartsTheDeviceHoldingTheValue) {
  Simulator sim(config_for("ZR"));
  sim.set_field(GetParam().setting);
  const Bytes data = sim.data(GetParam().command);
  const Bytes expected = from_hex(GetParam().bytes);
  ASSERT_GE(data.size(), GetParam().offset + expected.size());
  EXPECT_EQ(hex(ByteView(data).subspan(GetParam().offset, expected.size())), hex(expected));
}

// The values show the encodings: 513 is stored as 02 01, 250 as the float 43 7A 00 00, and PUMP is
// filled with spaces to eight characters of six bits, giving six bytes. Setting startup changes
// byte 20 and also the CRC at 23, whereas a CRC set by name is left alone.
INSTANTIATE_TEST_SUITE_P(
    Settings, FieldSettingCase,
    ::testing::Values(
        // Start-up delay 1 s, below what the tool allows; the relay's CRC follows the value.
        SettingCase{"OutOfRangeRelayValue", "145:startup=1", 145, 20, "01 00 00 F4"},
        SettingCase{"RelayTime", "145:t_4=0x1000", 145, 24, "00 00 10 00"},
        SettingCase{"BrokenCrcStaysAsGiven", "145:crc=0", 145, 23, "00"},
        SettingCase{"RawBytes", "145:@20=FA", 145, 20, "FA"},
        SettingCase{"DeviceId", "0:dev_id=0x123456", 0, 9, "12 34 56"},
        SettingCase{"Counter", "0:config_change_cnt=513", 0, 14, "02 01"},
        SettingCase{"PackedTag", "13:tag=PUMP", 13, 0, "41 53 50 82 08 20"},
        SettingCase{"FloatLimit", "14:up_sens_limit=250", 14, 4, "43 7A 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldSetting, KeepsTheRelaysTelegramConsistentAndReadsItBackOverTheLine) {
  Simulator sim(config_for("ZR"));
  sim.set_field("145:startup=1");
  const Bytes telegram = sim.data(145);
  EXPECT_EQ(telegram[kTimeRelayCrcOffset], time_relay_parameter_crc(telegram));
  const Bytes reply = testing::exchange(sim.port(), request(145));
  ASSERT_EQ(reply.size(), 16u + telegram.size());
  EXPECT_EQ(Bytes(reply.begin() + 15, reply.end() - 1), telegram);
}

// Covers a missing value, an unknown field, 256 for a one-byte field, a text of 14 characters
// where the tag takes eight, a word for a number, and command parts that are not plain numbers.
TEST(FieldSetting, RefusesWhatItCannotSet) {
  Simulator sim(config_for("ZR"));
  for (const char* bad : {"145:startup", "145:no_such_field=1", "145:startup=256", "99:@0=01", "145:@27=0102",
                          "13:tag=TOO LONG A TAG", "14:up_sens_limit=high", "x:startup=1", "145/zz:startup=1"}) {
    EXPECT_THROW(sim.set_field(bad), std::invalid_argument) << bad;
  }
  EXPECT_EQ(sim.data(145), time_relay_default_parameters(0x40, 0));
}

// The fault lets two writes through, here commands 17 and 18; the reads around them are answered
// and not counted. From the third write on, 144 and 17 alike meet silence.
TEST(WriteFault, FallsSilentFromTheThirdWriteCommandOnWhicheverCommandsCameBefore) {
  Simulator sim(config_for("ZR"));
  sim.set_fault_writes(Fault::silence().after(2));
  EXPECT_FALSE(write_message(sim, "ONE").empty());
  EXPECT_FALSE(testing::exchange(sim.port(), request(12)).empty());  // reads do not count
  EXPECT_FALSE(testing::exchange(sim.port(), request(18, sim.data(13))).empty());
  const Bytes tag_before = sim.data(13);
  Bytes telegram = sim.data(145);
  telegram[3] = 20;
  // With a matching CRC the telegram is not refused for its checksum, so the missing reply comes
  // from the fault.
  telegram[kTimeRelayCrcOffset] = time_relay_parameter_crc(telegram);
  EXPECT_TRUE(testing::exchange(sim.port(), request(144, telegram), 300ms).empty());
  EXPECT_TRUE(write_message(sim, "FOUR").empty());
  EXPECT_FALSE(testing::exchange(sim.port(), request(145)).empty());
  EXPECT_EQ(sim.data(145), time_relay_default_parameters(0x40, 0));  // the silent writes left no trace
  EXPECT_EQ(sim.data(12), pack_ascii("ONE", 24));
  EXPECT_EQ(sim.data(13), tag_before);
  EXPECT_EQ(sim.config_change_count(), 2);
}

// Asks the model directly, with no simulator running. For command 141 the first data byte tells
// 05, a read, from A0, a write, but A0 by itself is too short to count as one. Commands 35 and 14
// are judged with that same single byte still in place, so there the number decides.
TEST(WriteCommand, IsAWriteSubTelegramOfCommand141ButNotARead) {
  const DeviceModel model = make_model(config_for("KORU_TA"));
  Request sub;
  sub.command = 141;
  sub.data = from_hex("05 46 46 2B");  // input operation mode, read
  EXPECT_FALSE(model.is_write(sub));
  sub.data = from_hex("A0 42 46 2B 00 00 00 00 00 00 00 00");  // the same, written
  EXPECT_TRUE(model.is_write(sub));
  sub.data = from_hex("A0");
  EXPECT_FALSE(model.is_write(sub));
  sub.command = 35;
  EXPECT_TRUE(model.is_write(sub));
  sub.command = 14;
  EXPECT_FALSE(model.is_write(sub));
}

}  // namespace
}  // namespace velmora::sim
