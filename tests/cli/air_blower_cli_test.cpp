// The air blower end to end: the velmora program against the simulated blower, with its own
// files and with PACTware projects.
#include <gtest/gtest.h>
#include <csignal>

#include <fstream>

#include "device_files.hpp"
#include "process.hpp"
#include "sim_requests.hpp"
#include "sim/simulator.hpp"
#include "test_files.hpp"
#include "tools/pwgen/pw_project.hpp"

using velmora::sim::Simulator;
namespace pwgen = velmora::pwgen;

namespace {

// The file converted from the sample project, whose device date 01.01.1800 was never set.
const char* kConvertedProject =
    "<?xml version=\"1.0\" ?>\n"
    "<Device id=\"ZEPA-AB-I\" fileVersion=\"1.0\">\n"
    "    <DeviceIdentification date=\"18 April, 2019\" message=\"AIR BLOWER HALL 3               \" "
    "protocolVersion=\"0\"/>\n"
    "    <GeneralSettings>\n"
    "        <AveragingTime value=\"300\"/>\n"
    "        <BlowerMaintenanceInterval value=\"600\"/>\n"
    "    </GeneralSettings>\n"
    "    <OutputSettings>\n"
    "        <AlarmRelay operationMode=\"overtemperature_nc\" switchingThreshold=\"45.0\" hysteresis=\"-2.5\"/>\n"
    "        <ClimateRelay operationMode=\"undertemperature_no\" switchingThreshold=\"20.0\" hysteresis=\"-1.0\"/>\n"
    "        <AlarmTrigger underOverTemperature=\"true\" sensorError=\"true\" underOverVoltage=\"false\" "
    "outputOpenCircuit=\"true\" outputOverload=\"false\"/>\n"
    "        <Blower currentMax=\"1800\" currentMin=\"250\"/>\n"
    "    </OutputSettings>\n"
    "    <TemperatureSettings>\n"
    "        <Sensor1 active=\"true\" threshold=\"35.0\" hysteresis=\"-5.0\"/>\n"
    "        <Sensor2 active=\"true\" threshold=\"40.0\" hysteresis=\"-5.0\"/>\n"
    "        <Sensor3 active=\"false\" threshold=\"35.0\" hysteresis=\"-5.0\"/>\n"
    "    </TemperatureSettings>\n"
    "</Device>\n";

// The order is part of the check, since this list is compared with the requests as they arrived: a
// write that is dropped, repeated or out of turn fails the test. The three 140s at the end go with
// the three sensors, which a read asks for as command 130 with 00, 01 and 02.
const std::vector<std::string> kWrites = {"141", "144", "140", "140", "140"};

}  // namespace

// The tests pair a Simulator with a run of velmora on its port and then look at both ends: what
// the program printed or saved, and what the simulated blower received and now holds.
class AirBlowerCommandLine : public TempDirTest {
 protected:
  // A project with a device of another maker and a SIGO in front of the blower.
  std::filesystem::path project(const char* name, const pwgen::PwDevice& blower) {
    // The SIGO stands before the blower, so a reader that simply took the first device would
    // convert the wrong one. The extension in `name` is the only thing that differs between the
    // pw4 and the pw5 project of a test.
    pwgen::write_project(pwgen::project_with_fillers({pwgen::sample_device("SIGO_AA"), blower}, 1), dir / name);
    return dir / name;
  }
  pwgen::PwDevice sample() {
    auto device = pwgen::sample_device("ZEPA-AB-I");
    // kConvertedProject expects 18 April, 2019, so this date must not come through as the
    // identification date.
    pwgen::set_value(device, "CH_DEVICE", "DEV_IDENT", "DEV_DATE", "01.01.1800");
    return device;
  }
  std::vector<std::string> written_commands(const Simulator& sim) {
    std::vector<std::string> out;
    // Reads and the device check's command 0 fall outside 140 to 144 and are left out. An empty
    // result therefore means that none of these writes arrived, not that the line stayed silent.
    for (const auto& r : sim.requests())
      if (r.command >= 140 && r.command <= 144) out.push_back(std::to_string(r.command));
    return out;
  }
};

