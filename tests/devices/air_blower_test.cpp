// The air blower: telegram layouts and byte orders, named flags, the configuration file,
// converted projects, measurements and the counter resets against the simulated blower.
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "devices/air_blower/air_blower.hpp"
#include "sim/simulator.hpp"
#include "device_files.hpp"
#include "sim_requests.hpp"
#include "test_files.hpp"
#include "test_support.hpp"
#include "tools/pwgen/pw_project.hpp"

using namespace velmora;
using namespace velmora::devices;

namespace {

// The main parameters as the simulated blower delivers them: the download test expects exactly
// these bytes, and the file test feeds them in to get the documented file. A change here has to go
// together with both.
constexpr const char* kSimMainParameters = "42 34 00 00 C0 20 00 00 20 42 0C 66 66 BF 80 00 00 31 13 01 2C 00 08 05 20";

// A blower without a link; its notice on the standard output is swallowed.
std::unique_ptr<AirBlower> blower(std::optional<std::filesystem::path> path = std::nullopt) {
  // Google Test allows one capture of the standard output at a time, so blower() must not be
  // called while a test holds one. A capture of the error stream is separate and does not clash.
  testing::internal::CaptureStdout();
  auto device = std::make_unique<AirBlower>(std::nullopt, std::move(path));
  testing::internal::GetCapturedStdout();
  return device;
}

// The parameter telegrams, in map order, as bytes.
std::string parameter_bytes(const AirBlower& device) {
  // Joined into one text, so a single comparison covers every parameter telegram. Identity,
  // message and firmware date are not part of it and need checks of their own.
  std::string out = hex(device.main_parameters().to_bytes()) + " | " + hex(device.output_current().to_bytes());
  for (int n = 0; n < AirBlower::SENSORS; ++n) out += " | " + hex(device.input_parameters(n).to_bytes());
  return out;
}

}  // namespace

TEST(AirBlowerTelegrams, DefaultsHaveTheirWireLayouts) {
  AirBlowerTelegramMainParameters main;
  EXPECT_EQ(hex(main.to_bytes()), "42 34 00 00 00 00 00 00 10 42 34 00 00 00 00 00 00 10 00 01 2C 00 00 02 58");
  AirBlowerTelegramblowerOutputCurrent current;
  EXPECT_EQ(hex(current.to_bytes()), "07 D0 00 C8");
  // The sensor number is the whole read request and also the first byte of the telegram. Numbers
  // run from 0 to 2, so 3 is refused at construction.
  AirBlowerTelegramInputParameters sensor(1);
  EXPECT_EQ(hex(sensor.get_request_bytestream()), "01");
  EXPECT_EQ(hex(sensor.to_bytes()), "01 42 0C 00 00 C0 A0 00 00 01");
  EXPECT_THROW(AirBlowerTelegramInputParameters(3), ValueError);
  AirBlowerTelegramWriteResetBlowerOpTime reset;
  EXPECT_EQ(hex(reset.to_bytes()), "00");
  EXPECT_THROW(reset.reset_blower_operation_time.set(Value(std::int64_t{1})), ValueError);
  HartTelegram12 message;
  // HartTelegram12 has no write command, and to_bytes then throws instead of building a telegram.
  EXPECT_EQ(message.COMMAND_CODE_WRITE, std::nullopt);
  EXPECT_THROW(message.to_bytes(), ValueError);
}

TEST(AirBlowerTelegrams, OperationTimeIsLittleEndianAndMaintenanceTimeBigEndian) {
  AirBlowerTelegramReadDiagVals diagnosis;
  // The first byte holds the alarm flags: 24 hex has bits 2 and 5 set, for the two alarms expected
  // as true. The other four bytes, 10 00 00 00, give 16 when the lowest byte comes first; in the
  // order of the maintenance time they would give 268,435,456.
  diagnosis.from_bytes(from_hex("24 10 00 00 00"));
  EXPECT_EQ(diagnosis.operation_time.as_int(), 16);
  EXPECT_EQ(diagnosis.get("alarm_overload_at_outlet"), Value(true));
  EXPECT_EQ(diagnosis.get("alarm_exceeding_maintenance_date_blower"), Value(true));
  EXPECT_EQ(diagnosis.get("alarm_sensor_malfunction"), Value(false));
  AirBlowerTelegramReadBlowerMaintenanceTime maintenance;
  maintenance.from_bytes(from_hex("00 00 00 10"));
  EXPECT_EQ(maintenance.blower_maintenance_time.as_int(), 16);
}

