/*
 * Runs the velmora program with -i ZR against simulated relays and checks its exit status, its
 * output, its files and the requests the simulator received. Most tests first let the program read
 * a relay, which gives them a valid file, then edit that text and write or convert it. An edit of
 * a summed value also needs adjust_checksum if the run is to get past the checksum. Tests that
 * count requests after a read from the same simulator clear them first. Error codes above 255 are
 * compared modulo 256, as the system cuts them.
 */
#include <gtest/gtest.h>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "process.hpp"
#include "sim_requests.hpp"
#include "test_files.hpp"
#include "sim/simulator.hpp"

using velmora::sim::Fault;
using velmora::sim::Simulator;
namespace fs = std::filesystem;

namespace {

// The high half of sw_rev is the major version: 0x20 reads as 2.0 and 0x40 as 4.0. Variant 0 is
// the relay output and 1 the semiconductor output.
velmora::sim::DeviceConfig relay(std::uint8_t sw_rev, std::uint8_t variant = 0) {
  auto config = velmora::sim::config_for("ZR");
  config.sw_rev = sw_rev;
  // From 0x40 on the device also reports a detailed version, 4.2.1, which is newer than the 4.0 of
  // the file layout.
  if (sw_rev >= 0x40) config.version = velmora::sim::FirmwareVersion{4, 2, 1};
  config.hw_variant = variant;
  return config;
}

// Adds `delta` to the file checksum of a relay file, as an edit of a summed value would.
std::string adjust_checksum(std::string text, long long delta) {
  // The opening tag is 18 characters long, so start is the first digit and end the closing tag.
  // The element must be present in the text.
  auto start = text.find("<ChecksumKonfData>") + 18;
  auto end = text.find('<', start);
  // A negative delta lowers the sum. Replacing a 50 by a 1, for example, takes a delta of -49.
  auto checksum = std::stoll(text.substr(start, end - start)) + delta;
  return text.replace(start, end - start, std::to_string(checksum));
}

}  // namespace

using TimeRelayCommandLine = TempDirTest;

TEST_F(TimeRelayCommandLine, ReadsBothFirmwareGenerationsIntoTheirLayouts) {
  // T4 exists only in the 4.0 layout, so its flag decides both what the file must contain and
  // whether the extra request 150 is expected.
  struct Case {
    std::uint8_t sw_rev;
    const char* version;
    bool t4;
  } cases[] = {{0x20, "2.0", false}, {0x40, "4.0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Each generation gets its own simulator, so the request counts start at zero in each round.
    Simulator sim(relay(c.sw_rev));
    auto file = dir / "relay.xml";
    auto r = run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", file.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Successfully read configuration from ZR and saved in " + file.string() + "!\n");
    auto text = read_file(file);
    EXPECT_NE(text.find(std::string("<TimeRelay version=\"") + c.version + "\">"), std::string::npos) << text;
    // Comparing the two truth values checks both directions: T4 must appear for 4.0 and must be
    // missing for 2.0.
    EXPECT_EQ(text.find("<T4 ") != std::string::npos, c.t4);
    EXPECT_EQ(count_command(sim, 150), c.t4 ? 1u : 0u);
    EXPECT_EQ(count_command(sim, 145), 1u);
  }
}