TEST_F(AirBlowerCommandLine, ReadsEveryTelegramInMapOrderIntoTheFile) {
  Simulator sim(velmora::sim::config_for("ZEPA_AB_I"));
  auto file = dir / "blower.xml";
  auto r = run_velmora({"-m", "r", "-i", "ZEPA_AB_I", "-c", sim.port(), "-p", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Successfully read configuration from ZEPA_AB_I and saved in " + file.string() + "!\n");
  EXPECT_EQ(read_file(file), kSimulatedAirBlowerFile);
  // The device check's command 0, then the telegram map; each sensor by its number.
  EXPECT_EQ(request_list(sim),
            (std::vector<std::string>{"0:", "131:", "145:", "130:00", "130:01", "130:02", "0:", "12:", "150:"}));
}

TEST_F(AirBlowerCommandLine, WritesAChangedFileAndConvertsItUnchanged) {
  Simulator sim(velmora::sim::config_for("ZEPA_AB_I"));
  auto file = dir / "blower.xml";
  // The long number is 35.1 as a 32-bit float, printed with double precision, and the search text
  // has to match it digit for digit. The new value 30.5 is exact in binary, which gives the plain
  // bytes 41 F4 00 00 below.
  auto text = replace_once(kSimulatedAirBlowerFile, "switchingThreshold=\"35.099998474121094\"",
                           "switchingThreshold=\"30.5\"");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before velmora opens it. The capital TRUE also checks that the letter case of a flag doesn't
  // matter.
  std::ofstream(file) << replace_once(text, "<Sensor3 active=\"false\"", "<Sensor3 active=\"TRUE\"");
  auto r = run_velmora({"-m", "w", "-i", "ZEPA_AB_I", "-c", sim.port(), "-p", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Successfully wrote config-file " + file.string() + " to ZEPA_AB_I!\n");
  EXPECT_EQ(written_commands(sim), kWrites);
  // Big-endian floats, each pair followed by the unit code 20 (degrees Celsius): 42 34 00 00 is
  // 45.0 with C0 20 00 00 for -2.5, then the changed 41 F4 00 00 for 30.5 with BF 80 00 00 for
  // -1.0. Near the end 01 2C is the averaging time 300, and 00 08 05 20 is the maintenance
  // interval 525600.
  EXPECT_EQ(velmora::hex(sim.data(131)), "42 34 00 00 C0 20 00 00 20 41 F4 00 00 BF 80 00 00 31 13 01 2C 00 08 05 20");
  // Sensors count from zero on the wire, so Sensor3 is number 02. Its threshold 42 0C 00 00 is
  // 35.0, its hysteresis C0 A0 00 00 is -5.0, and the last byte 01 is the flag that was switched
  // on.
  EXPECT_EQ(velmora::hex(sim.data(130, {2})), "02 42 0C 00 00 C0 A0 00 00 01");

  // Conversion needs no port, hence no -c. The result goes beside the input with _new added to the
  // name, and a file already in the current format has to come out byte for byte the same.
  std::ofstream(file) << kSimulatedAirBlowerFile;
  r = run_velmora({"-m", "c", "-i", "ZEPA_AB_I", "-p", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "blower_new.xml"), kSimulatedAirBlowerFile);
}

TEST_F(AirBlowerCommandLine, ConvertsAndWritesProjectsOfBothFormats) {
  for (const char* name : {"plant.pw4", "plant.pw5"}) {
    SCOPED_TRACE(name);
    auto path = project(name, sample());
    auto r = run_velmora({"-m", "c", "-i", "ZEPA_AB_I", "-p", path.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "plant_new.xml"), kConvertedProject);

    // A new simulator for each format starts from its default data, so the values written from the
    // first project can't make the second one pass.
    Simulator sim(velmora::sim::config_for("ZEPA_AB_I"));
    r = run_velmora({"-m", "w", "-i", "ZEPA_AB_I", "-c", sim.port(), "-p", path.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(written_commands(sim), kWrites);
    // These bytes match kConvertedProject: 41 A0 00 00 is the climate threshold 20.0, 01 2C the
    // averaging time 300 and 00 00 02 58 the maintenance interval 600.
    EXPECT_EQ(velmora::hex(sim.data(131)),
              "42 34 00 00 C0 20 00 00 20 41 A0 00 00 BF 80 00 00 31 0B 01 2C 00 00 02 58");
  }
}

TEST_F(AirBlowerCommandLine, ProjectsAndFilesThatFailSendNothing) {
  auto without_hysteresis = sample();
  // Only sensor 2 loses its hysteresis. One missing value is enough to refuse the whole project,
  // including the telegrams whose values are complete.
  pwgen::remove_parameter(without_hysteresis, "CH_TEMP", "ABI_SENS2@Para", "HYST");
  pwgen::PwProject sigo_only;
  sigo_only.devices = {pwgen::sample_device("SIGO_AA")};
  pwgen::write_pw5(sigo_only, dir / "sigo.pw5");
  // `status` is the program's own error number. An `err` that ends in ": " is only the start of
  // the expected text; the others must match in full.
  struct Case {
    const char* what;
    std::filesystem::path path;
    int status;
    std::string err;
  } cases[] = {
      {"parameter missing", project("missing.pw5", without_hysteresis), 401,
       "ERROR 401: A value-check has failed. Reason: Couldn't find the value for Hysteresis in pactware-xml-structure "
       "file.\n"},
      {"project of another device", dir / "sigo.pw5", 305,
       "ERROR 305: Reading of pw4/pw5-file failed. Reason: No data found in .pw-file for the device ZEPA-AB-I. Please "
       "select a pw5-file containing data for your device.\n"},
      {"broken project", write("broken.pw4", "<Project><ProjectNodes>"), 305,
       "ERROR 305: Reading of pw4/pw5-file failed. Reason: "},
      {"buzzer file", write("buzzer.xml", kSimulatedPiezoBuzzerFile), 306,
       "WARNING: Device-ID from XML \"None\" differs from Type of selected device: \"ZEPA-AB-I\". XML-file is intended "
       "for different device, even though it may work to write it.\nERROR 306: Reading of xml-file failed. It does not "
       "match with template file. Reason: "},
  };
  Simulator sim(velmora::sim::config_for("ZEPA_AB_I"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one simulator, so the requests of the previous case have to go before the
    // next run.
    sim.clear_requests();
    auto r = run_velmora({"-m", "w", "-i", "ZEPA_AB_I", "-c", sim.port(), "-p", c.path.string()});
    // An exit status keeps only its low eight bits: 401 arrives as 145, 305 as 49 and 306 as 50.
    EXPECT_EQ(r.status, c.status % 256);
    if (c.err.ends_with(": ")) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(written_commands(sim).empty());
  }
}

TEST_F(AirBlowerCommandLine, MeasuresItsTwentyValuesInOrderUntilInterrupted) {
  Simulator sim(velmora::sim::config_for("ZEPA_AB_I"));
  bool interrupted = false;
  auto r = run_process(velmora_program("velmora"), {"-m", "m", "-i", "ZEPA_AB_I", "-c", sim.port()}, [&](const std::string& out, int pid) {
    // The line of 55 underscores closes a block of values, so the interrupt comes only once a full
    // block has been printed. The flag keeps later output from sending a second SIGINT.
    if (!interrupted && out.find(std::string(55, '_')) != std::string::npos) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  });
  // An interrupt is the normal way to end a measurement, so the program must catch it and exit
  // with 0 instead of dying from the signal.
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string block =
      "Current (mA): 4.0\n"
      "Unit Supply Voltage: 58 (V)\n"
      "Supply Voltage: 24.0\n"
      "Blower Operation Time: 4711\n"
      "Blower Maintenance Time: 4711\n"
      "Unit Temperature 1: 32 (\u00B0C)\n"
      "Temperature 1: 23.5\n"
      "Average Temperature 1: 23.0\n"
      "Unit Temperature 2: 32 (\u00B0C)\n"
      "Temperature 2: 24.25\n"
      "Average Temperature 2: 24.0\n"
      "Unit Temperature 3: 32 (\u00B0C)\n"
      "Temperature 3: 22.75\n"
      "Average Temperature 3: 22.5\n"
      "Alarm Under/Over-Temperature: False\n"
      "Alarm Sensor Malfunction: False\n"
      "Alarm Overload at Outlet: False\n"
      "Alarm Outlet open Electric Circuit: False\n"
      "Alarm Under/Over-Voltage: False\n"
      "Alarm Exceeding Maintenancedate Blower: True\n" +
      std::string(55, '_') + "\n";
  // How many blocks appear before the signal takes effect depends on timing, so only the start of
  // the output, up to the end of the first block, and the closing line are compared.
  EXPECT_EQ(r.out.rfind("Start reading measures from ZEPA_AB_I\n" + block, 0), 0u) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nStopped reading measures from ZEPA_AB_I\n")) << r.out;
}

// A flag is "true" or "false" in any letter case; a NaN threshold means nothing to the blower.
// Anything else is a value error before a byte is sent.
TEST_F(AirBlowerCommandLine, RefusesFlagsThatAreNeitherTrueNorFalseAndNanThresholds) {
  struct Case {
    const char *from, *to, *reason;
  } cases[] = {
      {R"(sensorError="true")", R"(sensorError="yes")", R"(Value "yes" has to be "true" or "false".)"},
      {R"(sensorError="true")", R"(sensorError="1")", R"(Value "1" has to be "true" or "false".)"},
      {R"(<Sensor2 active="true")", R"(<Sensor2 active="")", R"(Value "" has to be "true" or "false".)"},
      {"switchingThreshold=\"35.099998474121094\"", "switchingThreshold=\"NaN\"", "Value has to be a number, but is NaN"},
  };
  Simulator sim(velmora::sim::config_for("ZEPA_AB_I"));
  auto file = dir / "blower.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    // Every case starts again from the unchanged file, so exactly one value is wrong in each run
    // and the reason can only come from that value.
    std::ofstream(file) << replace_once(kSimulatedAirBlowerFile, c.from, c.to);
    sim.clear_requests();
    auto r = run_velmora({"-m", "w", "-i", "ZEPA_AB_I", "-c", sim.port(), "-p", file.string()});
    EXPECT_EQ(r.status, 401 % 256);
    EXPECT_EQ(r.err, std::string("ERROR 401: A value-check has failed. Reason: ") + c.reason + "\n");
    EXPECT_TRUE(written_commands(sim).empty());
  }
}
