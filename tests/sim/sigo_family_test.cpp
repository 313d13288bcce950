// The simulated SIGO signal converters and KORU temperature converter: the command-141
// sub-protocol, DIP switches, the 14/35 echo, output ranges, failure behaviour, relays,
// status, measured values, and support points and coefficients with their mixed-up replies.
#include <gtest/gtest.h>

#include <string>

#include "pty_client.hpp"
#include "sim/simulator.hpp"

namespace velmora::sim {
namespace {

constexpr const char* kReserved7 = " 00 00 00 00 00 00 00";
constexpr const char* kReserved8 = " 00 00 00 00 00 00 00 00";
constexpr const char* kReserved14 = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

// A frame on the long address 202, code, 0, 0, 0 with its byte count and checksum, so that
// one table row of data serves every model.
std::string long_frame(std::uint8_t delimiter, std::uint8_t code, std::uint8_t command, const std::string& body_hex) {
  const Bytes body = from_hex(body_hex);
  Bytes frame = {delimiter, 0xCA, code, 0, 0, 0, command, static_cast<std::uint8_t>(body.size())};
  frame.insert(frame.end(), body.begin(), body.end());
  std::uint8_t checksum = 0;
  for (auto byte : frame) checksum ^= byte;
  frame.push_back(checksum);
  return "FF FF FF FF FF " + hex(frame);
}

// One simulated family device and the frames it exchanges.
struct Sigo {
  explicit Sigo(const std::string& identifier, std::array<std::uint8_t, 2> dip_switches = {})
      : code(*type_code_of(identifier)), sim([&] {
          DeviceConfig config = config_for(identifier);
          config.dip_switches = dip_switches;
          return config;
        }()) {}

  // The device's reply to a request with these data bytes.
  std::string ask(std::uint8_t command, const std::string& data = "") {
    return testing::exchange_hex(sim.port(), long_frame(0x82, code, command, data));
  }
  // The reply frame carrying these data bytes behind the status bytes.
  std::string reply(std::uint8_t command, const std::string& data, std::uint8_t first_status = 0) const {
    return long_frame(0x86, code, command, hex(Bytes{first_status, 0}) + " " + data);
  }
  std::string refusal(std::uint8_t command, std::uint8_t first_status) const {
    return long_frame(0x86, code, command, hex(Bytes{first_status, 0}));
  }

