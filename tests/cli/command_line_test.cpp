/*
 * Runs the velmora program as a child process and checks its exit status and what it prints, from
 * the first look at the arguments to the first exchange with a device. The earlier tests need no
 * device, because the run must end before a port is opened or when opening it fails. The later
 * ones give the program the port of a Simulator and change how that answers command 0, by its
 * configuration or by a fault. Error numbers above 255 reach the caller modulo 256.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "process.hpp"
#include "sim/simulator.hpp"

using velmora::sim::Fault;
using velmora::sim::Simulator;
namespace fs = std::filesystem;

// The help goes to standard output and the error to standard error. The exact comparison of the
// error pins the missing line end, which the other argument errors do have.
TEST(CommandLine, NoArgumentsPrintsHelpAndTheErrorWithoutLineEnd) {
  auto r = run_velmora({});
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.out.find("required arguments"), std::string::npos);
  EXPECT_NE(r.out.find("Example of command line (read):"), std::string::npos);
  EXPECT_NE(r.out.find("Example of command line (measure):\n    velmora -m m -i ZEPA_AB_I -c COM3"), std::string::npos);
  EXPECT_EQ(r.err, "ERROR 101: Wrong or missing argument parameter: No arguments and parameters given");
}

TEST(CommandLine, ArgumentChecksRunInOrderAndNeverTouchThePort) {
  // The third case below lacks both -c and -p and still gets this text, so the port is checked
  // before the path. An empty -c counts as missing.
  const std::string c_text =
      "ERROR 101: Wrong or missing argument parameter: -c. Please set a comport for the serial connection, e.g. "
      "\"COM3\".\n";
  // Only conversion gets this far without -c, since it works on files alone.
  const std::string p_text = "ERROR 101: Wrong or missing argument parameter: -p. Please set a path to a file.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"-m", "r", "-i", "ZR", "-p", "x.xml"}, 101, c_text},
      {{"-m", "w", "-i", "ZR", "-p", "x.xml", "-c", ""}, 101, c_text},
      {{"-m", "r", "-i", "ZR"}, 101, c_text},
      {{"-m", "m", "-i", "ZR"}, 101, c_text},
      {{"-m", "c", "-i", "ZR"}, 101, p_text},
  };
  for (const auto& c : cases) {
    auto r = run_velmora(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

// These command lines fail in the parser, before the program's own checks: an identifier in lower
// case, an unknown mode, no mode at all and an unknown option. They end with 2 and the usage text,
// not with 101.
TEST(CommandLine, ParserRefusalsEndWithStatusTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-m", "r", "-i", "zr", "-c", "x", "-p", "y"}, {"-m", "x", "-i", "ZR"}, {"-i", "ZR"}, {"--bogus"}}) {
    auto r = run_velmora(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("usage: velmora"), std::string::npos);
  }
}

TEST(CommandLine, VersionShowsTheVersionFileOrSaysItIsMissing) {
  auto r = run_velmora({"-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("velmora 0.", 0), 0u) << r.out;
  // The process id keeps test runs that go on at the same time out of each other's directory.
  auto dir = fs::temp_directory_path() / ("velmora-noversion-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Only the program is copied, so no version file lies beside it and the second text is printed.
  fs::copy_file(velmora_program("velmora"), dir / "velmora", fs::copy_options::overwrite_existing);
  auto bare = run_process((dir / "velmora").string(), {"-v"});
  fs::remove_all(dir);
  EXPECT_EQ(bare.out, "velmora VersionFile not found.\n");
}

TEST(CommandLine, MissingPortIsError201) {
  auto r = run_velmora({"-m", "r", "-i", "ZR", "-c", "/dev/velmora-missing", "-p", "x.xml"});
  EXPECT_EQ(r.status, 201);
  // Only the start is compared, as the rest of the reason depends on the system.
  EXPECT_EQ(r.err.rfind("ERROR 201: Wrong/No COM-port. Reason: could not open port", 0), 0u) << r.err;
}

TEST(ConnectedDeviceCheck, RefusesUnknownAndOtherDevices) {
  {
    velmora::sim::DeviceConfig unknown;
    // No supported device has this type code, so there is no identifier to suggest, unlike in the
    // second half of the test.
    unknown.type_code = 7;
    Simulator sim(unknown);
    auto r = run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", "x.xml"});
    EXPECT_EQ(r.status, 102);
    EXPECT_EQ(r.err, "ERROR 102: Unknown device connected, choose supported device (see help)\n");
    // Command 0 went to the broadcast address.
    ASSERT_FALSE(sim.requests().empty());
    // Five preamble bytes, the delimiter 82 for a request with a long address, five address bytes
    // of zero, command 00 and byte count 00. The checksum is the XOR from the delimiter on, which
    // stays 82 because all the rest is zero.
    EXPECT_EQ(velmora::hex(sim.requests()[0].raw), "FF FF FF FF FF 82 00 00 00 00 00 00 00 82");
  }
  {
    Simulator sim(velmora::sim::config_for("KORU_TA"));
    auto r = run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", "x.xml"});
    EXPECT_EQ(r.status, 102);
    EXPECT_EQ(r.err,
              "ERROR 102: Wrong device connected. Choose the identifier -i KORU_TA if you want to use the currently "
              "connected device.\n");
  }
}

TEST(ConnectedDeviceCheck, KoruAnsweringAsTimeRelayIsAnnouncedAndAccepted) {
  auto config = velmora::sim::config_for("ZR");
  // The assembly number is what the INFO line reports. The device still counts as a ZR, so asking
  // for SIGO_AA is refused after that line, with -i ZR as the suggestion.
  config.assembly_number = 1234;
  Simulator sim(config);
  auto r = run_velmora({"-m", "m", "-i", "SIGO_AA", "-c", sim.port()});
  EXPECT_EQ(r.out.rfind("INFO: KORU-Device with assembly-number: 1234 is connected\n", 0), 0u) << r.out;
  EXPECT_EQ(r.status, 102);
  EXPECT_NE(r.err.find("-i ZR"), std::string::npos);
}

TEST(ConnectedDeviceCheck, LinkFailuresMapToTheirErrors) {
  struct Case {
    Fault fault;
    int status;
    std::string err_prefix;
  } cases[] = {
      {Fault::silence(), 201, "ERROR 201: Wrong/No COM-port. Reason: Could not read from COM-port.\n"},
      {Fault::first_status(0x40), 205, "ERROR 205: Command error in HART-transmission: command not implemented\n"},
      {Fault::wrong_checksum(), 204,
       "ERROR 204: CRC check failed. Data corrupted. Reason: Telegram-Checksum isn't correct, please check.\n"},
      {Fault::extra_data(1), 203, "ERROR 203: Corrupted data length. Reason: rawbytes is not empty"},
      {Fault::missing_data(1), 401, "ERROR 401: A value-check has failed. Reason: Bytestream is shorter"},
      {Fault::noise(0x12), 202, "ERROR 202: Telegram Transmission failed. Reason: start-character wrong"},
      {Fault::first_status(0xC0), 205,
       "ERROR 205: Communication error in HART-transmission: parity error, communication status bits: 0b11000000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err_prefix);
    Simulator sim(velmora::sim::config_for("ZR"));
    // Command 0 is the first exchange of a run, so each fault strikes before any settings are
    // read. The top bit of the first status byte decides its meaning: 0x40 alone is a command
    // error, while 0xC0 is a communication error whose other bit stands for parity.
    sim.set_fault(0, c.fault);
    auto r = run_velmora({"-m", "r", "-i", "ZR", "-c", sim.port(), "-p", "x.xml"});
    EXPECT_EQ(r.status, c.status % 256);
    EXPECT_EQ(r.err.rfind(c.err_prefix, 0), 0u) << r.err;
  }
}

