// A save killed with SIGKILL at any moment: the file at the output path is always the old one
// or the new one, never part of one and never missing.
#include <gtest/gtest.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "devices/sigo/sigo_devices.hpp"
#include "hart/standard_telegrams.hpp"
#include "test_files.hpp"

namespace fs = std::filesystem;
using velmora::devices::sigo::SigoTa;

namespace {

// The save runs in a child process; returns its exit status, or -1 when it was killed.
int save_in_child(SigoTa& device, const fs::path& target, std::chrono::microseconds kill_after) {
  pid_t pid = fork();
  if (pid == 0) {
    try {
      device.save_xml(target);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  if (kill_after.count() >= 0) {
    std::this_thread::sleep_for(kill_after);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SaveUnderSigkill : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The save's temporary directories, which a killed save leaves behind, stay in the test's
    // folder; same file system as the target, as the system's temporary area usually is.
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "out");
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    TempDirTest::TearDown();
  }

 private:
  std::optional<std::string> old_tmpdir_;
};

}  // namespace

TEST_F(SaveUnderSigkill, LeavesTheOldFileOrTheNewOneNeverPartOfOneNorNothing) {
  // Two devices whose files differ in their message; each run saves the other one's file
  // over the current one.
  SigoTa devices[2];
  devices[1].telegram<velmora::hart::HartTelegram12And17>("HartTelegram12And17")
      .message.set(velmora::Value(std::string("THE NEW FILE OF THIS SAVE       ")));
  const fs::path target = dir / "out" / "device.xml";
  std::string texts[2];
  for (int i : {1, 0}) {
    ASSERT_EQ(save_in_child(devices[i], target, std::chrono::microseconds(-1)), 0);
    texts[i] = read_file(target);
  }
  ASSERT_NE(texts[0], texts[1]);

  // The kills fall anywhere from the child's start to past the end of a whole save.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(save_in_child(devices[1], target, std::chrono::microseconds(-1)), 0);
  ASSERT_EQ(save_in_child(devices[0], target, std::chrono::microseconds(-1)), 0);
  const auto save_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / 2;
  std::mt19937 random(14);
  std::uniform_int_distribution<long> moment(0, save_time.count() * 3 / 2);

  int current = 0, kept_old = 0, got_new = 0;
  constexpr int kRuns = 200;
  for (int run = 0; run < kRuns; ++run) {
    const int next = 1 - current;
    save_in_child(devices[next], target, std::chrono::microseconds(moment(random)));
    ASSERT_TRUE(fs::exists(target)) << "run " << run;
    const std::string now = read_file(target);
    ASSERT_TRUE(now == texts[current] || now == texts[next]) << "run " << run << ": " << now.size() << " bytes";
    if (now == texts[next]) {
      ++got_new;
      current = next;
    } else {
      ++kept_old;
    }
  }
  // Beside the target at most the fresh files of killed saves.
  EXPECT_EQ(unexpected_files(dir / "out", {"device.xml"}), std::vector<std::string>{});
  // The kills hit both sides of the final rename.
  EXPECT_GT(kept_old, 0);
  EXPECT_GT(got_new, 0);
}