TEST(AirBlowerTelegrams, TriggerFlagsAreFieldsOfTheirOwnThatKeepTheOtherBits) {
  AirBlowerTelegramMainParameters main;
  std::vector<std::string> names;
  // The flags appear in fields() as entries of their own, marked by is_bit(). Name and bit index
  // are checked together, since a flag at a wrong index would switch another alarm.
  for (const auto& f : main.fields())
    if (f.is_bit()) names.push_back(f.name() + "@" + std::to_string(f.bit().index()));
  EXPECT_EQ(names, (std::vector<std::string>{"alarm_trigger_under_over_temperature@0", "alarm_trigger_sensor_error@1",
                                             "alarm_trigger_output_overload@2", "alarm_trigger_output_open_circuit@3",
                                             "alarm_trigger_under_over_voltage@4"}));
  // Bit 4 gives 0x10 and bit 1 gives 0x02, together 0x12. The later text yes is not refused but
  // clears its bit, which leaves 0x10: the voltage flag is untouched.
  main.set("alarm_trigger_under_over_voltage", Value(true));
  main.set("alarm_trigger_sensor_error", Value(std::string("TRUE")));
  EXPECT_EQ(main.alarm_trigger.as_int(), 0x12);
  main.set("alarm_trigger_sensor_error", Value(std::string("yes")));
  EXPECT_EQ(main.alarm_trigger.as_int(), 0x10);
}

TEST(AirBlowerMeasurement, DryRunSendsNothingAndNamesTheFourTelegrams) {
  auto device = blower();
  // With true the telegrams are listed but not sent, so this works without a link; the plain call
  // at the end needs one and throws ArgumentError.
  auto data = device->get_measured_data(true);
  EXPECT_TRUE(data.values.empty());
  std::vector<std::string> names;
  for (const auto& t : data.telegrams) names.push_back(t->class_name());
  EXPECT_EQ(names, (std::vector<std::string>{"HartResponse3", "AirBlowerTelegramReadAvgTemp",
                                             "AirBlowerTelegramReadDiagVals",
                                             "AirBlowerTelegramReadBlowerMaintenanceTime"}));
  EXPECT_THROW(device->get_measured_data(), ArgumentError);
}

using AirBlowerFiles = TempDirTest;

TEST_F(AirBlowerFiles, DeviceValuesAreWrittenAsTheDocumentedFileAndLoadBack) {
  auto device = blower();
  // Sensor 0 is left at its defaults, which are what the file holds for Sensor1: the device counts
  // its sensors from 0, the file from 1.
  device->main_parameters().from_bytes(from_hex(kSimMainParameters));
  device->output_current().from_bytes(from_hex("07 08 00 FA"));
  device->input_parameters(1).from_bytes(from_hex("01 42 20 00 00 C0 A0 00 00 01"));
  device->input_parameters(2).from_bytes(from_hex("02 42 0C 00 00 C0 A0 00 00 00"));
  device->identity().sw_rev.set(Value(std::int64_t{16}));
  device->message().message.set(Value(std::string("AIR BLOWER HALL 3")));
  device->firmware().version_date.set(Value(Date{2019, 4, 5}));
  auto path = dir / "blower.xml";
  device->save_xml(path);
  EXPECT_EQ(read_file(path), kSimulatedAirBlowerFile);

  auto loaded = blower(path);
  loaded->load_config();
  EXPECT_EQ(parameter_bytes(*loaded), parameter_bytes(*device));
  // The second save covers what parameter_bytes leaves out, such as the message and the firmware
  // date: a value lost in loading would change the text.
  auto again = dir / "again.xml";
  loaded->save_xml(again);
  EXPECT_EQ(read_file(again), kSimulatedAirBlowerFile);
}

