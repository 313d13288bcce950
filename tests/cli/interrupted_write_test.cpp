// A file write that breaks off: the command line says after its ERROR line how many of the
// file's telegrams went in and which, whether the device stopped answering or the program was
// asked to stop (SIGTERM, SIGINT, SIGHUP) in the middle of the write.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "devices/sigo/sigo_devices.hpp"
#include "process.hpp"
#include "sim/simulator.hpp"
#include "test_files.hpp"

using velmora::sim::Fault;
using velmora::sim::Simulator;
namespace fs = std::filesystem;

namespace {

constexpr const char* kModel = "SIGO_TA";

class InterruptedWrite : public TempDirTest {
 protected:
  // The device's own configuration, read into a file.
  fs::path device_file() {
    Simulator source(velmora::sim::config_for(kModel));
    fs::path file = dir / "device.xml";
    auto read = run_velmora({"-m", "r", "-i", kModel, "-c", source.port(), "-p", file.string()});
    EXPECT_EQ(read.status, 0) << read.err;
    return file;
  }

  // The names of the telegrams a write of the file sends, in order.
  std::vector<std::string> telegrams_written(const fs::path& file) {
    Simulator sim(velmora::sim::config_for(kModel));
    velmora::devices::sigo::SigoTa device(sim.port(), file);
    device.write();
    return device.write_report().written;
  }
};

std::vector<std::string> slice(const std::vector<std::string>& names, std::size_t from, std::size_t to) {
  return {names.begin() + static_cast<long>(from), names.begin() + static_cast<long>(to)};
}

// The error stream's lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

}  // namespace

TEST(PartialWriteWarning, NamesHowManyOfHowManyTelegramsWentInAndWhich) {
  EXPECT_EQ(velmora::cli::partial_write_warning({"HartTelegram12And17", "HartTelegram13And18"},
                                                {"HartTelegram14And35"}),
            "WARNING: Only 2 of 3 telegrams were written: HartTelegram12And17, HartTelegram13And18. Not written: "
            "HartTelegram14And35. The device now holds part of the file.");
}

TEST_F(InterruptedWrite, ADeviceFallingSilentAtItsThirdWriteTelegramIsNamedInTheWarning) {
  const fs::path file = device_file();
  const auto all = telegrams_written(file);
  ASSERT_GT(all.size(), 3u);

  Simulator sim(velmora::sim::config_for(kModel));
  sim.set_fault_writes(Fault::silence().after(2));
  auto run = run_velmora({"-m", "w", "-i", kModel, "-c", sim.port(), "-p", file.string()});
  EXPECT_EQ(run.status, 201);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(lines(run.err),
            (std::vector<std::string>{"ERROR 201: Wrong/No COM-port. Reason: Could not read from COM-port.",
                                      velmora::cli::partial_write_warning(slice(all, 0, 2), slice(all, 2, all.size()))}));
  EXPECT_EQ(sim.config_change_count(), 2);
}

TEST_F(InterruptedWrite, AFailureBeforeTheFirstTelegramWentInGivesNoWarning) {
  const fs::path file = device_file();
  Simulator sim(velmora::sim::config_for(kModel));
  sim.set_fault_writes(Fault::first_status(7));  // in write-protect mode
  auto run = run_velmora({"-m", "w", "-i", kModel, "-c", sim.port(), "-p", file.string()});
  EXPECT_EQ(run.status, 205);
  EXPECT_EQ(lines(run.err), (std::vector<std::string>{"ERROR 205: Command error in HART-transmission: in write-protect mode"}));
}

// The signal arrives while a write telegram is on the line (the simulator has its request and
// has not answered yet): that telegram is finished, no other is sent.
class SignalDuringWrite : public InterruptedWrite, public ::testing::WithParamInterface<int> {};

TEST_P(SignalDuringWrite, FinishesTheTelegramOnTheLineWritesNoMoreAndWarns) {
  const fs::path file = device_file();
  const auto all = telegrams_written(file);
  constexpr std::size_t kSignalAtWrite = 3;
  ASSERT_GT(all.size(), kSignalAtWrite);

  std::atomic<int> pid{0};
  std::atomic<bool> signalled{false};
  Simulator* device = nullptr;
  velmora::sim::SimulatorOptions options;
  options.line_baud = 9600;  // replies take their time on the line, as on a real one
  options.log = [&](const std::string& line) {
    // Logged once a request is handled and before its reply goes out; the change counter
    // has counted the write by then.
    if (line.rfind("request ", 0) != 0 || !device || signalled) return;
    if (device->config_change_count() == kSignalAtWrite && pid.load() > 0) {
      kill(pid.load(), GetParam());
      signalled = true;
    }
  };
  Simulator sim(velmora::sim::config_for(kModel), options);
  device = &sim;
  auto run = run_process(velmora_program("velmora"), {"-m", "w", "-i", kModel, "-c", sim.port(), "-p", file.string()},
                         [&](const std::string&, int child) { pid = child; });
  ASSERT_TRUE(signalled) << run.err;
  EXPECT_EQ(run.status, 202);
  const auto err = lines(run.err);
  ASSERT_EQ(err.size(), 2u) << run.err;
  EXPECT_EQ(err[0].rfind("ERROR 202: Telegram Transmission failed. Reason: Stopped before command ", 0), 0u) << err[0];
  EXPECT_EQ(err[1], velmora::cli::partial_write_warning(slice(all, 0, kSignalAtWrite),
                                                        slice(all, kSignalAtWrite, all.size())));
  // Whole telegrams only: every request was complete and answered, the last one the write
  // that was on the line when the signal came.
  const auto requests = sim.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) EXPECT_TRUE(request.checksum_ok && request.answered);
  EXPECT_EQ(sim.config_change_count(), kSignalAtWrite);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringWrite, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });
