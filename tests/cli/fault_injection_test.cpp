// Faults on the line and in the middle of a run: the command line against a simulated
// SIGO_TA that stops answering, garbles its replies, answers for another command or device,
// or loses its port, and the program killed while it saves a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "common/errors.hpp"
#include "devices/sigo/sigo_devices.hpp"
#include "process.hpp"
#include "sim/simulator.hpp"
#include "sim_requests.hpp"
#include "test_files.hpp"

using velmora::sim::Fault;
using velmora::sim::Simulator;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kModel = "SIGO_TA";
// The upload of SIGO_TA writes the message (17) first, then tag, descriptor and date (18),
// the sensor limits (35) and the rest of the family's telegrams.
constexpr std::uint8_t kMessageWrite = 17;
constexpr std::uint8_t kTagWrite = 18;
constexpr std::uint8_t kSensorLimitsRead = 14;
constexpr std::uint8_t kSensorLimitsWrite = 35;
constexpr const char* kNewMessage = "WRITTEN BEFORE THE FAULT";

class FaultInjection : public TempDirTest {
 protected:
  // A file of the simulated device with a new message and a new sensor range.
  fs::path changed_file() {
    Simulator source(velmora::sim::config_for(kModel));
    fs::path file = dir / "device.xml";
    auto read = run_velmora({"-m", "r", "-i", kModel, "-c", source.port(), "-p", file.string()});
    EXPECT_EQ(read.status, 0) << read.err;
    std::string text = read_file(file);
    auto start = text.find("message=\"") + 9;
    text.replace(start, text.find('"', start) - start, kNewMessage);
    return write("changed.xml", text);
  }

  // The requests of a fault-free write of the file, in order.
  std::vector<std::uint8_t> clean_write_commands(const fs::path& file) {
    Simulator sim(velmora::sim::config_for(kModel));
    EXPECT_EQ(run_velmora({"-m", "w", "-i", kModel, "-c", sim.port(), "-p", file.string()}).status, 0);
    std::vector<std::uint8_t> commands;
    for (const auto& r : sim.requests()) commands.push_back(r.command);
    return commands;
  }
};

std::vector<std::uint8_t> commands_of(const Simulator& sim) {
  std::vector<std::uint8_t> commands;
  for (const auto& r : sim.requests()) commands.push_back(r.command);
  return commands;
}

std::vector<std::uint8_t> up_to_first(const std::vector<std::uint8_t>& commands, std::uint8_t command) {
  auto end = std::find(commands.begin(), commands.end(), command);
  return {commands.begin(), end == commands.end() ? end : end + 1};
}

}  // namespace

