// The velmora-sim program: start-up line, port files, options, clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_client.hpp"
#include "test_paths.hpp"

// Runs the simulator program as a child process and checks it from outside. Each test spawns it
// with command-line options. Where it is expected to run, the test reads the start-up line from
// its standard output, and most then cut the port from that line to exchange frames on it. A
// signal then ends the child, and its exit status is checked. Where it is expected to refuse its
// arguments, no signal is sent and the output is read until the child exits by itself.
extern char** environ;

namespace velmora::sim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the child's id and the parent's read ends of its two output pipes, which stay open until
// wait_exit closes them.
struct Process {
  pid_t pid = -1;
  int out = -1;  // standard output
  int err = -1;  // standard error
};

// Takes the arguments by value because the program path is inserted in front as argv[0].
Process spawn(std::vector<std::string> args) {
  args.insert(args.begin(), velmora_program("velmora-sim"));
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers lead into the strings of args, so args must not change before posix_spawn has
  // returned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Process p;
  if (posix_spawn(&p.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its copies of the write ends. While one is open, read_all would never
  // see the end of the stream, even after the child has exited.
  close(out[1]);
  close(err[1]);
  p.out = out[0];
  p.err = err[0];
  return p;
}

// Reads up to the first line end (or the end of the stream), waiting at most 10 s.
std::string read_line(int fd) {
  std::string line;
  char c;
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    // One byte per read, so that nothing behind the line end is taken from the pipe. The 10 s
    // apply to each byte anew. A timeout or the end of the stream returns the text so far, just as
    // a line end does.
    if (poll(&pfd, 1, 10000) <= 0 || read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

// Blocks until the write end is closed, which normally means the child's exit. Call it after a
// signal or for a child that ends by itself, and before wait_exit, which closes the descriptors.
std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

int wait_exit(Process& p) {
  int status = 0;
  waitpid(p.pid, &status, 0);
  close(p.out);
  close(p.err);
  // A child killed by a signal gives -1, so an expected 0 after SIGTERM also shows that the
  // program handled the signal and exited normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char pattern[] = "/tmp/velmora-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(SimProgram, AnnouncesItsPortServesItAndCleansUpOnSigterm) {
  const fs::path link = dir / "hart-port";
  const fs::path path_file = dir / "port.txt";
  Process p = spawn({"--link", link.string(), "--path-file", path_file.string(), "-v"});
  const std::string line = read_line(p.out);
  // rfind with position 0 tests for a prefix. It is an ASSERT because the port is cut from this
  // line.
  ASSERT_EQ(line.rfind("velmora-sim: simulating ZR (device type 6) on /dev/pts/", 0), 0u) << line;
  const std::string port = line.substr(line.rfind(' ') + 1);
  EXPECT_EQ(fs::read_symlink(link), port);
  std::ifstream in(path_file);
  std::string from_file;
  std::getline(in, from_file);
  EXPECT_EQ(from_file, port);

  // Goes through the link, not the port itself. The last byte is the XOR from the delimiter on: 82
  // ^ CA ^ 06 ^ 10 = 5E.
  EXPECT_EQ(testing::exchange_hex(link.string(), "FF FF FF FF FF 82 CA 06 00 00 00 10 00 5E"),
            "FF FF FF FF FF 86 CA 06 00 00 00 10 05 00 00 FF FF FF A0");

  kill(p.pid, SIGTERM);
  const std::string log = read_all(p.err);
  EXPECT_EQ(wait_exit(p), 0);
  // symlink_status looks at the link itself. Following it would also report a leftover link as
  // missing once its port is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_FALSE(fs::exists(path_file));
  EXPECT_NE(log.find("velmora-sim: request FF FF FF FF FF 82 CA 06 00 00 00 10 00 5E (command 16)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("velmora-sim: reply   FF FF FF FF FF 86 CA 06 00 00 00 10 05 00 00 FF FF FF A0"),
            std::string::npos)
      << log;
}

TEST_F(SimProgram, SimulatesTheChosenModelWithOptionsAndFaults) {
  Process p = spawn({"-i", "PST", "--assembly", "5", "--sw-rev", "0x21", "--dev-id", "1", "--fault", "0:status1:8"});
  const std::string line = read_line(p.out);
  ASSERT_EQ(line.rfind("velmora-sim: simulating PST (device type 176) on ", 0), 0u) << line;
  const std::string port = line.substr(line.rfind(' ') + 1);
  // The fault puts 08 in the first status byte of command 0 only; the reply to command 16 below
  // keeps 00 and ends its data with assembly number 00 00 05.
  EXPECT_EQ(testing::exchange_hex(port, "FF FF FF FF FF 82 00 00 00 00 00 00 00 82"),
            "FF FF FF FF FF 86 00 00 00 00 00 00 13 08 00 FE CA B0 05 05 01 21 01 00 00 00 01 05 04 00 00 00 38");
  EXPECT_EQ(testing::exchange_hex(port, "FF FF FF FF FF 82 CA B0 00 00 00 10 00 E8"),
            "FF FF FF FF FF 86 CA B0 00 00 00 10 05 00 00 00 00 05 EC");
  kill(p.pid, SIGINT);
  EXPECT_EQ(wait_exit(p), 0);
}

TEST_F(SimProgram, StartsWithTheGivenValuesIdAndCounterAndFallsSilentAtTheSecondWrite) {
  Process p = spawn({"--set", "145:startup=1", "--set", "13:tag=PUMP", "--dev-id", "4660", "--config-change-count",
                     "7", "--fault", "w:silence@1"});
  const std::string line = read_line(p.out);
  ASSERT_EQ(line.rfind("velmora-sim: simulating ZR (device type 6) on ", 0), 0u) << line;
  const std::string port = line.substr(line.rfind(' ') + 1);
  // dev_id 00 12 34, configuration change counter 00 07.
  EXPECT_EQ(testing::exchange_hex(port, "FF FF FF FF FF 82 00 00 00 00 00 00 00 82"),
            "FF FF FF FF FF 86 00 00 00 00 00 00 13 00 00 FE CA 06 05 05 01 40 01 00 00 12 34 05 04 00 07 00 C7");
  // Start-up delay 1 at byte 20, the CRC recomputed.
  EXPECT_EQ(testing::exchange_hex(port, "FF FF FF FF FF 82 CA 06 00 00 00 91 00 DF").substr(15 * 3, 28 * 3 - 1),
            "00 00 00 0F 05 00 05 00 00 00 00 32 00 00 00 32 00 00 00 32 01 00 00 F4 00 00 00 32");
  // 6 bytes of tag here and 15 of descriptor and date below make the byte count 21, hex 15, in the
  // request.
  const std::string tag = "41 53 50 82 08 20 ";
  const std::string rest = "58 53 0D 3D 20 60 4C 93 60 82 08 20 01 01 8C";
  // Command 18 writes tag, descriptor and date: the first write goes in, the second meets silence.
  EXPECT_EQ(testing::exchange_hex(port, "FF FF FF FF FF 82 CA 06 00 00 00 12 15 " + tag + rest + " 43").substr(0, 17),
            "FF FF FF FF FF 86");
  // Silence shows as an empty string once 200 ms pass without a first byte, instead of the default
  // 2 s.
  EXPECT_EQ(testing::exchange_hex(port, "FF FF FF FF FF 82 CA 06 00 00 00 12 15 " + tag + rest + " 43", 200ms), "");
  // Each byte takes three characters of hex text, so this cuts out bytes 29 and 30, the counter.
  // It went from 7 to 8: only the answered write counted, and command 0 is still answered.
  EXPECT_EQ(testing::exchange_hex(port, "FF FF FF FF FF 82 00 00 00 00 00 00 00 82").substr(29 * 3, 5), "00 08");
  kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p), 0);
}

TEST_F(SimProgram, ReportsTheDipSwitchesGivenOnItsCommandLine) {
  Process p = spawn({"-i", "SIGO_TLSA", "--dip-switches", "0,1"});
  const std::string line = read_line(p.out);
  ASSERT_EQ(line.rfind("velmora-sim: simulating SIGO_TLSA (device type 11) on ", 0), 0u) << line;
  const std::string port = line.substr(line.rfind(' ') + 1);
  // The switch values 0 and 1 come back as 00 01 right behind the four header bytes 19 6D 46 2A.
  EXPECT_EQ(testing::exchange_hex(port, "FF FF FF FF FF 82 CA 0B 00 00 00 8D 04 19 6E 46 2A D1"),
            "FF FF FF FF FF 86 CA 0B 00 00 00 8D 16 00 00 19 6D 46 2A 00 01 "
            "00 00 00 00 00 00 00 00 00 00 00 00 00 00 C5");
  kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p), 0);
}

TEST_F(SimProgram, AnswersWithAnotherTypeCodeForUnknownDeviceTests) {
  Process p = spawn({"--type-code", "7"});
  const std::string line = read_line(p.out);
  EXPECT_EQ(line.rfind("velmora-sim: simulating UNKNOWN (device type 7) on ", 0), 0u) << line;
  kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p), 0);
}

