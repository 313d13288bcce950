// The SIGO family's telegrams on the byte level and in their file forms.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "common/errors.hpp"
#include "devices/hart_pw_devices.hpp"
#include "devices/sigo/sigo_operation_modes.hpp"
#include "devices/sigo/sigo_support_points.hpp"
#include "devices/sigo/sigo_tables.hpp"
#include "devices/sigo/sigo_telegrams.hpp"
#include "fake_sigo_device.hpp"
#include "test_support.hpp"

using namespace velmora;
using namespace velmora::devices::sigo;
using velmora::testing::cat;
using velmora::testing::f32;
using velmora::testing::h;

namespace {

// Runs `action` and returns what it wrote to the error stream.
std::string stderr_of(const std::function<void()>& action) {
  ::testing::internal::CaptureStderr();
  action();
  return ::testing::internal::GetCapturedStderr();
}

// An empty warning is itself a demand: nothing may reach the error stream for that reply.
struct EchoCase {
  const char* name;
  Bytes reply;
  std::string warning;
};

// Each reply is taken as the bytes sent, with the case's warning or none.
void expect_echoes(const hart::HartTelegram& telegram, const Bytes& sent, const std::vector<EchoCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes adapted;
    // One call yields both results, since the lambda fills adapted while stderr_of collects the
    // output. Even a reply that draws a warning must come back as the sent bytes, not as the
    // reply.
    EXPECT_EQ(stderr_of([&] { adapted = telegram.custom_write_reply(c.reply); }), c.warning);
    EXPECT_EQ(adapted, sent);
  }
}

std::unique_ptr<SigoTelegram141InputOperationMode> input_mode() {
  return std::make_unique<SigoTelegram141InputOperationMode>(OPERATION_MODES, SUPPORT_POINT_VALUES,
                                                             COEFFICIENT_VALUES, devices::HartPwDevices::UNIT_CODES);
}

}  // namespace

// ---- The command-141 sub-protocol ------------------------------------------------------------

TEST(Sigo141SubProtocol, ReadRequestsAreTheHeaderAndRepliesMustCarryTheInfoTypeOneLess) {
  // The second byte is the info-type, and a valid reply carries the request's number less one:
  // 0x46 is 70 and the reply needs 69, 0xA6 is 166 and needs 165, 0x6E is 110 and needs 109.
  // wrong_info_type_value is the request's own number, so the wrong reply looks like a plain echo.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SigoTelegram141>()> make;
    std::string request;
    Bytes reply;
    std::size_t wrong_info_type_value;
    std::string message;
  } cases[] = {
      {"input operation mode", [] { return input_mode(); }, "05 46 46 2B",
       cat({h("05 45 46 2B 23"), f32(1.5f), h("01 20 03"), h("11 22 33 44 55 66 77 88")}), 70,
       "ERROR 202: Telegram transmission failed. Expected infotype-address 69 in response of read-telegram 141"},
      {"failure behaviour of output 2",
       [] { return std::make_unique<SigoTelegram141FailureBehavior>(2, OUTPUT_MODES); }, "15 A6 46 02",
       cat({h("15 A5 46 02"), f32(3.5f), f32(21.0f), h("02"), h("01 02 03 04 05 06 07")}), 166,
       "ERROR 202: Telegram transmission failed. Expected infotype-address 165 in response of read-telegram 141"},
      {"DIP switches", [] { return std::make_unique<SigoTelegram141ReadDipSwitches>(); }, "19 6E 46 2A",
       cat({h("19 6D 46 2A 00 00"), Bytes(14, 0xAB)}), 110,
       "ERROR 202: Telegram transmission failed. Expected infotype-address 109 in response of read-telegram 141"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto telegram = c.make();
    EXPECT_EQ(hex(telegram->get_request_bytestream()), c.request);
    // Guards the table itself: header, fields and filler must add up to 20, such as 5 + 4 + 3 + 8
    // for the input mode, or the checks below would fail on length instead of on the byte they
    // alter.
    ASSERT_EQ(c.reply.size(), 20u);
    telegram->from_bytes(c.reply);
    // The decoded header differs from the request's in its second byte, and that must not leak
    // into the next read request.
    EXPECT_EQ(hex(telegram->get_request_bytestream()), c.request);

    Bytes wrong = c.reply;
    wrong[1] = static_cast<std::uint8_t>(c.wrong_info_type_value);
    expect_failure<TransmissionError>([&] { c.make()->from_bytes(wrong); }, c.message);
    // A header byte outside the sub-telegram's values is a value error before the info-type.
    Bytes foreign = c.reply;
    foreign[2] = 0x47;
    EXPECT_THROW(c.make()->from_bytes(foreign), ValueError);
    // Every reply has exactly 20 data bytes.
    Bytes longer = c.reply;
    longer.push_back(0);
    EXPECT_THROW(c.make()->from_bytes(longer), LengthError);
  }
}