TEST_F(AirBlowerFiles, TextsAndFlagsLoadInAnyLetterCase) {
  auto text = replace_once(kSimulatedAirBlowerFile, "sensorError=\"true\"", "sensorError=\"TRUE\"");
  text = replace_once(text, "underOverVoltage=\"true\"", "underOverVoltage=\"FALSE\"");
  text = replace_once(text, "outputOverload=\"false\"", "outputOverload=\"True\"");
  text = replace_once(text, "operationMode=\"overtemperature_nc\"", "operationMode=\"OVERTEMPERATURE_NC\"");
  text = replace_once(text, "<Sensor2 active=\"true\"", "<Sensor2 active=\"False\"");
  text = replace_once(text, "<Sensor3 active=\"false\"", "<Sensor3 active=\"TrUe\"");
  text = replace_once(text, "switchingThreshold=\"45.0\"", "switchingThreshold=\" 4.5e1 \"");
  auto device = blower(write("cases.xml", text));
  device->load_config();
  auto& main = device->main_parameters();
  // The unchanged file has bits 0, 1 and 4 set. Sensor error stays, voltage (bit 4) is cleared and
  // overload (bit 2) is added, which gives 0b00111.
  EXPECT_EQ(main.alarm_trigger.as_int(), 0b00111);  // temperature, sensor error, overload
  EXPECT_EQ(main.alarm_op_mode.as_int(), 32);
  EXPECT_EQ(main.alarm_threshold.as_double(), 45.0);
  EXPECT_EQ(device->input_parameters(1).input_activation.as_int(), 0);
  EXPECT_EQ(device->input_parameters(2).input_activation.as_int(), 1);
}

TEST_F(AirBlowerFiles, ValuesTheSchemaLetsThroughFailWithTheirOwnMessages) {
  struct Case {
    const char* what;
    // from is replaced in an otherwise valid file, so each row tests a single changed value. An
    // upper bound is itself allowed: 59999940 loads and 59999941 fails. For the protocol version
    // the 256 in the message is the first value refused.
    std::string from, to;
    std::string failure;  // empty: loads
  } cases[] = {
      {"maintenance interval below its bound", "value=\"525600\"", "value=\"599\"",
       "Value has to be higher or same as lower bound 600, but is 599"},
      {"maintenance interval at its upper bound", "value=\"525600\"", "value=\"59999940\"", ""},
      {"maintenance interval above it", "value=\"525600\"", "value=\"59999941\"",
       "Value has to be lower than upper bound 59999940, but is 59999941"},
      {"relay mode not in the table", "operationMode=\"overtemperature_nc\"", "operationMode=\"warm\"",
       "Value \"warm\" not in dict of allowed values: {16: 'open', 17: 'closed', 32: 'overtemperature_nc', 33: "
       "'overtemperature_no', 48: 'undertemperature_nc', 49: 'undertemperature_no'}. Check if value is correct."},
      {"threshold out of range", R"(<Sensor1 active="true" threshold="35.0")", R"(<Sensor1 active="true" threshold="60.5")",
       "Value has to be lower than upper bound 60.0, but is 60.5"},
      {"threshold not a number", "switchingThreshold=\"45.0\"", "switchingThreshold=\"45,0\"",
       "could not convert string to float: '45,0'"},
      {"current above its bound", "currentMax=\"1800\"", "currentMax=\"2001\"",
       "Value has to be lower than upper bound 2000, but is 2001"},
      {"date in another form", "date=\"05 April, 2019\"", "date=\"2019-04-05\"",
       "time data '2019-04-05' does not match format '%d %B, %Y'"},
      {"month name in any letter case", "date=\"05 April, 2019\"", "date=\"5 APRIL, 2019\"", ""},
      {"message in lower case", "message=\"AIR BLOWER HALL 3               \"", "message=\"hall\"",
       "String contains forbidden character(s): h a l l"},
      {"protocol version above a byte", "protocolVersion=\"16\"", "protocolVersion=\"256\"",
       "value has to be in range 0 to 256, but is 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = blower(write("case.xml", replace_once(kSimulatedAirBlowerFile, c.from, c.to)));
    if (c.failure.empty()) {
      EXPECT_NO_THROW(device->load_config());
    } else {
      expect_failure<ValueError>([&] { device->load_config(); }, c.failure);
    }
  }
}

TEST_F(AirBlowerFiles, FileOfAnotherLayoutIsRefusedByTheSchemaAfterTheIdWarning) {
  // This root has no id attribute, which the warning prints as None. The warning comes first and
  // does not stop the loading; the schema does, with a SchemaError.
  auto device = blower(write("buzzer.xml",
                             "<?xml version=\"1.0\" ?>\n<PiezoBuzzer version=\"1.0\"><GlobalData/></PiezoBuzzer>\n"));
  testing::internal::CaptureStderr();
  EXPECT_THROW(device->load_config(), SchemaError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: Device-ID from XML \"None\" differs from Type of selected device: \"ZEPA-AB-I\". XML-file is "
            "intended for different device, even though it may work to write it.\n");
  // Another id alone is only a warning.
  auto other_id = blower(write("other_id.xml", replace_once(kSimulatedAirBlowerFile, "id=\"ZEPA-AB-I\"", "id=\"ZEPA-AB-II\"")));
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(other_id->load_config());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("\"ZEPA-AB-II\""), std::string::npos);
}

