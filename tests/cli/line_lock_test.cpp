// One program per serial line: a velmora run takes its line for the whole session, from the
// device check to the last telegram, and a run that dies frees it.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "process.hpp"
#include "sim_requests.hpp"
#include "sim/simulator.hpp"
#include "test_files.hpp"

using velmora::sim::Simulator;

namespace {

// A line as slow as a real one, so that a session lasts long enough to be met by another.
velmora::sim::SimulatorOptions slow_line() {
  velmora::sim::SimulatorOptions options;
  options.line_baud = 1200;
  return options;
}

}  // namespace

class LineLock : public TempDirTest {};

TEST_F(LineLock, ASecondRunOnTheSameLineIsRefusedAndSendsNothing) {
  Simulator sim(velmora::sim::config_for("ZEPA_AB_I"), slow_line());
  std::optional<ProcessResult> second;
  auto first = run_process(velmora_program("velmora"), {"-m", "r", "-i", "ZEPA_AB_I", "-c", sim.port(), "-p", (dir / "a.xml").string()},
                           [&](const std::string&, int) {
                             if (!second && !sim.requests().empty())
                               second = run_velmora({"-m", "r", "-i", "ZEPA_AB_I", "-c", sim.port(), "-p",
                                                     (dir / "b.xml").string()});
                           });
  EXPECT_EQ(first.status, 0) << first.err;
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 201);
  EXPECT_EQ(second->err, "ERROR 201: Wrong/No COM-port. Reason: port " + sim.port() + " is in use by another program\n");
  // The device saw the first session alone, one exchange after the other.
  EXPECT_EQ(request_list(sim),
            (std::vector<std::string>{"0:", "131:", "145:", "130:00", "130:01", "130:02", "0:", "12:", "150:"}));
}

TEST_F(LineLock, ALineIsFreeAgainOnceItsHolderIsKilled) {
  Simulator sim(velmora::sim::config_for("ZEPA_AB_I"));
  bool killed = false;
  auto measuring = run_process(velmora_program("velmora"), {"-m", "m", "-i", "ZEPA_AB_I", "-c", sim.port()}, [&](const std::string& out, int pid) {
    if (!killed && out.find(std::string(55, '_')) != std::string::npos) {
      kill(pid, SIGKILL);
      killed = true;
    }
  });
  ASSERT_TRUE(killed);
  EXPECT_EQ(measuring.status, 128 + SIGKILL);
  auto r = run_velmora({"-m", "r", "-i", "ZEPA_AB_I", "-c", sim.port(), "-p", (dir / "after.xml").string()});
  EXPECT_EQ(r.status, 0) << r.err;
}