TEST(Sigo141SubProtocol, InputOperationModeDecodesItsFields) {
  auto mode = input_mode();
  // Code A2 is 162, sensor digit 10 with low digit 2. After the float come 02 for cjc, 21 for the
  // unit, which is 33 and HART's code for Fahrenheit, and 03 for the filter. The eight 5A bytes
  // are filler.
  mode->from_bytes(cat({h("05 45 46 2B A2"), f32(1.5f), h("02 21 03"), Bytes(8, 0x5A)}));
  EXPECT_EQ(mode->operation_mode.to_text(), "Resistance - support points 2-wire");
  EXPECT_TRUE(mode->operation_mode.has_support_points());
  EXPECT_FALSE(mode->operation_mode.has_coefficients());
  EXPECT_EQ(mode->resistivity.as_double(), 1.5);
  EXPECT_EQ(mode->cjc.to_text(), "false");
  EXPECT_EQ(mode->unit_code.to_text(), "F");
  EXPECT_EQ(mode->filter_level.as_int(), 3);
  // A mode code outside the table is refused.
  EXPECT_THROW(input_mode()->from_bytes(cat({h("05 45 46 2B 10"), f32(0.0f), h("00 20 00"), Bytes(8, 0)})),
               ValueError);
}

// Writing uses another header than reading: the input mode reads with 05 46 and writes with A0 42.
// The reply to a write carries the written info-type less one, here 0x41 or 65, and is padded to
// 20 bytes. custom_write_reply checks that number and hands back the bytes as sent, without the
// padding.
TEST(Sigo141SubProtocol, WritesSendTheWriteHeaderAndAcceptTheDevicesReply) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<SigoTelegram141>()> make;
    std::string sent;
    std::uint8_t reply_info_type;
    std::size_t reserved;
    std::string message;
  } cases[] = {
      {"input operation mode", [] { return input_mode(); }, "A0 42 46 2B 22 00 00 00 00 00 20 00", 0x41, 8,
       "ERROR 202: Telegram transmission failed. Expected infotype-address 65 in response of write-telegram 141"},
      {"failure behaviour of output 2",
       [] { return std::make_unique<SigoTelegram141FailureBehavior>(2, OUTPUT_MODES); },
       "16 A2 46 02 00 00 00 00 00 00 00 00 01", 0xA1, 7,
       "ERROR 202: Telegram transmission failed. Expected infotype-address 161 in response of write-telegram 141"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto telegram = c.make();
    Bytes sent = telegram->to_bytes();
    EXPECT_EQ(hex(sent), c.sent);
    // The header keeps the write values; the read request stays as constructed.
    EXPECT_EQ(hex(telegram->to_bytes()), c.sent);
    // Eleven characters are the first four bytes as hex text, so header is compared with header.
    EXPECT_NE(hex(telegram->get_request_bytestream()), c.sent.substr(0, 11));

    Bytes reply = sent;
    reply[1] = c.reply_info_type;
    // The value 0x77 occurs nowhere in the sent bytes, so the equality below shows that the
    // padding is dropped.
    reply.resize(20, 0x77);
    EXPECT_EQ(reply.size(), sent.size() + c.reserved);
    EXPECT_EQ(hex(telegram->custom_write_reply(reply)), c.sent);
    // The unchanged echo carries the request's info-type, which the devices never send.
    Bytes echo = sent;
    echo.resize(20, 0);
    expect_failure<TransmissionError>([&] { telegram->custom_write_reply(echo); }, c.message);
    // A reply too short to hold an info-type must end in the same error, so the size has to be
    // checked before byte 1 is read.
    expect_failure<TransmissionError>([&] { telegram->custom_write_reply(Bytes{0xA0}); }, c.message);
  }
}