// ---- Converted projects ----------------------------------------------------------------------------

class AirBlowerProjects : public TempDirTest {
 protected:
  // Another device stands first in the project, so a reader that took the first one instead of
  // looking for its own would fail. The extension in name, pw4 or pw5, tells write_project the
  // format.
  std::filesystem::path project(const pwgen::PwDevice& device, const char* name) {
    pwgen::PwProject p;
    p.devices = {pwgen::sample_device("SIGO_AA"), device};
    auto path = dir / name;
    pwgen::write_project(p, path);
    return path;
  }
  // Google Test builds a new fixture for each test, so a test may change sample freely; within one
  // test the changes add up.
  pwgen::PwDevice sample = pwgen::sample_device("ZEPA-AB-I");
};

TEST_F(AirBlowerProjects, BothFormatsGiveTheParametersOfTheProject) {
  for (const char* name : {"p.pw4", "p.pw5"}) {
    SCOPED_TRACE(name);
    auto device = blower(project(sample, name));
    device->load_config();
    // One expected text for both formats, so they must agree byte for byte. Unlike
    // kSimMainParameters the main telegram ends in 00 00 02 58, which is 600, the lowest
    // maintenance interval allowed and the telegram's default.
    EXPECT_EQ(parameter_bytes(*device),
              "42 34 00 00 C0 20 00 00 20 41 A0 00 00 BF 80 00 00 31 0B 01 2C 00 00 02 58 | 07 08 00 FA | "
              "00 42 0C 00 00 C0 A0 00 00 01 | 01 42 20 00 00 C0 A0 00 00 01 | 02 42 0C 00 00 C0 A0 00 00 00");
    EXPECT_EQ(device->message().message.text(), "AIR BLOWER HALL 3               ");
    EXPECT_EQ(device->firmware().version_date.date(), (Date{2019, 4, 18}));
  }
}

TEST_F(AirBlowerProjects, TriggerPairsFollowTheNamesNotTheIdentifiers) {
  // OVERLOAD stands with the supply-voltage trigger's name, OVUNVOLT with the fan output's.
  pwgen::set_value(sample, "CH_OUT", "ABI_TRIG@Para", "OVERLOAD", "1");
  pwgen::set_value(sample, "CH_OUT", "ABI_TRIG@Para", "OVUNVOLT", "0");
  pwgen::set_value(sample, "CH_OUT", "ABI_TRIG@Para", "SENSFAIL", "true");  // exactly "1" is true
  auto device = blower(project(sample, "p.pw5"));
  device->load_config();
  auto& main = device->main_parameters();
  // OVERLOAD was 1 and sets the voltage flag, OVUNVOLT was 0 and clears the overload flag.
  // SENSFAIL held the word true, which does not count as set.
  EXPECT_EQ(main.get("alarm_trigger_under_over_voltage"), Value(true));
  EXPECT_EQ(main.get("alarm_trigger_output_overload"), Value(false));
  EXPECT_EQ(main.get("alarm_trigger_sensor_error"), Value(false));
}

