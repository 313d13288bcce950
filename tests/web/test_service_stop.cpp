// The service program's stop: a stop signal lets the device work that runs end and answers it,
// refuses what has not touched a device yet, and leaves nothing behind.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>

#include "common/bytes.hpp"
#include "sim/simulator.hpp"
#include "test_paths.hpp"
#include "tests/web/service_fixture.hpp"
#include "web/velmora/accounts.hpp"
#include "web/velmora/database.hpp"
#include "web/velmora/history_sqlite.hpp"

namespace velmora::web::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

// velmora-service serve as a child process, with a temporary folder of its own.
class ServiceProgram {
 public:
  ServiceProgram(const fs::path& base_dir, const fs::path& tmp) : port_(free_port()) {
    const auto exe = velmora_program("velmora-service");
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      ::close(out[0]);
      ::setenv("TMPDIR", tmp.c_str(), 1);
      auto port = std::to_string(port_);
      ::execl(exe.c_str(), exe.c_str(), "serve", "--port", port.c_str(), "--base-dir", base_dir.c_str(),
              "--no-ui", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~ServiceProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  ServiceProgram(const ServiceProgram&) = delete;
  ServiceProgram& operator=(const ServiceProgram&) = delete;

  // Reads what the program prints until `text` appears; false when the program ends first or
  // the wait is over.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds wait = 20s) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (output_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[1024];
      auto n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // The exit status once the program has ended, within `wait`; -1 otherwise.
  int exit_status(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      // The program's output keeps the wait short: it ends right after its last words.
      wait_for_output("\n<never printed>", 100ms);
    }
  }
  void signal(int sig) const { ::kill(pid_, sig); }
  int port() const { return port_; }
  const std::string& output() const { return output_; }

 private:
  int port_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

bool empty_folder(const fs::path& dir) {
  std::error_code ec;
  return fs::is_empty(dir, ec) || !fs::exists(dir, ec);
}

// The account the tests log in with, in the base directory's database.
void add_account(const TempBaseDir& base) {
  Database db(base.path() / kDatabaseFile);
  AccountStore(db, system_clock(), 1000).create_user("bob", "Correct-Horse-7", false);
}

// Logs the account in; `auth` carries its token.
void log_in(httplib::Client& client, httplib::Headers& auth) {
  auto login = client.Post("/login/", {{"Authorization", basic_header("bob", "Correct-Horse-7")}}, "", "text/plain");
  ASSERT_TRUE(login && login->status == 200) << (login ? login->body : "no answer");
  auth = {{"Authorization", "Bearer " + body_json(login)["token"].get<std::string>()}};
}

TEST(ServiceStop, StopSignalLetsARunningWriteFinishRefusesQueuedWorkAndLeavesNothingBehind) {
  TempBaseDir base;
  auto tmp = base.root() / "tmp";
  fs::create_directories(tmp);
  add_account(base);
  // A line as slow as a real one at 1200 bit/s: the write takes seconds.
  sim::SimulatorOptions slow;
  slow.line_baud = 1200;
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"), slow);

  ServiceProgram program(base.path(), tmp);
  ASSERT_TRUE(program.wait_for_output("listening on")) << program.output();
  httplib::Client client("127.0.0.1", program.port());
  client.set_read_timeout(120, 0);
  httplib::Headers auth;
  ASSERT_NO_FATAL_FAILURE(log_in(client, auth));
  const std::string query = "?port=" + sim.port();
  const std::string device = "/api/tools/100/devices/zepa_ab_i/";

  auto fields = body_json(client.Get((device + "read/" + query).c_str(), auth));
  ASSERT_TRUE(fields.is_array());
  for (auto& f : fields)
    if (f["attribute_name"] == "averaging_time") f["value"] = 600;
  sim.clear_requests();

  auto write = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", program.port());
    c.set_read_timeout(120, 0);
    return c.Post((device + "write/" + query).c_str(), auth, fields.dump(), "application/json");
  });
  // The write is under way: its read of the device has begun.
  ASSERT_TRUE(sim.wait_for_requests(1, 20s));
  auto queued = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", program.port());
    c.set_read_timeout(120, 0);
    return c.Get((device + "read/" + query).c_str(), auth);
  });
  // The second request waits for the port behind the write: the write's reading of the device
  // gives it seconds to arrive. The stop comes once the writing itself has begun.
  ASSERT_TRUE(sim.wait_for_command(141, 60s));
  program.signal(SIGTERM);

  auto written = write.get();
  program.wait_for_output("\n<never printed>", 2s);
  ASSERT_TRUE(written) << httplib::to_string(written.error()) << "\n" << program.output();
  EXPECT_EQ(written->status, 200) << written->body;
  for (const auto& f : body_json(written)) {
    if (f["attribute_name"] == "averaging_time") {
      EXPECT_EQ(f["value"], 600);
    }
  }
  auto refused = queued.get();
  ASSERT_TRUE(refused) << httplib::to_string(refused.error()) << "\n" << program.output();
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(body_json(refused), (Json{{"status_code", 503}, {"message", "The service is stopping."}}));

  EXPECT_EQ(program.exit_status(30s), 0) << program.output();
  // The device holds the whole new configuration: the one telegram that changed (the main
  // parameters) arrived, and the averaging time (bytes 19 and 20 of command 131) is 600 s.
  std::vector<int> writes;
  for (const auto& r : sim.requests())
    if (r.command >= 140 && r.command <= 144) writes.push_back(r.command);
  EXPECT_EQ(writes, (std::vector<int>{141}));
  auto main_parameters = sim.data(131);
  EXPECT_EQ(velmora::hex(Bytes(main_parameters.begin() + 19, main_parameters.begin() + 21)), "02 58");
  EXPECT_TRUE(empty_folder(tmp));
  EXPECT_TRUE(empty_folder(base.path() / "spool"));
}