// The code is sensor times 16 plus a low digit, and the sensor decides which argument supplies
// that digit. Sensor 2 takes connection, 2 * 16 + 3 = 35; sensor 12 takes thermocouple and ignores
// connection, 12 * 16 + 8 = 200; sensor 6 ignores connection and takes connection_3, giving 96 and
// 99.
TEST(Sigo141SubProtocol, ModeCodeOfProjectSensorFields) {
  struct Case {
    std::int64_t sensor, connection, thermocouple, connection_3, code;
  } cases[] = {
      {2, 3, 0, 0, 35},  {12, 0, 4, 0, 196}, {1, 0, 0, 0, 16},  {10, 8, 0, 0, 168},
      {6, 3, 0, 0, 96},  {6, 0, 0, 3, 99},   {12, 2, 8, 0, 200}, {13, 0, 0, 0, 208},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SigoTelegram141InputOperationMode::calculate_operation_mode_code(c.sensor, c.connection, c.thermocouple,
                                                                               c.connection_3),
              c.code)
        << c.sensor;
}

// The two bytes are valid only in combination: 40 04 decodes while 40 05 does not, and 12 01 fails
// although 01 is accepted after 10. A fresh object already holds the valid pair 10 01.
TEST(SigoInputAnalogOperationmode, TwoBytesWithTheModelsTable) {
  SigoTelegramInputAnalogOperationmode mode(OPERATION_MODES_A, SUPPORT_POINT_VALUES_A);
  EXPECT_EQ(hex(mode.to_bytes()), "10 01");
  mode.from_bytes(h("40 04"));
  EXPECT_TRUE(mode.sensor_mode.has_support_points());
  EXPECT_EQ(mode.sensor_mode.to_text(), "Current (mA) Support points");
  EXPECT_THROW(mode.from_bytes(h("40 05")), ValueError);
  EXPECT_THROW(mode.from_bytes(h("12 01")), ValueError);
}

// ---- Ranges, failure behaviour, relays, status -----------------------------------------------

TEST(SigoTelegrams, SensorLimitEchoMayCarryTheDevicesUnitCode) {
  SigoTelegram14and35 limits;
  limits.up_sens_limit.set(Value(100.0));
  Bytes sent = limits.to_bytes();
  EXPECT_EQ(hex(sent), "00 42 C8 00 00 00 00 00 00");
  std::string warning =
      "WARNING: Differences in data_in_reply and data_to_write for SigoTelegram14and35. Please check why the data "
      "differs.\n";
  // Byte 0 is the unit code, sent as 0 and answered as 32; that difference passes silently.
  // Changing byte 2 from C8 to C9 turns the upper limit from 100.0 into 100.5, which must be
  // reported.
  Bytes unit_32 = sent;
  unit_32[0] = 32;
  Bytes other_limit = sent;
  other_limit[2] = 0xC9;
  expect_echoes(limits, sent,
                {{"echo", sent, ""}, {"unit code of the device", unit_32, ""}, {"another limit", other_limit, warning}});
}

// Reply and write form differ in layout. The reply has two bytes between the output number and the
// unit code and a third float, the damping, at the end. The write form drops these, so 16 bytes in
// become 10 bytes out.
TEST(SigoTelegrams, OutputRangeReadsItsOutputAndRefusesDampingAndRangeOutsideTheDevice) {
  SigoTelegramAnalogOutputRangeInfo output(2);
  EXPECT_EQ(hex(output.get_request_bytestream()), "02");
  output.from_bytes(cat({h("02 00 00 3A"), f32(10.0f), f32(0.0f), f32(0.0f)}));
  EXPECT_EQ(output.analog_output_range_unit_code.to_text(), "V");
  EXPECT_EQ(hex(output.to_bytes()), "02 3A 41 20 00 00 00 00 00 00");
  EXPECT_THROW(output.from_bytes(cat({h("02 00 00 3A"), f32(21.5f), f32(0.0f), f32(0.0f)})), ValueError);
  EXPECT_THROW(output.from_bytes(cat({h("02 00 00 3A"), f32(10.0f), f32(0.0f), f32(0.5f)})), ValueError);
  EXPECT_THROW(output.from_bytes(cat({h("02 00 00 27"), f32(10.0f), f32(0.0f)})), ValueError);
}