TEST_F(SimProgram, RefusesAMalformedFaultAndAnUnknownIdentifier) {
  // Some values lie just outside their range: 256 does not fit in a byte, and 16777216 is one more
  // than the three-byte device id can hold. Identifiers are case-sensitive, so "zr" is not ZR.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--fault", "16:bogus"}, std::vector<std::string>{"-i", "zr"},
        std::vector<std::string>{"--dip-switches", "1"}, std::vector<std::string>{"--dip-switches", "0,256"},
        std::vector<std::string>{"--set", "145:nothing=1"}, std::vector<std::string>{"--set", "145:startup=300"},
        std::vector<std::string>{"--dev-id", "16777216"}}) {
    Process p = spawn(args);
    const std::string out = read_all(p.out);
    const std::string err = read_all(p.err);
    // args[1] labels the failure, so each case needs at least two elements.
    EXPECT_NE(wait_exit(p), 0) << args[1];
    EXPECT_EQ(out, "");
    EXPECT_NE(err, "");
  }
}

TEST_F(SimProgram, LeavesAnythingButASymlinkAtTheLinkPathAlone) {
  const fs::path taken = dir / "taken";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the program starts.
  std::ofstream(taken) << "keep";
  Process p = spawn({"--link", taken.string()});
  const std::string err = read_all(p.err);
  EXPECT_EQ(wait_exit(p), 1);
  EXPECT_NE(err.find("is not a symbolic link"), std::string::npos) << err;
  std::ifstream in(taken);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

}  // namespace
}  // namespace velmora::sim