  std::uint8_t code;
  Simulator sim;
};

constexpr std::uint8_t kInvalidSelection = 0x02;
constexpr std::uint8_t kTooFewDataBytes = 0x05;
constexpr std::uint8_t kAccessRestricted = 0x10;
constexpr std::uint8_t kNotImplemented = 0x40;

std::string model_name(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

const char* const kAllModels[] = {"SIGO_TA",   "SIGO_AA",   "SIGO_TLS", "SIGO_ALS", "SIGO_AALS",
                                  "SIGO_AASP", "KORU_TA", "SIGO_ALSA", "SIGO_TLSA"};

// ---- frames written out whole ---------------------------------------------------------------------

TEST(SigoFrames, AnswerTheSubProtocolRequestsOfTheFamilyByteForByte) {
  Simulator ta(config_for("SIGO_TA"));
  EXPECT_EQ(testing::exchange_hex(ta.port(), "FF FF FF FF FF 82 CA 00 00 00 00 8D 04 19 6E 46 2A DA"),
            "FF FF FF FF FF 86 CA 00 00 00 00 8D 16 00 00 19 6D 46 2A 00 00 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 CF");
  EXPECT_EQ(testing::exchange_hex(ta.port(), "FF FF FF FF FF 82 CA 00 00 00 00 8D 04 05 46 46 2B EF"),
            "FF FF FF FF FF 86 CA 00 00 00 00 8D 16 00 00 05 45 46 2B 23 00 00 00 00 00 20 01 "
            "00 00 00 00 00 00 00 00 F8");
  Simulator aasp(config_for("SIGO_AASP"));
  EXPECT_EQ(testing::exchange_hex(aasp.port(), "FF FF FF FF FF 82 CA 05 00 00 00 8D 04 15 A6 46 02 33"),
            "FF FF FF FF FF 86 CA 05 00 00 00 8D 16 00 00 15 A5 46 02 00 00 00 00 41 28 00 00 04 "
            "00 00 00 00 00 00 00 4B");
}

// ---- DIP switches ------------------------------------------------------------------------------------

class SigoDipSwitches : public ::testing::TestWithParam<const char*> {};

TEST_P(SigoDipSwitches, AreReportedOffUnlessSwitchedOn) {
  Sigo off(GetParam());
  EXPECT_EQ(off.ask(141, "19 6E 46 2A"), off.reply(141, std::string("19 6D 46 2A 00 00") + kReserved14));
  Sigo on(GetParam(), {0, 1});
  EXPECT_EQ(on.ask(141, "19 6E 46 2A"), on.reply(141, std::string("19 6D 46 2A 00 01") + kReserved14));
}

INSTANTIATE_TEST_SUITE_P(AllModels, SigoDipSwitches, ::testing::ValuesIn(kAllModels), model_name);

// ---- factory contents of every model ------------------------------------------------------------------

struct Factory {
  const char* identifier;
  const char* sensor;       // command 14: serial number, unit, upper and lower limit, minimum span
  const char* input_141;    // input mode sub-telegram data; "" on the six-mode models
  const char* input_136;    // six-mode input: mode, filter level; "" on the others
  const char* status;       // command 140
  const char* measurement;  // command 3
};

class SigoFactory : public ::testing::TestWithParam<Factory> {};

constexpr const char* kPt100 = "00 00 01 20 44 54 80 00 C3 48 00 00 41 20 00 00";        // 850, -200, 10
constexpr const char* kCurrentInput = "00 00 01 27 41 A0 00 00 00 00 00 00 3F 80 00 00";  // mA: 20, 0, 1
constexpr const char* kStatusNoRelays = "02 02 02 02 02 00 00 00 00 00 00 00 00";
constexpr const char* kStatusTwoRelays = "02 02 02 02 02 02 02 02 02 02 02 02 02";
constexpr const char* kOtherVariables = " 20 41 C0 00 00 FA 00 00 00 00 FA 00 00 00 00";  // 24 degC, unused

TEST_P(SigoFactory, AnswersItsReadCommandsWithItsFactoryContents) {
  const Factory& f = GetParam();
  Sigo device(f.identifier);
  EXPECT_EQ(device.ask(14), device.reply(14, f.sensor));
  EXPECT_EQ(device.ask(140), device.reply(140, f.status));
  EXPECT_EQ(device.ask(3), device.reply(3, std::string(f.measurement) + kOtherVariables));
  if (std::string(f.input_136).empty()) {
    EXPECT_EQ(device.ask(141, "05 46 46 2B"),
              device.reply(141, std::string("05 45 46 2B ") + f.input_141 + kReserved8));
    EXPECT_EQ(device.ask(136), device.refusal(136, kNotImplemented));
  } else {
    EXPECT_EQ(device.ask(136), device.reply(136, f.input_136));
    EXPECT_EQ(device.ask(141, "05 46 46 2B"), device.refusal(141, kInvalidSelection));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllModels, SigoFactory,
    ::testing::Values(
        // PT100 3-wire in degrees Celsius, filter level 1
        Factory{"SIGO_TA", kPt100, "23 00 00 00 00 00 20 01", "", kStatusNoRelays, "41 18 00 00 20 43 16 00 00"},
        // six-mode table: current (mA), filter level 1
        Factory{"SIGO_AA", kCurrentInput, "", "10 01", kStatusNoRelays, "41 40 00 00 27 41 40 00 00"},
        Factory{"SIGO_TLS", kPt100, "23 00 00 00 00 00 20 01", "", kStatusTwoRelays, "00 00 00 00 20 43 16 00 00"},
        Factory{"SIGO_ALS", kCurrentInput, "", "10 01", kStatusTwoRelays, "00 00 00 00 27 41 40 00 00"},
        // the 7-byte status: one relay
        Factory{"SIGO_AALS", kCurrentInput, "10 00 00 00 00 00 27 01", "", "02 02 02 02 02 02 02",
                "41 40 00 00 27 41 40 00 00"},
        // voltage (V), no relay
        Factory{"SIGO_AASP", "00 00 01 3A 41 20 00 00 00 00 00 00 3F 80 00 00", "30 00 00 00 00 00 3A 01", "",
                "02 02 02 00 00 00 00", "41 40 00 00 3A 40 A0 00 00"},
        // thermocouple type K with cold-junction compensation: 1372, -270, 50
        Factory{"KORU_TA", "00 00 01 20 44 AB 80 00 C3 87 00 00 42 48 00 00", "C4 00 00 00 00 01 20 01", "",
                kStatusNoRelays, "41 20 00 00 20 44 16 00 00"},
        // current DC 50 mA, filter level 8
        Factory{"SIGO_ALSA", "00 00 01 27 42 48 00 00 00 00 00 00 3F 80 00 00", "12 00 00 00 00 00 27 08", "",
                kStatusTwoRelays, "41 40 00 00 27 41 C8 00 00"},
        // filter level 6
        Factory{"SIGO_TLSA", kPt100, "23 00 00 00 00 00 20 06", "", kStatusTwoRelays, "41 18 00 00 20 43 16 00 00"}),
    [](const auto& info) { return std::string(info.param.identifier); });

// ---- stored writes -------------------------------------------------------------------------------------

class SigoSensorLimits : public ::testing::TestWithParam<const char*> {};

TEST_P(SigoSensorLimits, AreStoredByCommand35WhoseEchoCarriesTheDevicesOwnUnitCode) {
  Sigo device(GetParam());
  const Bytes before = device.sim.data(14);
  const std::string own_unit = hex(Bytes{before[3]});
  // Unit 0 (as a master sends it before it has read the device), 250.0 and -50.0.
  EXPECT_EQ(device.ask(35, "00 43 7A 00 00 C2 48 00 00"), device.reply(35, own_unit + " 43 7A 00 00 C2 48 00 00"));
  // Serial number, unit and minimum span stay.
  EXPECT_EQ(device.ask(14), device.reply(14, hex(ByteView(before).first(3)) + " " + own_unit +
                                                 " 43 7A 00 00 C2 48 00 00 " + hex(ByteView(before).last(4))));
  EXPECT_EQ(device.ask(35, "20 43 7A 00"), device.refusal(35, kTooFewDataBytes));
}

INSTANTIATE_TEST_SUITE_P(AllModels, SigoSensorLimits, ::testing::ValuesIn(kAllModels), model_name);

// The four headers of one sub-telegram: read request, read reply, write request, write reply.
struct Headers {
  const char* read;
  const char* read_reply;
  const char* write;
  const char* write_reply;
};
constexpr Headers kInputMode{"05 46 46 2B", "05 45 46 2B", "A0 42 46 2B", "A0 41 46 2B"};
constexpr Headers kFailureOutput0{"15 A6 46 00", "15 A5 46 00", "16 A2 46 00", "16 A1 46 00"};
constexpr Headers kFailureOutput1{"15 A6 46 01", "15 A5 46 01", "16 A2 46 01", "16 A1 46 01"};
constexpr Headers kFailureOutput2{"15 A6 46 02", "15 A5 46 02", "16 A2 46 02", "16 A1 46 02"};

struct SubTelegramWrite {
  const char* identifier;
  Headers headers;
  const char* data;  // written, then read back
  const char* reserved;
};

class SigoSubTelegramWrite : public ::testing::TestWithParam<SubTelegramWrite> {};

TEST_P(SigoSubTelegramWrite, EchoesWithTheInfoTypeOneLessAndReadsTheDataBack) {
  const SubTelegramWrite& w = GetParam();
  const Headers& h = w.headers;
  Sigo device(w.identifier);
  EXPECT_EQ(device.ask(141, std::string(h.write) + " " + w.data),
            device.reply(141, std::string(h.write_reply) + " " + w.data + w.reserved));
  EXPECT_EQ(device.ask(141, h.read), device.reply(141, std::string(h.read_reply) + " " + w.data + w.reserved));
  // The header alone is a read request; a write needs its data.
  EXPECT_EQ(device.ask(141, h.write), device.refusal(141, kTooFewDataBytes));
}

// Input mode: 162 resistance support points 2-wire, 1.0 ohm, cold junction off, unit 33,
// filter 3. Failure behaviour: 3.5 and 20.5, output mode 1.
constexpr const char* kNewInputMode = "A2 3F 80 00 00 02 21 03";
constexpr const char* kNewFailure = "40 60 00 00 41 A4 00 00 01";

INSTANTIATE_TEST_SUITE_P(
    InputModeAndFailureBehaviour, SigoSubTelegramWrite,
    ::testing::Values(SubTelegramWrite{"SIGO_TA", kInputMode, kNewInputMode, kReserved8},
                      SubTelegramWrite{"SIGO_TLS", kInputMode, kNewInputMode, kReserved8},
                      SubTelegramWrite{"SIGO_TLSA", kInputMode, kNewInputMode, kReserved8},
                      SubTelegramWrite{"KORU_TA", kInputMode, kNewInputMode, kReserved8},
                      SubTelegramWrite{"SIGO_AALS", kInputMode, kNewInputMode, kReserved8},
                      SubTelegramWrite{"SIGO_AASP", kInputMode, kNewInputMode, kReserved8},
                      SubTelegramWrite{"SIGO_ALSA", kInputMode, kNewInputMode, kReserved8},
                      SubTelegramWrite{"SIGO_AALS", kFailureOutput0, kNewFailure, kReserved7},
                      SubTelegramWrite{"SIGO_AASP", kFailureOutput1, kNewFailure, kReserved7},
                      SubTelegramWrite{"SIGO_AASP", kFailureOutput2, kNewFailure, kReserved7}),
    [](const auto& info) {
      const std::string header = info.param.headers.read;
      return std::string(info.param.identifier) + "_" + header.substr(0, 2) + "_" + header.substr(9, 2);
    });

TEST(SigoSubTelegram, FailureBehaviourOfEachOutputIsStoredApart) {
  Sigo aasp("SIGO_AASP");
  aasp.ask(141, std::string("16 A2 46 02 ") + kNewFailure);
  EXPECT_EQ(aasp.ask(141, "15 A6 46 01"),
            aasp.reply(141, std::string("15 A5 46 01 40 66 66 66 41 A8 00 00 02") + kReserved7));
  EXPECT_EQ(hex(aasp.sim.data(141, from_hex("15 A6 46 02"))), kNewFailure);
}

struct Refusal {
  const char* identifier;
  std::uint8_t command;
  const char* data;
  std::uint8_t first_status;
};

class SigoRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SigoRefusal, AnswersWithACommandResponseCodeAndNoData) {
  const Refusal& r = GetParam();
  Sigo device(r.identifier);
  EXPECT_EQ(device.ask(r.command, r.data), device.refusal(r.command, r.first_status));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SigoRefusal,
    ::testing::Values(
        // command 141: header too short, unknown header, a sub-telegram the model lacks
        Refusal{"SIGO_TA", 141, "05 46 46", kTooFewDataBytes},
        Refusal{"SIGO_TA", 141, "19 6E 46 2B", kInvalidSelection},
        Refusal{"SIGO_TA", 141, "15 A6 46 00", kInvalidSelection},
        Refusal{"SIGO_AASP", 141, "15 A6 46 00", kInvalidSelection},
        Refusal{"SIGO_AALS", 141, "16 A2 46 01 40 60 00 00 41 A4 00 00 01", kInvalidSelection},
        // the DIP switches cannot be written
        Refusal{"SIGO_TA", 141, "1A 6E 46 2A 00 00", kInvalidSelection},
        // outputs: models without one, an output number the model lacks, too few bytes
        Refusal{"SIGO_TLS", 63, "00", kNotImplemented},
        Refusal{"SIGO_ALS", 65, "00 27 41 A0 00 00 40 80 00 00", kNotImplemented},
        Refusal{"SIGO_AASP", 63, "00", kInvalidSelection},
        Refusal{"SIGO_TA", 65, "01 27 41 A0 00 00 40 80 00 00", kInvalidSelection},
        Refusal{"SIGO_TA", 65, "00 27 41 A0 00 00 40 80 00", kTooFewDataBytes},
        Refusal{"SIGO_TA", 63, "", kTooFewDataBytes},
        // failure behaviour 130/131 only where the model has it
        Refusal{"SIGO_TLS", 130, "", kNotImplemented},
        Refusal{"SIGO_AALS", 131, "", kNotImplemented},
        // relays: models without, a relay the model lacks
        Refusal{"SIGO_TA", 138, "00", kNotImplemented},
        Refusal{"SIGO_AASP", 139, "00", kNotImplemented},
        Refusal{"SIGO_AALS", 138, "01", kInvalidSelection},
        // the six-mode telegram only on SIGO_AA and SIGO_ALS
        Refusal{"SIGO_TLSA", 137, "10 01", kNotImplemented},
        // support points 0 to 9, coefficients 0 to 4 and only on SIGO_TA, SIGO_TLS, SIGO_TLSA
        Refusal{"SIGO_AA", 132, "0A", kInvalidSelection},
        Refusal{"SIGO_AA", 132, "", kTooFewDataBytes},
        Refusal{"SIGO_TA", 134, "05", kInvalidSelection},
        Refusal{"SIGO_TA", 135, "00 00 00 3F 80 00", kTooFewDataBytes},
        Refusal{"KORU_TA", 134, "00", kNotImplemented},
        Refusal{"SIGO_ALSA", 135, "00 00 00 3F 80 00 00", kNotImplemented}),
    [](const auto& info) {
      return std::string(info.param.identifier) + "_" + std::to_string(info.param.command) + "_" +
             std::to_string(info.index);
    });

// ---- outputs, failure behaviour 130, relays, six-mode input ------------------------------------------

struct StoredRecord {
  const char* identifier;
  std::uint8_t read_command;
  const char* request;  // read request data (the record's selector)
  const char* factory;  // read reply data
  std::uint8_t write_command;
  const char* written;  // write request data
  const char* stored;   // read reply data after the write
};

class SigoStoredRecord : public ::testing::TestWithParam<StoredRecord> {};

TEST_P(SigoStoredRecord, EchoesAWriteAndReadsItBack) {
  const StoredRecord& r = GetParam();
  Sigo device(r.identifier);
  EXPECT_EQ(device.ask(r.read_command, r.request), device.reply(r.read_command, r.factory));
  EXPECT_EQ(device.ask(r.write_command, r.written), device.reply(r.write_command, r.written));
  EXPECT_EQ(device.ask(r.read_command, r.request), device.reply(r.read_command, r.stored));
}

// Output range: number, alarm code, transfer function, unit, upper, lower, damping.
// The write: number, unit 58 (V), 10.0, 0.0.
constexpr const char* kRange0 = "00 00 00 27 41 A0 00 00 40 80 00 00 00 00 00 00";
constexpr const char* kRangeWrite0 = "00 3A 41 20 00 00 00 00 00 00";
constexpr const char* kRangeWritten0 = "00 00 00 3A 41 20 00 00 00 00 00 00 00 00 00 00";
// Failure behaviour 130: undershoot 3.6, excess 21.0, cable break 21.0, short circuit 3.6,
// output mode 2 (4 to 20 mA); written: 3.5, 20.5, 3.5, 20.5, mode 1.
constexpr const char* kFailure130 = "40 66 66 66 41 A8 00 00 41 A8 00 00 40 66 66 66 02";
constexpr const char* kFailure130Write = "40 60 00 00 41 A4 00 00 40 60 00 00 41 A4 00 00 01";
// Relay 0: limit (16), flags 0x45 (mode, alarm, inversion), delays 1.0 s and 2.0 s,
// threshold 50.0, hysteresis 1.0, no second threshold. Relay 1: window (32) from 20.0 to 80.0,
// hystereses 0.5.
constexpr const char* kRelay0 = "00 10 45 00 0A 00 14 42 48 00 00 3F 80 00 00 7F C0 00 00 7F C0 00 00";
constexpr const char* kRelay1 = "01 20 00 00 00 00 00 41 A0 00 00 3F 00 00 00 42 A0 00 00 3F 00 00 00";
// Relay 0 written as deactivated (0), everything else kept.
constexpr const char* kRelay0Deactivated = "00 00 45 00 0A 00 14 42 48 00 00 3F 80 00 00 7F C0 00 00 7F C0 00 00";
// Relay 1 written: tendency rising (48), hold only, no delays, tendency time 5.0, value 2.0.
constexpr const char* kRelay1Write = "01 30 10 00 00 00 00 40 A0 00 00 40 00 00 00 7F C0 00 00 7F C0 00 00";

INSTANTIATE_TEST_SUITE_P(
    Cases, SigoStoredRecord,
    ::testing::Values(
        StoredRecord{"SIGO_TA", 63, "00", kRange0, 65, kRangeWrite0, kRangeWritten0},
        StoredRecord{"SIGO_AA", 63, "00", kRange0, 65, kRangeWrite0, kRangeWritten0},
        StoredRecord{"SIGO_AALS", 63, "00", kRange0, 65, kRangeWrite0, kRangeWritten0},
        StoredRecord{"KORU_TA", 63, "00", kRange0, 65, kRangeWrite0, kRangeWritten0},
        StoredRecord{"SIGO_ALSA", 63, "00", kRange0, 65, kRangeWrite0, kRangeWritten0},
        StoredRecord{"SIGO_TLSA", 63, "00", kRange0, 65, kRangeWrite0, kRangeWritten0},
        StoredRecord{"SIGO_AASP", 63, "01", "01 00 00 27 41 A0 00 00 40 80 00 00 00 00 00 00", 65,
                     "01 3A 41 20 00 00 00 00 00 00", "01 00 00 3A 41 20 00 00 00 00 00 00 00 00 00 00"},
        StoredRecord{"SIGO_AASP", 63, "02", "02 00 00 3A 41 20 00 00 00 00 00 00 00 00 00 00", 65,
                     "02 27 41 A0 00 00 40 80 00 00", "02 00 00 27 41 A0 00 00 40 80 00 00 00 00 00 00"},
        StoredRecord{"SIGO_TA", 130, "", kFailure130, 131, kFailure130Write, kFailure130Write},
        StoredRecord{"SIGO_AA", 130, "", kFailure130, 131, kFailure130Write, kFailure130Write},
        StoredRecord{"KORU_TA", 130, "", kFailure130, 131, kFailure130Write, kFailure130Write},
        StoredRecord{"SIGO_ALSA", 130, "", kFailure130, 131, kFailure130Write, kFailure130Write},
        StoredRecord{"SIGO_TLSA", 130, "", kFailure130, 131, kFailure130Write, kFailure130Write},
        StoredRecord{"SIGO_TLS", 138, "00", kRelay0, 139, kRelay0Deactivated, kRelay0Deactivated},
        StoredRecord{"SIGO_TLS", 138, "01", kRelay1, 139, kRelay1Write, kRelay1Write},
        StoredRecord{"SIGO_ALS", 138, "01", kRelay1, 139, kRelay1Write, kRelay1Write},
        StoredRecord{"SIGO_AALS", 138, "00", kRelay0, 139, kRelay0, kRelay0},
        StoredRecord{"SIGO_ALSA", 138, "01", kRelay1, 139, kRelay1Write, kRelay1Write},
        StoredRecord{"SIGO_TLSA", 138, "00", kRelay0, 139, kRelay0, kRelay0},
        // six-mode input: 96 voltage (V) support points, filter level 4
        StoredRecord{"SIGO_AA", 136, "", "10 01", 137, "60 04", "60 04"},
        StoredRecord{"SIGO_ALS", 136, "", "10 01", 137, "60 04", "60 04"}),
    [](const auto& info) {
      return std::string(info.param.identifier) + "_" + std::to_string(info.param.read_command) + "_" +
             std::to_string(info.index);
    });

TEST(SigoRelays, AreStoredPerRelay) {
  Sigo device("SIGO_TLSA");
  device.ask(139, kRelay1Write);
  EXPECT_EQ(device.ask(138, "00"), device.reply(138, kRelay0));
  EXPECT_EQ(device.ask(138, "01"), device.reply(138, kRelay1Write));
}

// ---- support points and coefficients -------------------------------------------------------------------

// Factory tables: points x = 0, 10 .. 90 with y = 0, 25 .. 225, all ten in use, table length
// 10; coefficients 1.0, 0.5, 0.25, 0.125, 0.0625, all five in use, table length 5.
constexpr const char* kPoint3 = "03 0A 0A 41 F0 00 00 42 96 00 00";
constexpr const char* kCoefficient2 = "02 05 05 3E 80 00 00";

// Sets the input mode through command 141 as a master does.
void set_input_mode(Sigo& device, const std::string& mode) {
  ASSERT_EQ(device.ask(141, "A0 42 46 2B " + mode + " 00 00 00 00 00 20 01"),
            device.reply(141, "A0 41 46 2B " + mode + " 00 00 00 00 00 20 01" + kReserved8));
}

struct MixedReads {
  const char* mode;  // input mode code
  const char* point3;
  const char* point7;
  const char* coefficient2;
};

class SigoCharacteristic
    : public ::testing::TestWithParam<std::tuple<const char*, MixedReads>> {};

TEST_P(SigoCharacteristic, ReadsOfTheKindNotInUseCarryTheOtherKindsData) {
  const auto& [identifier, m] = GetParam();
  Sigo device(identifier);
  set_input_mode(device, m.mode);
  EXPECT_EQ(device.ask(132, "03"), device.reply(132, m.point3));
  EXPECT_EQ(device.ask(132, "07"), device.reply(132, m.point7));
  EXPECT_EQ(device.ask(134, "02"), device.reply(134, m.coefficient2));
}

INSTANTIATE_TEST_SUITE_P(
    ModelsWithBothKinds, SigoCharacteristic,
    ::testing::Combine(
        ::testing::Values("SIGO_TA", "SIGO_TLS", "SIGO_TLSA"),
        ::testing::Values(
            // 35 PT100 3-wire uses neither: every reply carries its own kind
            MixedReads{"23", kPoint3, "07 0A 0A 42 8C 00 00 43 2F 00 00", kCoefficient2},
            // 162 resistance support points: coefficient 2 carries point 2's count and x (20.0)
            MixedReads{"A2", kPoint3, "07 0A 0A 42 8C 00 00 43 2F 00 00", "02 0A 00 41 A0 00 00"},
            // 184 resistance polynomial: point 3 carries coefficient 3 (0.125); there is no
            // coefficient 7
            MixedReads{"B8", "03 05 00 3E 00 00 00 7F C0 00 00", "07 05 00 7F C0 00 00 7F C0 00 00",
                       kCoefficient2})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param)) + "_mode_" + std::get<1>(info.param).mode;
    });

TEST(SigoCharacteristic, WritesOfTheKindNotInUseAreRefusedAndChangeNothing) {
  for (const char* identifier : {"SIGO_TA", "SIGO_TLS", "SIGO_TLSA"}) {
    SCOPED_TRACE(identifier);
    Sigo device(identifier);
    set_input_mode(device, "A2");  // support points
    EXPECT_EQ(device.ask(135, "02 00 00 7F C0 00 00"), device.refusal(135, kAccessRestricted));
    set_input_mode(device, "B8");  // polynomial
    EXPECT_EQ(device.ask(133, "03 00 00 7F C0 00 00 7F C0 00 00"), device.refusal(133, kAccessRestricted));
    set_input_mode(device, "23");
    EXPECT_EQ(device.ask(132, "03"), device.reply(132, kPoint3));
    EXPECT_EQ(device.ask(134, "02"), device.reply(134, kCoefficient2));
    // The refused write was received and recorded.
    const auto requests = device.sim.requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[requests.size() - 4].command, 133);
    EXPECT_EQ(hex(requests[requests.size() - 4].data), "03 00 00 7F C0 00 00 7F C0 00 00");
  }
}