TEST(ServiceStop, UploadsThatAKilledServiceLeftAreGoneAtTheNextStart) {
  TempBaseDir base;
  auto tmp = base.root() / "tmp";
  fs::create_directories(tmp);
  fs::create_directories(base.path() / "spool");
  write_text(base.path() / "spool" / "upload-abc123", std::string(1024, 'x'));
  ServiceProgram program(base.path(), tmp);
  ASSERT_TRUE(program.wait_for_output("listening on")) << program.output();
  EXPECT_TRUE(empty_folder(base.path() / "spool"));
  program.signal(SIGINT);
  EXPECT_EQ(program.exit_status(30s), 0) << program.output();
}

// Every read that was answered is in the history, however the service ended: it commits the
// record before the answer leaves.
TEST(ServiceStop, KilledServiceLosesNoRecordOfAnAnsweredRead) {
  TempBaseDir base;
  auto tmp = base.root() / "tmp";
  fs::create_directories(tmp);
  add_account(base);
  auto config = sim::config_for("SIGO_TA");
  config.device_id = 0x31;
  sim::Simulator sim(config);
  ServiceProgram program(base.path(), tmp);
  ASSERT_TRUE(program.wait_for_output("listening on")) << program.output();
  httplib::Client client("127.0.0.1", program.port());
  httplib::Headers auth;
  ASSERT_NO_FATAL_FAILURE(log_in(client, auth));
  const std::string read = "/api/tools/100/devices/sigo_ta/read/?port=" + sim.port();
  for (int i = 0; i < 3; ++i) {
    auto res = client.Get(read.c_str(), auth);
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
  }
  program.signal(SIGKILL);
  EXPECT_EQ(program.exit_status(30s), 128 + SIGKILL);

  history::SqliteHistoryStore store(base.path() / kHistoryDatabaseFile);
  const auto events = store.list_events(history::UniqueId{0xCA, config.type_code, 0x31}, {});
  EXPECT_EQ(events.total, 3U);
  for (const auto& e : events.items) EXPECT_EQ(e.account, "bob");
}

// The configuration found before a write is kept before the first telegram goes out: a service
// killed in the middle of the write still has it.
TEST(ServiceStop, ServiceKilledDuringAWriteKeepsTheConfigurationFoundBeforeIt) {
  TempBaseDir base;
  auto tmp = base.root() / "tmp";
  fs::create_directories(tmp);
  add_account(base);
  sim::SimulatorOptions slow;
  slow.line_baud = 4800;
  auto config = sim::config_for("ZEPA_AB_I");
  config.device_id = 0x32;
  sim::Simulator sim(config, slow);
  ServiceProgram program(base.path(), tmp);
  ASSERT_TRUE(program.wait_for_output("listening on")) << program.output();
  httplib::Client client("127.0.0.1", program.port());
  client.set_read_timeout(120, 0);
  httplib::Headers auth;
  ASSERT_NO_FATAL_FAILURE(log_in(client, auth));
  const std::string query = "?port=" + sim.port();
  const std::string device = "/api/tools/100/devices/zepa_ab_i/";
  auto fields = body_json(client.Get((device + "read/" + query).c_str(), auth));
  ASSERT_TRUE(fields.is_array());
  for (auto& f : fields)
    if (f["attribute_name"] == "averaging_time") f["value"] = 600;

  auto write = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", program.port());
    c.set_read_timeout(120, 0);
    return c.Post((device + "write/" + query).c_str(), auth, fields.dump(), "application/json");
  });
  ASSERT_TRUE(sim.wait_for_command(141, 60s));
  program.signal(SIGKILL);
  EXPECT_EQ(program.exit_status(30s), 128 + SIGKILL);
  write.wait();

  history::SqliteHistoryStore store(base.path() / kHistoryDatabaseFile);
  const auto events = store.list_events(history::UniqueId{0xCA, config.type_code, 0x32}, {});
  ASSERT_EQ(events.total, 2U);
  EXPECT_EQ(events.items[0].action, history::Action::kBeforeWrite);
  EXPECT_EQ(events.items[0].configuration_hash, events.items[1].configuration_hash);
}

}  // namespace
}  // namespace velmora::web::testing