// One byte holds four flags: inversion is 0x01, alarm 0x04, hold 0x10 and mode 0x40. 0x45 is
// therefore all of them but hold. Setting hold and clearing mode gives 0x10 + 0x04 + 0x01 = 0x15,
// which shows that set_flag leaves the other bits alone.
TEST(SigoTelegrams, FlagByte45IsModeAlarmAndInversion) {
  SigoTelegramLimitSwitch relay(1);
  EXPECT_EQ(hex(relay.get_request_bytestream()), "01");
  relay.from_bytes(cat({h("01 10 45 00 0A 00 14"), f32(5.0f), f32(1.0f), f32(NOT_SET), f32(NOT_SET)}));
  EXPECT_TRUE(relay.flag("mode"));
  EXPECT_FALSE(relay.flag("hold"));
  EXPECT_TRUE(relay.flag("alarm"));
  EXPECT_TRUE(relay.flag("inversion"));
  relay.set_flag("hold", Value(std::string("TRUE")));
  relay.set_flag("mode", Value(std::string("no")));
  EXPECT_EQ(relay.mode_hold_alarm_inversion.as_int(), 0x15);
  // Unset thresholds go out as the quiet NaN; behaviour 50 does not exist.
  EXPECT_EQ(hex(relay.to_bytes()), "01 10 15 00 0A 00 14 40 A0 00 00 3F 80 00 00 7F C0 00 00 7F C0 00 00");
  EXPECT_THROW(relay.from_bytes(cat({h("01 32 45 00 0A 00 14"), f32(5.0f), f32(1.0f), f32(0), f32(0)})), ValueError);
}

// The two reply classes are not interchangeable: seven bytes fail in the longer one with a
// ValueError, thirteen in the shorter one with a LengthError. In a reply of the right size a byte
// of 3 is refused, while 0, 1 and 2 decode.
TEST(SigoTelegrams, StatusComesInThirteenAndSevenValues) {
  SigoTelegramReadDeviceStatusReply13 thirteen;
  thirteen.from_bytes(h("00 01 02 00 01 02 00 01 02 00 01 02 00"));
  EXPECT_EQ(thirteen.var<hart::EnumVariable>("wire_break").to_text(), "no");
  EXPECT_EQ(thirteen.var<hart::EnumVariable>("relay_1_alarm").to_text(), "off");
  EXPECT_THROW(thirteen.from_bytes(h("00 01 02 00 01 02 00")), ValueError);
  SigoTelegramReadDeviceStatusReply7 seven;
  seven.from_bytes(h("01 02 00 01 02 00 01"));
  EXPECT_EQ(seven.var<hart::EnumVariable>("memory_error").to_text(), "deactivated");
  EXPECT_EQ(seven.var<hart::EnumVariable>("relay_switching_state").to_text(), "on");
  EXPECT_THROW(seven.from_bytes(h("01 02 03 01 02 00 01")), ValueError);
  EXPECT_THROW(seven.from_bytes(h("00 01 02 00 01 02 00 01 02 00 01 02 00")), LengthError);
}

// ---- Relays in the file ----------------------------------------------------------------------

namespace {

// An error raised while the relay builds its element passes through to the caller, which the
// window checks rely on.
XmlDocument relays_with(SigoTelegramLimitSwitch& relay) {
  XmlDocument doc = XmlDocument::with_root("Relays");
  relay.build_device_data_xml(doc.root());
  return doc;
}

// Each attribute is followed by a space, and the expected texts pin the order as well as the
// content. An element without attributes gives an empty text.
std::string attributes_of(const XmlElement& e) {
  std::string out;
  for (const auto& [name, value] : e.attributes()) out += fmt::format("{}={} ", name, value);
  return out;
}

}  // namespace