struct TableWrite {
  const char* identifier;
  const char* mode;  // input mode code in force; "" keeps the factory mode
  std::uint8_t write_command;
  const char* written;
  const char* echo;  // the device's own count and table length in bytes 2 and 3
  std::uint8_t read_command;
  const char* read_request;
  const char* read_after;
};

class SigoTableWrite : public ::testing::TestWithParam<TableWrite> {};

TEST_P(SigoTableWrite, EchoesWithItsOwnCountAndTableLength) {
  const TableWrite& w = GetParam();
  Sigo device(w.identifier);
  if (std::string(w.mode).size() > 0) set_input_mode(device, w.mode);
  EXPECT_EQ(device.ask(w.write_command, w.written), device.reply(w.write_command, w.echo));
  EXPECT_EQ(device.ask(w.read_command, w.read_request), device.reply(w.read_command, w.read_after));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SigoTableWrite,
    ::testing::Values(
        // Point 3 moved to x 35.0, y 80.0; the master sends 0 and 0 in bytes 2 and 3.
        TableWrite{"SIGO_TA", "A2", 133, "03 00 00 42 0C 00 00 42 A0 00 00", "03 0A 0A 42 0C 00 00 42 A0 00 00", 132,
                   "03", "03 0A 0A 42 0C 00 00 42 A0 00 00"},
        TableWrite{"SIGO_AA", "", 133, "03 00 00 42 0C 00 00 42 A0 00 00", "03 0A 0A 42 0C 00 00 42 A0 00 00", 132,
                   "03", "03 0A 0A 42 0C 00 00 42 A0 00 00"},
        // Point 9 cleared: nine points in use, also in the other points' replies.
        TableWrite{"SIGO_ALSA", "", 133, "09 0A 0A 7F C0 00 00 7F C0 00 00", "09 09 0A 7F C0 00 00 7F C0 00 00", 132,
                   "00", "00 09 0A 00 00 00 00 00 00 00 00"},
        // KORU_TA has no coefficients: its support points are written in a polynomial mode too.
        TableWrite{"KORU_TA", "B8", 133, "00 00 00 BF 80 00 00 C1 20 00 00", "00 0A 0A BF 80 00 00 C1 20 00 00", 132,
                   "00", "00 0A 0A BF 80 00 00 C1 20 00 00"},
        // Coefficient 1 set to 2.0 in a polynomial mode; coefficient 4 cleared in a mode using
        // neither kind.
        TableWrite{"SIGO_TLS", "B8", 135, "01 00 00 40 00 00 00", "01 05 05 40 00 00 00", 134, "01",
                   "01 05 05 40 00 00 00"},
        TableWrite{"SIGO_TLSA", "23", 135, "04 05 05 7F C0 00 00", "04 04 05 7F C0 00 00", 134, "00",
                   "00 04 05 3F 80 00 00"}),
    [](const auto& info) {
      return std::string(info.param.identifier) + "_" + std::to_string(info.param.write_command) + "_" +
             std::to_string(info.index);
    });