TEST_F(AirBlowerProjects, ProjectDatesBefore1900BecomeTheFirstFirmwaresDate) {
  struct Case {
    // The first two years lie before 1900 and fall back to 18 April 2019. 24.08.2021 is read day
    // first, as 24 cannot be a month, while 04/05/2021 becomes 5 April.
    const char* project_date;
    Date date;
  } cases[] = {
      {"01.01.1800", {2019, 4, 18}},
      {"18.04.0000", {2019, 4, 18}},
      {"04/05/2021", {2021, 4, 5}},  // ambiguous: month first
      {"24.08.2021", {2021, 8, 24}},
      {"2021-08-24", {2021, 8, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project_date);
    pwgen::set_value(sample, "CH_DEVICE", "DEV_IDENT", "DEV_DATE", c.project_date);
    auto device = blower(project(sample, "p.pw4"));
    device->load_config();
    EXPECT_EQ(device->firmware().version_date.date(), c.date);
  }
  // The loop left the table's last date in sample, so an early one is set again. The saved file
  // must then carry the substitute date and not the year 1800.
  pwgen::set_value(sample, "CH_DEVICE", "DEV_IDENT", "DEV_DATE", "01.01.1800");
  auto device = blower(project(sample, "p.pw4"));
  device->load_config();
  auto path = dir / "converted.xml";
  device->save_xml(path);
  EXPECT_NE(read_file(path).find("date=\"18 April, 2019\""), std::string::npos);
}

TEST_F(AirBlowerProjects, MissingOrWrongParametersAreValueErrorsAndBrokenProjects305) {
  // Each changed project starts from its own copy of sample, so every failure has one cause.
  auto without_hysteresis = sample;
  pwgen::remove_parameter(without_hysteresis, "CH_TEMP", "ABI_SENS3@Para", "HYST");
  auto device = blower(project(without_hysteresis, "missing.pw5"));
  expect_failure<ValueError>([&] { device->load_config(); },
                             "Couldn't find the value for Hysteresis in pactware-xml-structure file.");

  auto out_of_range = sample;
  pwgen::set_value(out_of_range, "CH_OUT", "ABI_FANOUT@Para", "MIN_CURRENT", "50");
  device = blower(project(out_of_range, "range.pw4"));
  expect_failure<ValueError>([&] { device->load_config(); },
                             "Value has to be higher or same as lower bound 100, but is 50");

  auto lower_case = sample;
  pwgen::set_value(lower_case, "CH_DEVICE", "DEV_IDENT", "DEV_MESSAGE", "hall 3");
  device = blower(project(lower_case, "message.pw4"));
  expect_failure<ValueError>([&] { device->load_config(); }, "String contains forbidden character(s): h a l l");

  pwgen::PwProject other;
  // A readable project without this device is a FileError, like a broken one, whereas a bad or
  // missing value in the device's own data is a ValueError.
  other.devices = {pwgen::sample_device("SIGO_AA")};
  pwgen::write_pw5(other, dir / "other.pw5");
  device = blower(dir / "other.pw5");
  expect_failure<FileError>([&] { device->load_config(); },
                            "ERROR 305: Reading of pw4/pw5-file failed. Reason: No data found in .pw-file for the device "
                            "ZEPA-AB-I. Please select a pw5-file containing data for your device.");
  device = blower(write("broken.pw4", "<Project><ProjectNodes>"));
  // Only the start of this message is fixed, so it is caught and compared by hand; rfind from
  // position 0 matches nowhere but at the start. Without ADD_FAILURE a load that succeeds would
  // pass unnoticed.
  try {
    device->load_config();
    ADD_FAILURE() << "a broken project loaded";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("ERROR 305: Reading of pw4/pw5-file failed. Reason: ", 0), 0u) << e.what();
  }
}

// ---- Against the simulated blower ------------------------------------------------------------------

TEST(AirBlowerDevice, ResetsClearTheCountersTheNextMeasurementReads) {
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  AirBlower device(sim.port());
  // Measures anew on each call, so the pair, operation time first, shows what the device holds
  // after a reset and not an earlier reading. at() throws if a name is missing from the values.
  auto counters = [&] {
    auto values = device.get_measured_data().values;
    return std::make_pair(values.at("Blower Operation Time"), values.at("Blower Maintenance Time"));
  };
  EXPECT_EQ(counters(), std::make_pair(Value(std::int64_t{4711}), Value(std::int64_t{4711})));
  device.reset("AirBlowerTelegramWriteResetBlowerOpTime");
  EXPECT_EQ(counters(), std::make_pair(Value(std::int64_t{0}), Value(std::int64_t{4711})));
  device.reset("AirBlowerTelegramWriteResetBlowerMainInterval");
  EXPECT_EQ(counters(), std::make_pair(Value(std::int64_t{0}), Value(std::int64_t{0})));
  std::vector<std::string> sent;
  // The measurements are in the list too, so it is filtered by the two reset commands, 142 (8E)
  // and 143 (8F). The last byte of a frame is the XOR of all bytes behind the FF preamble: 82, CA,
  // A0, 8E and 01 give 67, and with 8F instead of 8E they give 66.
  for (const auto& r : sim.requests())
    if (r.command == 142 || r.command == 143) sent.push_back(hex(r.raw));
  EXPECT_EQ(sent, (std::vector<std::string>{"FF FF FF FF FF 82 CA A0 00 00 00 8E 01 00 67",
                                            "FF FF FF FF FF 82 CA A0 00 00 00 8F 01 00 66"}));
  // Emptied so that the last check sees the unknown name alone: it is refused before anything goes
  // out on the line.
  sim.clear_requests();
  expect_failure<ArgumentError>([&] { device.reset("AirBlowerTelegramWriteResetEverything"); },
                                "ERROR 101: Unknown reset telegram: AirBlowerTelegramWriteResetEverything");
  EXPECT_TRUE(sim.requests().empty());
}