TEST_F(TimeRelayCommandLine, WritesAFileReadBackAndWarnsThatFirmware42IsNewer) {
  Simulator sim(relay(0x40));
  auto file = dir / "relay.xml";
  ASSERT_EQ(run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", file.string()}).status, 0);
  // The read has sent requests of its own, so they are dropped before the write is counted.
  sim.clear_requests();
  auto r = run_velmora({"-m", "w", "-i", "ZR", "-c", sim.port(), "-p", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Successfully wrote config-file " + file.string() + " to ZR!\n");
  // The file says 4.0 and the device 4.2.1, which is only worth a warning: the status stays 0 and
  // the parameters are still sent once.
  EXPECT_EQ(r.err,
            "WARNING: version of connected device ist higher than version to write. Check if the correct device is "
            "connected or change your parameters.\n");
  EXPECT_EQ(count_command(sim, 144), 1u);
}

TEST_F(TimeRelayCommandLine, WrittenValuesReachTheDeviceWithTheirCrc) {
  Simulator sim(relay(0x20));
  auto file = dir / "relay.xml";
  ASSERT_EQ(run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", file.string()}).status, 0);
  // A 2.0 file written to a 2.0 relay is taken as it is, without warnings.
  auto r = run_velmora({"-m", "w", "-i", "ZR", "-c", sim.port(), "-p", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The three groups 00 00 00 32 are big-endian times of 50, the first of them T1 at offset 8. The
  // threshold 15 is the 0F at offset 3, and the last byte is the CRC.
  EXPECT_EQ(velmora::hex(sim.data(145)),
            "00 00 00 0F 05 00 05 00 00 00 00 32 00 00 00 32 00 00 00 32 02 00 00 66");
}

TEST_F(TimeRelayCommandLine, ConvertsAnOlderFileWithoutAPortIntoVersion40) {
  Simulator sim(relay(0x20));
  // The second dot matters: only the last extension may be cut, so that conf.old.xml becomes
  // conf.old_new.xml and not conf_new.xml.
  auto file = dir / "conf.old.xml";
  ASSERT_EQ(run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", file.string()}).status, 0);
  auto r = run_velmora({"-m", "c", "-i", "ZR", "-p", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto stem = (dir / "conf.old").string();
  EXPECT_NE(r.out.find("Successfull! Your converted file can be found in: " + stem + "_new.xml\n"), std::string::npos);
  EXPECT_EQ(r.err,
            "WARNING: Device version is higher than XML-version. Check if the correct device is connected or change "
            "file.\n");
  auto text = read_file(stem + "_new.xml");
  EXPECT_NE(text.find("<TimeRelay version=\"4.0\">"), std::string::npos);
  // The 2.0 file has no T4, so the conversion has to add one, with the value 50 in unit 0.
  EXPECT_NE(text.find("<T4 val=\"50\" unit=\"0\" note=\"\"/>"), std::string::npos);
}

TEST_F(TimeRelayCommandLine, FilesThatFailSendNothingToTheDevice) {
  Simulator sim(relay(0x40));
  auto file = dir / "relay.xml";
  ASSERT_EQ(run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", file.string()}).status, 0);
  // Each case starts from this text, so the damage of one case does not carry over into the next.
  auto good = read_file(file);
  // The checksum case puts a 1 in front of the digits, which turns 123 into 1123, for example. The
  // value case raises the threshold without adjusting the sum and still expects 401, so the bound
  // is reported before the checksum.
  struct Case {
    const char* what;
    std::string text;
    int status;
    std::string err_prefix;
  } cases[] = {
      {"schema", replace_once(good, "<DiagnosticDelay startup=\"2\"/>", "<DiagnosticDelay/>"), 306,
       "ERROR 306: Reading of xml-file failed. It does not match with template file. Reason: "},
      {"checksum", replace_once(good, "<ChecksumKonfData>", "<ChecksumKonfData>1"), 204,
       "ERROR 204: CRC check failed. Data corrupted. Calculated checksum: "},
      {"value", replace_once(good, "threshold=\"15\"", "threshold=\"200\""), 401,
       "ERROR 401: A value-check has failed. Reason: Value has to be lower than upper bound 120, but is 200\n"},
      {"not xml", "this is no xml", 306, "ERROR 306: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file) << c.text;
    sim.clear_requests();
    auto r = run_velmora({"-m", "w", "-i", "ZR", "-c", sim.port(), "-p", file.string()});
    EXPECT_EQ(r.status, c.status % 256);
    // Searching backwards from position 0 can match only at the beginning, so this compares a
    // prefix. The parts that vary, such as the calculated sum, stay out of it.
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
    EXPECT_EQ(count_command(sim, 144), 0u);
  }
}

TEST_F(TimeRelayCommandLine, DeviceFailuresMapToTheirErrors) {
  auto file = (dir / "relay.xml").string();
  {
    // The simulators live in separate blocks, so each device is gone before the next case starts.
    // Only the file path is shared.
    Simulator sim(relay(0x40));
    sim.set_fault(145, Fault::wrong_telegram_crc());
    auto r = run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", file});
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.err.rfind("ERROR 204: CRC check failed. Data corrupted. Calculated checksum: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("checksum from ZR-telegram"), std::string::npos);
  }
  {
    // relay() gives this device the detailed version 4.2.1 as well, yet the message must say 5.0,
    // so the refusal rests on sw_rev.
    Simulator sim(relay(0x50));
    auto r = run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", file});
    EXPECT_EQ(r.status, 403 % 256);
    EXPECT_EQ(r.err,
              "ERROR 403: Version incompatible. TimeRelay version determined as 5.0 which is not supported yet. Switch "
              "to a supported firmware <= 4.x .\n");
  }
  {
    // A relay file written to a semiconductor relay.
    Simulator source(relay(0x40, 0));
    ASSERT_EQ(run_velmora({"-m", "r", "-i", "ZR", "-c", source.port(), "-p", file}).status, 0);
    // The firmware is the same as that of the source relay, so the variant is the only difference
    // that can cause the error. 304 arrives as 48.
    Simulator sim(relay(0x40, 1));
    auto r = run_velmora({"-m", "w", "-i", "ZR", "-c", sim.port(), "-p", file});
    EXPECT_EQ(r.status, 304 % 256);
    EXPECT_EQ(r.err,
              "ERROR 304: Variants of connected device and device-obj are incompatible. Timerelay is \"Semiconductor "
              "(15/+18: NO, 25/+28: NO)\" and HW-Variant in obj (outputType) is \"Relay\".\n");
    EXPECT_EQ(count_command(sim, 144), 0u);
  }
  {
    // A 4.0 file with the watchdog mode written to a 2.0 relay.
    Simulator source(relay(0x40));
    ASSERT_EQ(run_velmora({"-m", "r", "-i", "ZR", "-c", source.port(), "-p", file}).status, 0);
    // mode 0 -> 12 adds 12 to the file checksum.
    auto text = replace_once(adjust_checksum(read_file(file), 12), "mode=\"0\"", "mode=\"12\"");
    // With the sum adjusted by 12 the file is consistent in itself, so the run gets as far as
    // comparing the mode with the connected device instead of ending with 204.
    std::ofstream(file) << text;
    Simulator sim(relay(0x20));
    auto r = run_velmora({"-m", "w", "-i", "ZR", "-c", sim.port(), "-p", file});
    EXPECT_EQ(r.status, 306 % 256);
    EXPECT_EQ(r.err,
              "ERROR 306: Reading of xml-file failed. Reason: A value-check has failed. ZR mode Watchdog not supported "
              "by target-device.\n");
  }
}

TEST_F(TimeRelayCommandLine, MeasuresUntilInterruptedAndShowsHallSensorsOnlyForSemiconductors) {
  // The line counts are used only to tell the variants apart: 5 means that the hall sensor lines
  // must appear, 3 that they must not.
  struct Case {
    std::uint8_t variant;
    std::size_t lines;
  } cases[] = {{0, 3}, {1, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    Simulator sim(relay(0x40, c.variant));
    bool interrupted = false;
    auto r = run_process(velmora_program("velmora"), {"-m", "m", "-i", "ZR", "-c", sim.port()}, [&](const std::string& out, int pid) {
      // The row of underscores shows that measuring has begun, and the flag keeps later callbacks
      // from sending a second SIGINT.
      if (!interrupted && out.find(std::string(55, '_')) != std::string::npos) {
        kill(pid, SIGINT);
        interrupted = true;
      }
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Start reading measures from ZR\n", 0), 0u);
    EXPECT_NE(r.out.find("Diagnostic Input: "), std::string::npos);
    EXPECT_EQ(r.out.find("Hallsensor Input1 (100*V): ") != std::string::npos, c.lines == 5);
    // The stop message has to be the very end of the output, so nothing may be printed after the
    // interrupt has been handled.
    EXPECT_TRUE(r.out.ends_with("\nStopped reading measures from ZR\n")) << r.out;
  }
}

TEST_F(TimeRelayCommandLine, TimeUnitsAreTakenAsWrittenAndRangeMessagesShowTheTrueMilliseconds) {
  // The two huge units would look valid if they were cut to 32 bits: 4294967300 = 2^32 + 4 would
  // become 4, which means hours, and -4294967295 would become 1. They must be reported in full
  // instead, and the time sent is then 0.
  struct Case {
    const char* what;
    const char* val;
    const char* unit;
    // The sum counts the value and the unit, so unit 7 with value 1 gives 1 + 7 - 50 = -42. The
    // cases that expect 401 leave it at 0, because their number is refused before the checksum
    // matters.
    long long checksum_delta;  // val + unit against the read file's 50 + 0
    int status;
    std::string err;
    // One hour is 3600000 ms = 0x0036EE80, sent with the high byte first. A null pointer marks the
    // cases in which nothing may reach the device.
    const char* t_1;  // milliseconds that reach the device
  } cases[] = {
      {"unit beyond 32 bits is no unit", "1", "4294967300", 1 + 4294967300LL - 50, 0,
       "WARNING: TimeValue has unit 4294967300 out of normal range (-1 - 5)\n", "00 00 00 00"},
      {"negative unit beyond 32 bits", "1", "-4294967295", 1 - 4294967295LL - 50, 0,
       "WARNING: TimeValue has unit -4294967295 out of normal range (-1 - 5)\n", "00 00 00 00"},
      {"unit 7", "1", "7", 1 + 7 - 50, 0, "WARNING: TimeValue has unit 7 out of normal range (-1 - 5)\n",
       "00 00 00 00"},
      {"one hour", "1", "4", 1 + 4 - 50, 0, "", "00 36 EE 80"},
      {"hours beyond 64-bit milliseconds", "5000000000000", "4", 0, 401,
       "ERROR 401: A value-check has failed. Reason: value has to be in range 0 to 4294967296, but is "
       "18000000000000000000\n",
       nullptr},
      {"negative hours", "-2562047788015216", "4", 0, 401,
       "ERROR 401: A value-check has failed. Reason: value has to be in range 0 to 4294967296, but is "
       "-9223372036854777600000\n",
       nullptr},
      {"seconds beyond 64 bits", "9223372036854775807", "3", 0, 401,
       "ERROR 401: A value-check has failed. Reason: value has to be in range 0 to 4294967296, but is "
       "9223372036854775807000\n",
       nullptr},
      {"value beyond 64 bits", "99999999999999999999", "0", 0, 401,
       "ERROR 401: A value-check has failed. Reason: Number 99999999999999999999 is out of range "
       "-9223372036854775808 to 9223372036854775807.\n",
       nullptr},
  };
  Simulator sim(relay(0x20));
  auto file = dir / "relay.xml";
  ASSERT_EQ(run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", file.string()}).status, 0);
  const auto good = read_file(file);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The accepted cases change the device, so the state to compare with is taken anew in each
    // round and not once before the loop.
    const auto before = velmora::hex(sim.data(145));
    // The sum and the T1 element are edited in the same text. Without the sum, the accepted cases
    // would end with 204 instead of reaching the device.
    std::ofstream(file) << replace_once(adjust_checksum(good, c.checksum_delta), R"(<T1 val="50" unit="0")",
                                        std::string("<T1 val=\"") + c.val + "\" unit=\"" + c.unit + "\"");
    sim.clear_requests();
    auto r = run_velmora({"-m", "w", "-i", "ZR", "-c", sim.port(), "-p", file.string()});
    EXPECT_EQ(r.status, c.status % 256) << r.err;
    EXPECT_EQ(r.err, c.err);
    if (c.t_1) {
      // t_1 sits at offsets 8 to 11 of the parameter telegram.
      EXPECT_EQ(velmora::hex(sim.data(145)).substr(std::size_t{8} * 3, 11), c.t_1);
    } else {
      // The count shows that no write was sent, and the next comparison that the stored parameters
      // are still those from before the run.
      EXPECT_EQ(count_command(sim, 144), 0u);
      EXPECT_EQ(velmora::hex(sim.data(145)), before);
    }
  }
}

TEST_F(TimeRelayCommandLine, AWrongWriteEchoShowsBothByteStringsInTheirLiteralForm) {
  Simulator sim(relay(0x20));
  auto file = dir / "relay.xml";
  ASSERT_EQ(run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", file.string()}).status, 0);
  // A single quote and no double quote: the echo is written between double quotes.
  sim.set_fault(144, Fault::replace_data(velmora::Bytes{0x27}));
  auto r = run_velmora({"-m", "w", "-i", "ZR", "-c", sim.port(), "-p", file.string()});
  EXPECT_EQ(r.status, 401 % 256);
  // Both strings follow the rules of Python bytes literals: printable bytes stand as characters,
  // the others as \x escapes. That is why 0x32 shows as 2 and the final CRC 0x66 as f. The echo
  // 0x27 is itself a single quote and therefore stands between double quotes.
  EXPECT_EQ(r.err,
            "ERROR 401: A value-check has failed. Reason: data_in_reply b\"'\" of telegram TimeRelayTelegram20 is "
            "different than data_to_write "
            "b'\\x00\\x00\\x00\\x0f\\x05\\x00\\x05\\x00\\x00\\x00\\x002\\x00\\x00\\x002\\x00\\x00\\x002\\x02\\x00\\x00f'.Check "
            "if device works correctly.\n");
}
