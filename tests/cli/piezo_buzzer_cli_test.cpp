// The piezo buzzer end to end: the velmora program against the simulated buzzer.
#include <gtest/gtest.h>

#include <fstream>

#include "device_files.hpp"
#include "process.hpp"
#include "sim_requests.hpp"
#include "sim/simulator.hpp"
#include "test_files.hpp"
#include "tools/pwgen/pw_project.hpp"

using velmora::sim::Fault;
using velmora::sim::Simulator;

using PiezoBuzzerCommandLine = TempDirTest;

TEST_F(PiezoBuzzerCommandLine, ReadsWritesAndConvertsItsFile) {
  Simulator sim(velmora::sim::config_for("PST"));
  auto file = dir / "buzzer.xml";
  auto r = run_velmora({"-m", "r", "-i", "PST", "-c", sim.port(), "-p", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Successfully read configuration from PST and saved in " + file.string() + "!\n");
  EXPECT_EQ(read_file(file), kSimulatedPiezoBuzzerFile);

  // Volume 7 -> 3: the file checksum drops by 4; the telegram CRC is computed anew.
  auto text = replace_once(kSimulatedPiezoBuzzerFile, "<Volume val=\"7\"/>", "<Volume val=\"3\"/>");
  // The temporary stream is destroyed at the end of this statement, which flushes the file before
  // the program opens it. The file checksum must follow the edit, 5918 - 4 = 5914, or the write
  // would end with 204.
  std::ofstream(file) << replace_once(text, ">5918<", ">5914<");
  r = run_velmora({"-m", "w", "-i", "PST", "-c", sim.port(), "-p", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Successfully wrote config-file " + file.string() + " to PST!\n");
  // Offset 17 holds the new volume 03, and offsets 13 and 14 hold F1: 0x0320 = 800. The last byte
  // is the telegram CRC, which the file checksum does not determine.
  EXPECT_EQ(velmora::hex(sim.data(145)), "02 00 00 01 F4 00 00 07 D0 00 00 00 00 03 20 09 60 03 01 00 76");

  r = run_velmora({"-m", "c", "-i", "PST", "-p", file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The extension is dropped before the suffix is added: buzzer.xml becomes buzzer_new.xml beside
  // the input.
  EXPECT_NE(r.out.find("Successfull! Your converted file can be found in: " + (dir / "buzzer").string() + "_new.xml\n"),
            std::string::npos);
  // Converting a file that already has the current layout must give it back byte for byte,
  // checksum included.
  EXPECT_EQ(read_file(dir / "buzzer_new.xml"), read_file(file));
}

TEST_F(PiezoBuzzerCommandLine, MeasuringIsRefusedWith202) {
  Simulator sim(velmora::sim::config_for("PST"));
  auto r = run_velmora({"-m", "m", "-i", "PST", "-c", sim.port()});
  EXPECT_EQ(r.status, 202);
  // The start line is already out when the refusal comes, so stdout is not empty on this error.
  // 202 is below 256 and needs no modulo.
  EXPECT_EQ(r.out, "Start reading measures from PST\n");
  EXPECT_EQ(r.err, "ERROR 202: Telegram Transmission failed. Reason: Piezobuzzer does not provide any measurement-data.\n");
}

TEST_F(PiezoBuzzerCommandLine, FilesThatFailSendNothingToTheDevice) {
  Simulator sim(velmora::sim::config_for("PST"));
  auto file = dir / "buzzer.xml";
  // Each case spoils one thing in an otherwise valid file. The mode and frequency edits leave the
  // checksum at 5918 and still expect 401, so the value error is the one reported. The checksum
  // case changes only the stored sum, by one, and the computed 5918 appears in the message.
  struct Case {
    const char* what;
    std::string text;
    int status;
    std::string err;  // whole, or the beginning when it ends in ": "
  } cases[] = {
      {"mode", replace_once(kSimulatedPiezoBuzzerFile, "mode=\"2\"", "mode=\"5\""), 401,
       "ERROR 401: A value-check has failed. Reason: PST mode 5 not supported by target-device.\n"},
      {"frequency", replace_once(kSimulatedPiezoBuzzerFile, "<F1 val=\"800\"", "<F1 val=\"100\""), 401,
       "ERROR 401: A value-check has failed. Reason: Frequency \"100\" is out of allowed range 200 - 4000 Hz.\n"},
      {"checksum", replace_once(kSimulatedPiezoBuzzerFile, ">5918<", ">5919<"), 204,
       "ERROR 204: CRC check failed. Data corrupted. Calculated checksum: 5918, checksum from xml: 5919\n"},
      {"blower file", kSimulatedAirBlowerFile, 306,
       "ERROR 306: Reading of xml-file failed. It does not match with template file. Reason: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(file) << c.text;
    // Requests pile up in the simulator, so they are dropped before each run and the count below
    // belongs to this case alone.
    sim.clear_requests();
    auto r = run_velmora({"-m", "w", "-i", "PST", "-c", sim.port(), "-p", file.string()});
    EXPECT_EQ(r.status, c.status % 256);
    // A message ending in ": " goes on with a reason that is not pinned down here, so only its
    // beginning is compared. The other messages must match completely.
    if (c.err.ends_with(": ")) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // Command 144 carries the parameters to the device, so a count of zero means that the stored
    // configuration was not touched.
    EXPECT_EQ(count_command(sim, 144), 0u);
  }
  // The buzzer takes no projects: a project is a file that does not match its layout.
  velmora::pwgen::PwProject project;
  project.devices = {velmora::pwgen::sample_device("ZEPA-AB-I")};
  velmora::pwgen::write_pw5(project, dir / "plant.pw5");
  auto r = run_velmora({"-m", "w", "-i", "PST", "-c", sim.port(), "-p", (dir / "plant.pw5").string()});
  EXPECT_EQ(r.status, 306 % 256);
  EXPECT_EQ(r.err.rfind("ERROR 306: Reading of xml-file failed. It does not match with template file. Reason: ", 0), 0u)
      << r.err;
  // The requests were last cleared before the final case above, so this zero covers that run and
  // the project run together.
  EXPECT_EQ(count_command(sim, 144), 0u);
}

TEST_F(PiezoBuzzerCommandLine, ATelegramWithAWrongCrcIsRefusedWith204) {
  Simulator sim(velmora::sim::config_for("PST"));
  // The fault damages only the answer to command 145. The expected numbers show how: 178 is 0xB2,
  // and 77 is 0x4D, the same byte with all bits inverted.
  sim.set_fault(145, Fault::wrong_telegram_crc());
  auto file = dir / "buzzer.xml";
  auto r = run_velmora({"-m", "r", "-i", "PST", "-c", sim.port(), "-p", file.string()});
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.err, "ERROR 204: CRC check failed. Data corrupted. Calculated checksum: 178, checksum from PST-telegram: 77\n");
  // The telegram must be checked before the target is created, so that a failed read leaves no
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(file));
}
