// The SIGO family and KORU_TA end to end: the command line against the simulated devices.
#include <gtest/gtest.h>
#include <csignal>

#include <filesystem>
#include <string>

#include "pactware/pw_test_support.hpp"
#include "process.hpp"
#include "sim_requests.hpp"
#include "sim/simulator.hpp"
#include "test_files.hpp"
#include "tools/pwgen/pw_project.hpp"

using velmora::sim::Simulator;
namespace fs = std::filesystem;

namespace {

// Each name serves as the -i argument, as the key of the simulator configuration and as the test
// name, so it must be valid in all three places.
const char* const kModels[] = {"SIGO_AALS", "SIGO_AA", "SIGO_AASP", "SIGO_ALS", "SIGO_ALSA",
                               "SIGO_TA",   "SIGO_TLS", "SIGO_TLSA", "KORU_TA"};

}  // namespace

// Each TEST_P below runs once per model, with a fresh temporary directory and its own simulator.
class EverySigoModelOnTheCommandLine : public TempDirTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EverySigoModelOnTheCommandLine, ReadsWritesConvertsAndMeasures) {
  const std::string id = GetParam();
  Simulator sim(velmora::sim::config_for(id));
  fs::path file = dir / "device.xml";
  auto read = run_velmora({"-m", "r", "-i", id, "-c", sim.port(), "-p", file.string()});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "Successfully read configuration from " + id + " and saved in " + file.string() + "!\n");
  std::string text = read_file(file);
  EXPECT_NE(text.find("<Device id=\"" + id + "\" fileVersion=\"1.0\">"), std::string::npos) << text;

  // A changed tag reaches the device and comes back with the next read.
  auto tag_start = text.find("tag=\"") + 5;
  // tag_start points just behind the opening quote, and the rest is taken from the closing quote
  // on, so only the value changes. The new tag is padded to eight characters, the width in which
  // the device returns it. An unpadded tag would make the comparison after the next read fail.
  std::string changed = text.substr(0, tag_start) + "E2E     " + text.substr(text.find('"', tag_start));
  fs::path written = write("written.xml", changed);
  // Drops the requests of the first read, so that the counts below describe the write alone.
  sim.clear_requests();
  auto write_run = run_velmora({"-m", "w", "-i", id, "-c", sim.port(), "-p", written.string()});
  ASSERT_EQ(write_run.status, 0) << write_run.err;
  EXPECT_EQ(write_run.out, "Successfully wrote config-file " + written.string() + " to " + id + "!\n");
  EXPECT_EQ(write_run.err, "");
  // Exact counts catch both a block that was left out and one that was sent twice.
  EXPECT_EQ(count_command(sim, 18), 1u);
  EXPECT_EQ(count_command(sim, 133), 10u);
  // This read replaces device.xml, so equality with the edited text means that every value made
  // the round trip through the device, not just the tag.
  ASSERT_EQ(run_velmora({"-m", "r", "-i", id, "-c", sim.port(), "-p", file.string()}).status, 0);
  EXPECT_EQ(read_file(file), changed);

  auto convert = run_velmora({"-m", "c", "-i", id, "-p", file.string()});
  ASSERT_EQ(convert.status, 0) << convert.err;
  // The file is already in the current layout, and converting it must not change a byte.
  EXPECT_EQ(read_file(dir / "device_new.xml"), changed);

  bool interrupted = false;
  auto measure = run_process(velmora_program("velmora"), {"-m", "m", "-i", id, "-c", sim.port()}, [&](const std::string& out, int pid) {
    // The callback gets all the output so far, so the row of 55 underscores is found again on each
    // later call. The flag makes sure that SIGINT is sent only once, and waiting for the row means
    // that measuring is under way.
    if (!interrupted && out.find(std::string(55, '_')) != std::string::npos) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  });
  // Status 0 shows that the program handled SIGINT and ended by itself. Death by the signal would
  // give 128 + 2 = 130.
  EXPECT_EQ(measure.status, 0) << measure.err;
  EXPECT_EQ(measure.out.rfind("Start reading measures from " + id + "\nCurrent (mA): ", 0), 0u) << measure.out;
  // SIGO_AALS and SIGO_AASP label their relay line without a number, while the other models start
  // with "Relay 1".
  bool seven_values = id == "SIGO_AALS" || id == "SIGO_AASP";
  EXPECT_NE(measure.out.find(seven_values ? "\nRelay - Hold: " : "\nRelay 1 - Hold: "), std::string::npos)
      << measure.out;
  EXPECT_NE(measure.out.find("Stopped reading measures from " + id), std::string::npos);
}