TEST_F(FaultInjection, AnUploadStopsAtTheFirstFailedExchangeAndKeepsWhatWasWrittenBefore) {
  const fs::path file = changed_file();
  const auto clean = clean_write_commands(file);
  const auto until_tag = up_to_first(clean, kTagWrite);
  ASSERT_LT(until_tag.size(), clean.size());
  const auto requests_before_tag = static_cast<std::uint32_t>(until_tag.size() - 1);

  struct Case {
    const char* what;
    bool on_every_command;  // from the tag write on, for every command
    Fault fault;
    int status;
    std::string err_prefix;
  } cases[] = {
      {"device stops answering", true, Fault::silence().after(requests_before_tag), 201,
       "ERROR 201: Wrong/No COM-port. Reason: Could not read from COM-port.\n"},
      {"truncated reply", false, Fault::truncated(3), 201,
       "ERROR 201: Wrong/No COM-port. Reason: Could not read from COM-port.\n"},
      {"noise before the delimiter", false, Fault::noise(0x3C), 202,
       "ERROR 202: Telegram Transmission failed. Reason: start-character wrong or not implemented.\n"},
      {"corrupted reply", false, Fault::wrong_checksum(), 204,
       "ERROR 204: CRC check failed. Data corrupted. Reason: Telegram-Checksum isn't correct, please check.\n"},
      {"reply to another command", false, Fault::other_command(), 202,
       "ERROR 202: Telegram transmission failed. Expected command 18 in the reply, got command 19.\n"},
      {"preamble only", false, Fault::preamble_only(), 201,
       "ERROR 201: Wrong/No COM-port. Reason: Could not read from COM-port.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Simulator sim(velmora::sim::config_for(kModel));
    const auto limits_before = sim.data(kSensorLimitsRead);
    if (c.on_every_command) {
      sim.set_fault_all(c.fault);
    } else {
      sim.set_fault(kTagWrite, c.fault);
    }
    auto run = run_velmora({"-m", "w", "-i", kModel, "-c", sim.port(), "-p", file.string()});
    EXPECT_EQ(run.status, c.status % 256);
    EXPECT_EQ(run.err.rfind(c.err_prefix, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    // Written before the fault: the message. Nothing after the failed exchange was sent.
    EXPECT_EQ(sim.data(12), velmora::sim::pack_ascii(kNewMessage, 24));
    EXPECT_EQ(commands_of(sim), until_tag);
    EXPECT_EQ(count_command(sim, kSensorLimitsWrite), 0u);
    EXPECT_EQ(sim.data(kSensorLimitsRead), limits_before);
  }
}

TEST_F(FaultInjection, AReplyUnderAnotherDevicesAddressIsTakenAsTheDevicesOwn) {
  // One device per modem: the reply's address is not compared (a device may answer a
  // broadcast or a primary master's request under an address of its own).
  const fs::path file = changed_file();
  Simulator sim(velmora::sim::config_for(kModel));
  sim.set_fault_all(Fault::other_address(0x5A));
  auto run = run_velmora({"-m", "w", "-i", kModel, "-c", sim.port(), "-p", file.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(commands_of(sim), clean_write_commands(file));
}

TEST_F(FaultInjection, AReadThatFailsMidwayLeavesTheExistingFileAlone) {
  const fs::path file = changed_file();
  const std::string before = read_file(file);
  for (const Fault& fault : {Fault::silence(), Fault::truncated(1), Fault::other_command(0x80)}) {
    Simulator sim(velmora::sim::config_for(kModel));
    sim.set_fault(kSensorLimitsRead, fault);
    auto run = run_velmora({"-m", "r", "-i", kModel, "-c", sim.port(), "-p", file.string()});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(commands_of(sim).back(), kSensorLimitsRead);
  }
}

TEST_F(FaultInjection, ThePortVanishingBetweenTwoExchangesEndsTheRunWithError201) {
  const fs::path file = changed_file();
  Simulator sim(velmora::sim::config_for(kModel));
  sim.set_fault(kMessageWrite, Fault::vanish());
  auto run = run_velmora({"-m", "w", "-i", kModel, "-c", sim.port(), "-p", file.string()});
  EXPECT_EQ(run.status, 201);
  EXPECT_EQ(run.err.rfind("ERROR 201: Wrong/No COM-port. Reason: ", 0), 0u) << run.err;
  EXPECT_EQ(sim.data(12), velmora::sim::pack_ascii(kNewMessage, 24));
  EXPECT_EQ(commands_of(sim).back(), kMessageWrite);
}

TEST_F(FaultInjection, ThePortVanishingUnderADeviceObjectFailsItsNextExchangeAsASerialPortError) {
  auto sim = std::make_unique<Simulator>(velmora::sim::config_for(kModel));
  const std::string port = sim->port();
  velmora::devices::sigo::SigoTa device(port);  // reads the DIP switches
  device.download();
  sim.reset();
  EXPECT_THROW(device.download(), velmora::SerialPortError);
  EXPECT_THROW(device.upload(), velmora::SerialPortError);
}

// ---- SIGKILL during a save ---------------------------------------------------------------------

namespace {

// Starts velmora with its output thrown away and TMPDIR set; returns the child's pid.
pid_t spawn_quiet(const std::vector<std::string>& args, const fs::path& tmpdir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> all{velmora_program("velmora")};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(all.size() + 1);
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string tmp = "TMPDIR=" + tmpdir.string();
  std::vector<char*> env{tmp.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

TEST_F(FaultInjection, TheProgramKilledAtAnyMomentOfAConversionLeavesTheOldFileOrTheNewOne) {
  // Each run converts another file onto the same output and is killed at a random moment.
  // (The save itself is killed at every moment in SaveUnderSigkill; this is the program.)
  const fs::path work = dir / "work", tmp = dir / "tmp";
  fs::create_directories(work);
  fs::create_directories(tmp);
  const fs::path input = work / "device.xml", output = work / "device_new.xml";
  const std::string changed = read_file(changed_file());
  const std::string inputs[2] = {changed, replace_once(changed, kNewMessage, "NEW MESSAGE OF THE OTHER RUN")};
  const std::vector<std::string> convert{"-m", "c", "-i", kModel, "-p", input.string()};
  std::string outputs[2];
  std::chrono::steady_clock::duration run_time{};
  for (int i : {1, 0}) {
    std::ofstream(input) << inputs[i];
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(spawn_quiet(convert, tmp)), 0);
    run_time = std::chrono::steady_clock::now() - start;
    outputs[i] = read_file(output);
  }
  ASSERT_NE(outputs[0], outputs[1]);

  std::mt19937 random(14);
  std::uniform_int_distribution<long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count() * 3 / 2);
  int current = 0;
  for (int run = 0; run < 40; ++run) {
    const int next = 1 - current;
    std::ofstream(input) << inputs[next];
    pid_t pid = spawn_quiet(convert, tmp);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    wait_for(pid);
    const std::string now = read_file(output);
    ASSERT_TRUE(now == outputs[current] || now == outputs[next]) << "run " << run << ": " << now.size() << " bytes";
    if (now == outputs[next]) current = next;
  }
  EXPECT_EQ(unexpected_files(work, {"device.xml", "device_new.xml"}), std::vector<std::string>{});
}