// The behaviour decides which values reach the file. 0 writes the flags alone, 16 adds the delays
// and the first threshold with its hysteresis, 32 adds the second pair, and 49 writes the first
// pair as tendency time and value in the Parameter element instead.
TEST(SigoLimitSwitchFile, WritesWhatTheBehaviourCallsFor) {
  struct Case {
    std::int64_t behaviour;
    std::string parameter, thresholds, hystereses;
  } cases[] = {
      {0, "switchingBehaviour=deactivated inversion=false alarm=true hold=false mode=true ", "", ""},
      {16, "switchingBehaviour=limit inversion=false alarm=true hold=false mode=true switchOnDelay=10 switchOffDelay=0 ",
       "threshold1=5.0 ", "hysteresis1=0.5 "},
      {32, "switchingBehaviour=window inversion=false alarm=true hold=false mode=true switchOnDelay=10 switchOffDelay=0 ",
       "threshold1=5.0 threshold2=7.25 ", "hysteresis1=0.5 hysteresis2=NaN "},
      {49,
       "switchingBehaviour=tendency falling inversion=false alarm=true hold=false mode=true switchOnDelay=10 "
       "switchOffDelay=0 tendencyTime=5.0 tendencyValue=0.5 ",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    SigoTelegramLimitSwitch relay(0);
    // The floats alternate in the telegram: threshold 1, hysteresis 1, threshold 2, hysteresis 2,
    // while the file groups thresholds and hystereses apart. The behaviour byte 10 only makes the
    // telegram valid; the case's own behaviour replaces it afterwards.
    relay.from_bytes(cat({h("00 10 44 00 0A 00 00"), f32(5.0f), f32(0.5f), f32(7.25f), f32(NOT_SET)}));
    relay.switch_behaviour.set(Value(c.behaviour));
    XmlDocument doc = relays_with(relay);
    XmlElement element = doc.root().child("Relay1");
    EXPECT_EQ(attributes_of(element.child("Parameter")), c.parameter);
    EXPECT_EQ(attributes_of(element.child("SwitchingThresholds")), c.thresholds);
    EXPECT_EQ(attributes_of(element.child("SwitchingHystereses")), c.hystereses);
  }
}

// The rule holds in both directions with separate errors: building the XML throws a ValueError,
// reading it a FileError that wraps the reason under number 306. Equal thresholds pass; 4.0 after
// 5.0 is refused. The two messages also differ by a space after the comma, so neither text can
// stand in for the other.
TEST(SigoLimitSwitchFile, WindowThresholdsMustNotBeReversed) {
  struct Case {
    double threshold_1, threshold_2;
    bool passes;
  } cases[] = {{5.0, 5.0, true}, {5.0, 6.0, true}, {5.0, 4.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold_2);
    SigoTelegramLimitSwitch device(1);
    device.switch_behaviour.set(Value(std::string("window")));
    device.threshold_1_or_tendency_time.set(Value(c.threshold_1));
    device.threshold_2.set(Value(c.threshold_2));
    device.hysteresis_1_or_tendency_value.set(Value(0.0));
    device.hysteresis_2.set(Value(0.0));
    std::string file = R"(<Relays><Relay2><Parameter switchingBehaviour="Window" inversion="false" alarm="false"
        hold="false" mode="false" switchOnDelay="0" switchOffDelay="0"/><SwitchingThresholds threshold1=")" +
                       format_float(c.threshold_1) + R"(" threshold2=")" + format_float(c.threshold_2) +
                       R"("/><SwitchingHystereses hysteresis1="0" hysteresis2="0"/></Relay2></Relays>)";
    SigoTelegramLimitSwitch from_file(1);
    if (c.passes) {
      EXPECT_NO_THROW(relays_with(device));
      EXPECT_NO_THROW(from_file.extract_device_data_xml(XmlDocument::parse_string(file).root()));
    } else {
      expect_failure<ValueError>(
          [&] { relays_with(device); },
          "If relay of sigo-device is in mode \"window\",threshold 2 has to be bigger than threshold 1");
      expect_failure<FileError>([&] { from_file.extract_device_data_xml(XmlDocument::parse_string(file).root()); },
                                "ERROR 306: Reading of xml-file failed. Reason: If relay of sigo-device is in mode "
                                "\"window\", threshold 2 has to be bigger than threshold 1.");
    }
  }
  // Towards the file an unset second threshold fails too.
  SigoTelegramLimitSwitch unset(0);
  // The second threshold is still NaN here. Comparisons with NaN are false, so a plain test for
  // threshold 2 being lower than threshold 1 would let it through.
  unset.switch_behaviour.set(Value(std::int64_t{32}));
  unset.threshold_1_or_tendency_time.set(Value(5.0));
  EXPECT_THROW(relays_with(unset), ValueError);
}