TEST_P(EverySigoModelOnTheCommandLine, WritesAndConvertsProjectsOfBothFormats) {
  const std::string id = GetParam();
  Simulator sim(velmora::sim::config_for(id));
  velmora::pwgen::PwProject project;
  // A different device stands first in the project, so the program has to find the one that
  // matches -i instead of taking the first.
  project.devices = {velmora::pwgen::sample_device("VEGAPULS 61"), velmora::pwgen::sample_device(id)};
  for (const char* extension : {".pw5", ".pw4"}) {
    SCOPED_TRACE(extension);
    fs::path file = dir / (std::string("plant") + extension);
    velmora::pwgen::write_project(project, file);
    auto written = run_velmora({"-m", "w", "-i", id, "-c", sim.port(), "-p", file.string()});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, "Successfully wrote config-file " + file.string() + " to " + id + "!\n");
    fs::path back = dir / "back.xml";
    // Reading the device back checks what it stored, which the success message alone does not
    // prove. back.xml is overwritten in the second round.
    ASSERT_EQ(run_velmora({"-m", "r", "-i", id, "-c", sim.port(), "-p", back.string()}).status, 0);
    std::string text = read_file(back);
    EXPECT_NE(text.find("tag=\"TT-101  \""), std::string::npos) << text;
    EXPECT_NE(text.find("date=\"24 August, 2021\""), std::string::npos) << text;

    auto convert = run_velmora({"-m", "c", "-i", id, "-p", file.string()});
    ASSERT_EQ(convert.status, 0) << convert.err;
    // No -c is given, so there is no connection and the INFO line is part of the expected output.
    EXPECT_EQ(convert.out, "INFO: No hartprot-object is set for device: " + id +
                               ", can not send and receive data.\nSuccessfull! Your converted file can be found in: " +
                               (dir / "plant").string() + "_new.xml\n");
    std::string converted = read_file(dir / "plant_new.xml");
    EXPECT_NE(converted.find("message=\"SIGO CONFIGURED BY PACTWARE     \""), std::string::npos) << converted;
    // Both formats convert to the same plant_new.xml, because the extension is dropped. Without
    // removing it, the .pw4 round could pass on the result of the .pw5 round.
    fs::remove(dir / "plant_new.xml");
  }
}

TEST_P(EverySigoModelOnTheCommandLine, ActiveDipSwitchesEndWith402BeforeAnythingIsWritten) {
  const std::string id = GetParam();
  auto config = velmora::sim::config_for(id);
  config.dip_switches = {0, 1};
  Simulator sim(config);
  // The content is a mere stub and no usable configuration. The write mode must still report 402,
  // so the switches are checked before the file is judged, and the stub also shows later whether
  // the read mode touched its target.
  fs::path file = write("device.xml", "<Device/>");
  for (const char* mode : {"w", "r", "m"}) {
    SCOPED_TRACE(mode);
    auto run = run_velmora({"-m", mode, "-i", id, "-c", sim.port(), "-p", file.string()});
    // 402 does not fit into eight bits and arrives as 402 - 256 = 146.
    EXPECT_EQ(run.status, 402 % 256);
    EXPECT_EQ(run.err, "ERROR 402: " + id +
                           " has active dip-switches. Device is not in DTM-mode and can't be parametrized. Switch all "
                           "dip-switches to Off to fix this error.\n");
    EXPECT_EQ(run.out, "");
  }
  // The requests of all three modes are checked together, since none were cleared between them.
  // Any command outside these three would mean that a session went on despite the switches.
  for (const auto& r : sim.requests()) EXPECT_TRUE(r.command == 0 || r.command == 16 || r.command == 141) << r.command;
  EXPECT_EQ(read_file(file), "<Device/>");
}

class SigoProjectsOnTheCommandLine : public TempDirTest {};

TEST_F(SigoProjectsOnTheCommandLine, AProjectWithADamagedDataStreamEndsWith305AndWritesNothing) {
  velmora::pwgen::PwProject project;
  project.devices = {velmora::pwgen::sample_device("SIGO_AA")};
  fs::path file = dir / "plant.pw5";
  // The project is written in valid form first, and only its data streams are replaced afterwards,
  // so the damage lies in the stream and not in the container.
  velmora::pwgen::write_pw5(project, file);
  // An unpaired low surrogate at byte 12 of the device's data stream.
  velmora::pwtest::replace_data_streams(file, std::string("\x93\xB2\x00\x00<\0?\0x\0m\0\x00\xDC", 14));
  auto run = run_velmora({"-m", "c", "-i", "SIGO_AA", "-p", file.string()});
  EXPECT_EQ(run.status, 305 % 256);
  // The offset counts the four bytes in front of the text as well: 4 + 4 characters of two bytes =
  // 12. The two bytes there, 00 DC, are 0xDC00 in little-endian order. The string is built with an
  // explicit length of 14 because it contains zero bytes.
  EXPECT_EQ(run.err,
            "ERROR 305: Reading of pw4/pw5-file failed. Reason: The device data stream of SIGO_AA is not valid UTF-16: "
            "low surrogate 0xDC00 at byte 12 follows no high surrogate\n");
  EXPECT_FALSE(fs::exists(dir / "plant_new.xml"));
}

// GoogleTest requires unique test names without spaces or dashes. The model names meet this as
// they are, so a new entry in the list has to as well.
INSTANTIATE_TEST_SUITE_P(SigoFamily, EverySigoModelOnTheCommandLine, ::testing::ValuesIn(kModels),
                         [](const auto& info) { return std::string(info.param); });