TEST(AirBlowerDevice, ReadsEachSensorByItsNumberAndWritesInMapOrder) {
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  AirBlower device(sim.port());
  device.download();
  // Command 130 is sent once per sensor, with the sensor number as its data, while the other
  // requests carry none.
  EXPECT_EQ(request_list(sim),
            (std::vector<std::string>{"131:", "145:", "130:00", "130:01", "130:02", "0:", "12:", "150:"}));
  EXPECT_EQ(hex(device.main_parameters().to_bytes()), kSimMainParameters);
  EXPECT_EQ(device.input_parameters(2).input_activation.as_int(), 0);

  sim.clear_requests();
  device.input_parameters(2).input_activation.set(Value(std::int64_t{1}));
  device.main_parameters().climate_threshold.set(Value(30.5));
  // upload sends all five parameter telegrams, changed or not. The 30.5 appears in the first as 41
  // F4 00 00, a big-endian float, and the activation as the last byte of the last.
  device.upload();
  EXPECT_EQ(request_list(sim),
            (std::vector<std::string>{"141:42 34 00 00 C0 20 00 00 20 41 F4 00 00 BF 80 00 00 31 13 01 2C 00 08 05 20",
                                      "144:07 08 00 FA", "140:00 42 0C 00 00 C0 A0 00 00 01",
                                      "140:01 42 20 00 00 C0 A0 00 00 01", "140:02 42 0C 00 00 C0 A0 00 00 01"}));
  // What command 140 wrote is what command 130 reads, so the simulator took the value over and did
  // not just acknowledge it.
  EXPECT_EQ(hex(sim.data(130, {2})), "02 42 0C 00 00 C0 A0 00 00 01");
}

TEST(AirBlowerDevice, WritesOnlyTheTelegramsWhoseDataDifferFromTheRead) {
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  AirBlower device(sim.port());
  device.download();
  // Taken right after the download, this is the state the device holds, and both calls of
  // upload_changed compare against it.
  auto held = device.write_data();

  sim.clear_requests();
  // Nothing differs yet, so no request goes out and both lists of the report stay empty: a
  // telegram skipped as unchanged does not count as not written.
  device.upload_changed(held);
  EXPECT_TRUE(request_list(sim).empty());
  EXPECT_TRUE(device.write_report().written.empty());
  EXPECT_TRUE(device.write_report().not_written.empty());

  // This changes one byte in the telegram of sensor 2, so of the three telegrams with command 140
  // one is sent. The report names its class and not the sensor.
  device.input_parameters(2).input_activation.set(Value(std::int64_t{1}));
  device.upload_changed(held);
  EXPECT_EQ(request_list(sim), (std::vector<std::string>{"140:02 42 0C 00 00 C0 A0 00 00 01"}));
  EXPECT_EQ(device.write_report().written, (std::vector<std::string>{"AirBlowerTelegramInputParameters"}));
  EXPECT_TRUE(device.write_report().not_written.empty());
}

TEST(AirBlowerDevice, AWriteThatFailsHalfWayRecordsWhichTelegramsWentIn) {
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  AirBlower device(sim.port());
  device.download();
  // The second input-parameter write (command 140) is refused: the device is write-protected.
  sim.set_fault(140, sim::Fault::first_status(7).after(1));
  // after(1) lets the first 140 through. The failure leaves upload as an exception, yet the report
  // can still be read afterwards and tells what the device has already taken.
  EXPECT_THROW(device.upload(), CommandError);
  const auto& report = device.write_report();
  EXPECT_EQ(report.written, (std::vector<std::string>{"AirBlowerTelegramMainParameters",
                                                      "AirBlowerTelegramblowerOutputCurrent",
                                                      "AirBlowerTelegramInputParameters"}));
  // The refused telegram counts as not written, and so does the one behind it: three written and
  // two not make up the five of a full upload.
  EXPECT_EQ(report.not_written,
            (std::vector<std::string>{"AirBlowerTelegramInputParameters", "AirBlowerTelegramInputParameters"}));
}