// The behaviour also names the attributes that are read. The tendency time lands in the field
// shared with threshold 1, the tendency value in the one shared with hysteresis 1. A flag is true
// for the text true in these mixed letter cases, while yes is read as false without an error.
TEST(SigoLimitSwitchFile, ReadsTheBehaviourInAnyLetterCaseAndOnlyTheValuesItCallsFor) {
  SigoTelegramLimitSwitch relay(0);
  relay.switch_on_delay.set(Value(std::int64_t{7}));
  relay.extract_device_data_xml(XmlDocument::parse_string(R"(<Relays><Relay1><Parameter
      switchingBehaviour="Tendency Rising" inversion="TRUE" alarm="yes" hold="True" mode="false" switchOnDelay="12"
      switchOffDelay="3" tendencyTime="2.5" tendencyValue="NaN"/></Relay1></Relays>)")
                                    .root());
  EXPECT_EQ(relay.switch_behaviour.as_int(), 48);
  EXPECT_TRUE(relay.flag("inversion"));
  EXPECT_FALSE(relay.flag("alarm"));
  EXPECT_TRUE(relay.flag("hold"));
  EXPECT_EQ(relay.switch_on_delay.as_int(), 12);
  EXPECT_EQ(relay.threshold_1_or_tendency_time.as_double(), 2.5);
  EXPECT_TRUE(std::isnan(relay.hysteresis_1_or_tendency_value.as_double()));

  SigoTelegramLimitSwitch off(0);
  // The 7 is a marker. A deactivated relay has no delay attributes in its file, so the value set
  // before must survive, whereas the first relay took the 12 from its file.
  off.switch_on_delay.set(Value(std::int64_t{7}));
  off.extract_device_data_xml(XmlDocument::parse_string(R"(<Relays><Relay1><Parameter switchingBehaviour="deactivated"
      inversion="false" alarm="false" hold="false" mode="false"/></Relay1></Relays>)")
                                  .root());
  EXPECT_EQ(off.switch_on_delay.as_int(), 7);
  EXPECT_TRUE(std::isnan(off.threshold_1_or_tendency_time.as_double()));
  EXPECT_THROW(off.extract_device_data_xml(XmlDocument::parse_string(R"(<Relays><Relay1><Parameter
      switchingBehaviour="sometimes" inversion="false" alarm="false" hold="false" mode="false"/></Relay1></Relays>)")
                                               .root()),
               ValueError);
}

// ---- Support points and coefficients ---------------------------------------------------------

namespace {

// The vector x must hold at least nr_of_sp values, because operator[] does not check the index.
void set_points(SigoTelegramSupportPoints& points, const std::vector<double>& x) {
  for (int i = 0; i < points.nr_of_sp; ++i) points.point(i).sup_point_x.set(Value(x[static_cast<std::size_t>(i)]));
}

}  // namespace