// ---- faults ----------------------------------------------------------------------------------------------

struct FaultOnModel {
  const char* name;
  const char* identifier;
  std::uint8_t command;
  const char* request;  // request data
  Fault fault;
  const char* reply;  // whole reply frame; "" for silence
};

class SigoFault : public ::testing::TestWithParam<FaultOnModel> {};

TEST_P(SigoFault, ShapesTheModelsReply) {
  const FaultOnModel& f = GetParam();
  Sigo device(f.identifier);
  device.sim.set_fault(f.command, f.fault);
  const bool silent = std::string(f.reply).empty();
  const bool noisy = f.fault.kind == FaultKind::noise;
  EXPECT_EQ(testing::exchange_hex(device.sim.port(), long_frame(0x82, device.code, f.command, f.request),
                                  silent ? std::chrono::milliseconds(100) : std::chrono::milliseconds(2000),
                                  noisy ? std::chrono::milliseconds(400) : std::chrono::milliseconds(30)),
            f.reply);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, SigoFault,
    ::testing::Values(
        FaultOnModel{"silence", "SIGO_TA", 141, "19 6E 46 2A", Fault::silence(), ""},
        FaultOnModel{"wrong_checksum", "SIGO_AA", 136, "", Fault::wrong_checksum(),
                     "FF FF FF FF FF 86 CA 01 00 00 00 88 04 00 00 10 01 2F"},
        FaultOnModel{"first_status", "SIGO_TLS", 138, "00", Fault::first_status(0x20),
                     "FF FF FF FF FF 86 CA 02 00 00 00 8A 19 20 00 "
                     "00 10 45 00 0A 00 14 42 48 00 00 3F 80 00 00 7F C0 00 00 7F C0 00 00 03"},
        FaultOnModel{"second_status", "SIGO_ALS", 140, "", Fault::second_status(0x80),
                     "FF FF FF FF FF 86 CA 03 00 00 00 8C 0F 00 80 02 02 02 02 02 02 02 02 02 02 02 02 02 4E"},
        FaultOnModel{"extra_data", "SIGO_AALS", 140, "", Fault::extra_data(2),
                     "FF FF FF FF FF 86 CA 04 00 00 00 8C 0B 00 00 02 02 02 02 02 02 02 00 00 CD"},
        // one reserved byte short
        FaultOnModel{"missing_data", "SIGO_AASP", 141, "19 6E 46 2A", Fault::missing_data(1),
                     "FF FF FF FF FF 86 CA 05 00 00 00 8D 15 00 00 19 6D 46 2A 00 00 "
                     "00 00 00 00 00 00 00 00 00 00 00 00 00 C9"},
        FaultOnModel{"noise", "KORU_TA", 140, "", Fault::noise(),
                     "FF FF FF FF FF 12 86 CA 08 00 00 00 8C 0F 00 00 02 02 02 02 02 00 00 00 00 00 00 00 00 C5"},
        FaultOnModel{"no_preamble", "SIGO_ALSA", 140, "", Fault::no_preamble(),
                     "86 CA 0A 00 00 00 8C 0F 00 00 02 02 02 02 02 02 02 02 02 02 02 02 02 C7"},
        FaultOnModel{"preamble_only", "SIGO_TLSA", 141, "05 46 46 2B", Fault::preamble_only(), "FF FF FF FF FF"},
        FaultOnModel{"truncated", "SIGO_TA", 134, "00", Fault::truncated(5),
                     "FF FF FF FF FF 86 CA 00 00 00 00 86 09 00 00 00 05 05"},
        // the read reply of the input mode with the info-type of the request (70, not 69)
        FaultOnModel{"data", "SIGO_TLSA", 141, "05 46 46 2B",
                     Fault::replace_data(from_hex("05 46 46 2B 23 00 00 00 00 00 20 06 00 00 00 00 00 00 00 00")),
                     "FF FF FF FF FF 86 CA 0B 00 00 00 8D 16 00 00 05 46 46 2B 23 00 00 00 00 00 20 06 "
                     "00 00 00 00 00 00 00 00 F7"},
        // the byte behind the primary variable's unit in command 3
        FaultOnModel{"crc", "SIGO_AA", 3, "", Fault::wrong_telegram_crc(),
                     "FF FF FF FF FF 86 CA 01 00 00 00 03 1A 00 00 41 40 00 00 27 41 40 00 00 20 41 C0 00 00 FA "
                     "00 00 00 00 FA 00 00 00 FF 2D"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::sim