// Two rules with messages of their own are at work. Comparing neighbours finds repeated and
// falling values and names the later point first, counting from 0. Mixed sets need a separate
// rule, since comparisons with NaN are false and would not show the gap.
TEST(SigoSupportPoints, XValuesIncreaseStrictlyAndAreAllOrNoneSet) {
  const double n = NOT_SET;
  struct Case {
    const char* name;
    std::vector<double> x;
    std::string failure;
  } cases[] = {
      {"increasing", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, ""},
      {"none set", {n, n, n, n, n, n, n, n, n, n}, ""},
      {"repeated", {0, 1, 1, 3, 4, 5, 6, 7, 8, 9},
       "SupportPoint x-values have to increase constant SupportPoint2 has x-value 1.0, which is lower/same than "
       "x-value 1.0 of SupportPoint1"},
      {"falling", {0, 1, 2, 3, 4, 5, 6, 7, 8, -0.5},
       "SupportPoint x-values have to increase constant SupportPoint9 has x-value -0.5, which is lower/same than "
       "x-value 8.0 of SupportPoint8"},
      {"only point 0 unset", {n, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       "Some support-point x-values are nan, but not all. All or no support-points have to be set."},
      {"only point 0 set", {0, n, n, n, n, n, n, n, n, n},
       "Some support-point x-values are nan, but not all. All or no support-points have to be set."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SigoTelegramSupportPoints points;
    set_points(points, c.x);
    if (c.failure.empty())
      EXPECT_NO_THROW(points.check());
    else
      expect_failure<ValueError>([&] { points.check(); }, c.failure);
  }
}

// The mixed cases differ at index 0, once unset among set values and once set among unset ones, so
// looking at the first value alone is not enough. Unlike the support points, the failure is a
// DataError with number 401.
TEST(SigoCoefficients, AreAllOrNoneSet) {
  const double n = NOT_SET;
  struct Case {
    std::vector<double> values;
    bool passes;
  } cases[] = {{{1, 2, 3, 4, 5}, true}, {{n, n, n, n, n}, true}, {{n, 2, 3, 4, 5}, false}, {{1, n, n, n, n}, false}};
  for (const auto& c : cases) {
    SigoTelegramCoefficients coefficients;
    for (int i = 0; i < 5; ++i) coefficients.coefficient(i).coefficient.set(Value(c.values[static_cast<size_t>(i)]));
    if (c.passes)
      EXPECT_NO_THROW(coefficients.check());
    else
      expect_failure<DataError>(
          [&] { coefficients.check(); },
          "ERROR 401: Some coefficient-values are nan, but not all.All or no coefficients have to be set.");
  }
}

TEST(SigoSupportPoints, UnsetXWritesBothValuesAsNaN) {
  SigoTelegramSupportPoint point(3);
  // Only y is set. An unset x makes the whole point count as unset, so the 3.5 does not reach the
  // file.
  point.sup_point_y.set(Value(3.5));
  XmlDocument doc = XmlDocument::with_root("SupportPoints");
  point.build_device_data_xml(doc.root());
  EXPECT_EQ(attributes_of(doc.root().child("SupportPoint3")), "x=NaN y=NaN ");
  point.sup_point_x.set(Value(0.1));
  // Decoding replaces the 0.1 set before with the nearest 32-bit float. Widened to a double that
  // is 0.10000000149011612, and the file carries these digits in full instead of rounding back to
  // 0.1.
  point.from_bytes(cat({h("03 0A 0A"), f32(0.1f), f32(2.0f)}));
  XmlDocument again = XmlDocument::with_root("SupportPoints");
  point.build_device_data_xml(again.root());
  EXPECT_EQ(attributes_of(again.root().child("SupportPoint3")), "x=0.10000000149011612 y=2.0 ");
}

TEST(SigoSupportPoints, WriteEchoesMayCarryTheDevicesCountBytes) {
  SigoTelegramSupportPoint point(2);
  point.sup_point_x.set(Value(1.0));
  point.sup_point_y.set(Value(2.0));
  Bytes sent = point.to_bytes();
  EXPECT_EQ(hex(sent), "02 00 00 3F 80 00 00 40 00 00 00");
  std::string warning = "WARNING: Differences in data_in_reply and data_to_write for SigoTelegramSupportPoint2. Please "
                        "check why the data differs.\n";
  Bytes counts = sent;
  // Bytes 1 and 2 are the count bytes, sent as 0 and answered as 10 without counting as a
  // difference. Byte 4 belongs to x: 3F 81 00 00 is 1.0078125 instead of 1.0, so that reply draws
  // the warning.
  counts[1] = 10;
  counts[2] = 10;
  Bytes other = sent;
  other[4] = 0x81;
  expect_echoes(point, sent, {{"echo", sent, ""}, {"device counts", counts, ""}, {"other value", other, warning}});
}

TEST(SigoCoefficients, WriteEchoCountsTheCountBytesAsZero) {
  SigoTelegramCoefficient coefficient(4);
  coefficient.coefficient.set(Value(-2.5));
  Bytes sent = coefficient.to_bytes();
  EXPECT_EQ(hex(sent), "04 00 00 C0 20 00 00");
  Bytes device = sent;
  device[1] = 5;
  device[2] = 5;
  expect_echoes(coefficient, sent, {{"device counts", device, ""}});
  // An object holding counts of its own always takes the warning path.
  coefficient.from_bytes(h("04 05 05 C0 20 00 00"));
  // The reply's count bytes are taken as 0 before the comparison. The object now sends 04 05 05,
  // so even its exact echo, reduced to 04 00 00, differs from the sent bytes.
  expect_echoes(coefficient, coefficient.to_bytes(),
                {{"own counts", coefficient.to_bytes(),
                  "WARNING: Differences in data_in_reply and data_to_write for SigoTelegramCoefficient4. Please check "
                  "why the data differs.\n"}});
  // Coefficient 4 refuses a reply with number 5 in byte 0, and the unequal counts 05 0A fail where
  // 05 05 passed.
  EXPECT_THROW(coefficient.from_bytes(h("05 05 05 C0 20 00 00")), ValueError);
  EXPECT_THROW(coefficient.from_bytes(h("04 05 0A C0 20 00 00")), ValueError);
}
