// The device endpoints that talk to a device over a serial port, against simulated devices on
// pseudo-terminals: the port list, read, write, measurements and reset, the checks of the
// "port" parameter and the lock that keeps two requests off one port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <deque>
#include <future>
#include <mutex>
#include <optional>

#include "common/bytes.hpp"
#include "common/errors.hpp"
#include "device_api_fixture.hpp"
#include "test_paths.hpp"
#include "tests/support/sim_requests.hpp"
#include "web/api/ports.hpp"

using namespace velmora;
using namespace velmora::web::testing;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kComportWrong = "ERROR 101: Comport parameter is wrong.";
constexpr const char* kNotConnected = "The port is not connected to the specified device";

class PortEndpoints : public DeviceApiTest {
 protected:
  void configure(web::ServiceOptions& options) override {
    // Long enough for every exchange of a request that holds the port; the lock tests use
    // their own wait.
    options.port_wait = port_wait_;
  }

  httplib::Result read(const std::string& device, const sim::Simulator& sim) {
    return get(with_port(device_path(device, "read/"), sim.port()));
  }

  std::chrono::milliseconds port_wait_{20'000};
};

// A writable field per device and the value a test writes into it.
struct ChangedField {
  std::string device;
  std::string attribute;
  Json value;
};
const std::vector<ChangedField>& changed_fields() {
  static const std::vector<ChangedField> rows{
      {"zr", "threshold", 20},
      {"pst", "volume", 5},
      {"zepa_ab_i", "averaging_time", 600},
      {"sigo_aals", "tag", "PLANT7"},
      {"sigo_aa", "tag", "PLANT7"},
      {"sigo_aasp", "descriptor", "BOILER FEED"},
      {"sigo_als", "tag", "PLANT7"},
      {"sigo_alsa", "tag", "PLANT7"},
      {"sigo_ta", "tag", "PLANT7"},
      {"sigo_tls", "descriptor", "BOILER FEED"},
      {"sigo_tlsa", "tag", "PLANT7"},
      {"koru_ta", "tag", "KORU0007"},  // its texts are shown as the device pads them
  };
  return rows;
}

Json value_of(const Json& fields, const std::string& attribute) {
  for (const auto& f : fields)
    if (f["attribute_name"] == attribute) return f.value("value", Json());
  ADD_FAILURE() << "no field " << attribute;
  return nullptr;
}

void set_value(Json& fields, const std::string& attribute, const Json& value) {
  for (auto& f : fields) {
    if (f["attribute_name"] == attribute) {
      f["value"] = value;
      return;
    }
  }
  ADD_FAILURE() << "no field " << attribute;
}

}  // namespace

TEST_F(PortEndpoints, ListTheConfiguredPortsBehindTheMachinesOwnWithTheirNameAsDescription) {
  auto listed = web::api::list_ports({"/tmp/velmora-sim-link"});
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.back().name, "/tmp/velmora-sim-link");
  EXPECT_EQ(listed.back().description, "/tmp/velmora-sim-link");
  for (const auto& p : listed) {
    EXPECT_FALSE(p.description.empty()) << p.name;
    EXPECT_NE(p.description, "n/a") << p.name;
  }
  // A configured port that the machine lists already appears once.
  if (listed.size() > 1) {
    auto again = web::api::list_ports({listed.front().name});
    EXPECT_EQ(again.size(), listed.size() - 1);
  }

  auto res = get("/api/ports/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto body = body_json(res);
  ASSERT_TRUE(body.is_array());
  for (const auto& p : body) EXPECT_EQ(p.size(), 2u) << p.dump();
}

TEST(TerminalDrivers, CountOnlySerialDriversAndPseudoTerminalSlavesAsSerialLines) {
  auto drivers = web::api::TerminalDrivers::parse(
      "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
      "/dev/console         /dev/console    5       1 system:console\n"
      "/dev/ptmx            /dev/ptmx       5       2 system\n"
      "serial               /dev/ttyS       4 64-111 serial\n"
      "usbserial            /dev/ttyUSB   188 0-511 serial\n"
      "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
      "pty_master           /dev/ptm      128 0-1048575 pty:master\n"
      "unknown              /dev/tty        4 1-63 console\n"
      "broken line\n");
  struct Row {
    unsigned major, minor;
    bool serial;
  } rows[] = {{4, 64, true}, {4, 111, true}, {4, 112, false}, {188, 3, true}, {136, 7, true},
              {128, 7, false}, {5, 0, false}, {5, 1, false}, {5, 2, false}, {4, 1, false}, {1, 3, false}};
  for (const auto& r : rows) EXPECT_EQ(drivers.is_serial_line(r.major, r.minor), r.serial) << r.major << ":" << r.minor;
}

// Every device kind: read its simulator, and post the list it got back unchanged.
TEST_F(PortEndpoints, ReadEveryDeviceKindAndPostTheReadListBackUnchanged) {
  for (const auto& name : all_device_names()) {
    SCOPED_TRACE(name);
    sim::Simulator sim(sim::config_for(identifier_of_name(name)));
    auto res = read(name, sim);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    auto fields = body_json(res);
    ASSERT_TRUE(fields.is_array());
    EXPECT_GT(fields.size(), 5u);
    EXPECT_FALSE(sim.requests().empty());

    auto again = post(device_path(name), res->body);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(again->body, res->body);
  }
}

TEST_F(PortEndpoints, WriteEveryDeviceKindAndAnswerWithWhatTheDeviceNowHolds) {
  for (const auto& row : changed_fields()) {
    SCOPED_TRACE(row.device);
    sim::Simulator sim(sim::config_for(identifier_of_name(row.device)));
    auto fields = body_json(read(row.device, sim));
    ASSERT_TRUE(fields.is_array());
    ASSERT_NE(value_of(fields, row.attribute), row.value);
    set_value(fields, row.attribute, row.value);

    auto res = post(with_port(device_path(row.device, "write/"), sim.port()), fields.dump());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(value_of(body_json(res), row.attribute), row.value);
    // The device keeps it: a fresh read shows the same list.
    auto reread = read(row.device, sim);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->body, res->body);
  }
}

TEST_F(PortEndpoints, MeasureEveryDeviceKindButThePiezoBuzzer) {
  for (const auto& name : all_device_names()) {
    SCOPED_TRACE(name);
    sim::Simulator sim(sim::config_for(identifier_of_name(name)));
    auto res = get(with_port(device_path(name, "measurements/"), sim.port()));
    ASSERT_TRUE(res);
    if (name == "pst") {
      EXPECT_EQ(res->status, 400);
      EXPECT_EQ(body_json(res), error_json(400, "Piezobuzzer does not provide any measurement-data."));
      continue;
    }
    ASSERT_EQ(res->status, 200) << res->body;
    auto fields = body_json(res);
    ASSERT_TRUE(fields.is_array());
    EXPECT_FALSE(fields.empty());
    for (const auto& f : fields) EXPECT_FALSE(f.contains("hidden")) << f.dump();
  }
}

TEST_F(PortEndpoints, ResetTheBlowersOperatingTimeSoThatItsSimulatedCounterClears) {
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  auto measured = [&](const std::string& attribute) {
    return value_of(body_json(get(with_port(device_path("zepa_ab_i", "measurements/"), sim.port()))), attribute);
  };
  ASSERT_NE(measured("operation_time"), 0);
  auto res = put(with_port(device_path("zepa_ab_i", "reset/AirBlowerTelegramWriteResetBlowerOpTime/"), sim.port()));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(measured("operation_time"), 0);
}

TEST_F(PortEndpoints, RefuseAnUnknownResetTelegramBeforeAnythingIsWritten) {
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  auto res = put(with_port(device_path("zepa_ab_i", "reset/XYZ/"), sim.port()));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(body_json(res), error_json(400, "Unknown reset telegram: XYZ"));
  EXPECT_EQ(count_command(sim, 142), 0u);
  EXPECT_EQ(count_command(sim, 143), 0u);
}

TEST_F(PortEndpoints, AnswerRequestsWithoutAPortWithTheCodedError101) {
  auto relay_fields = get(device_path("zr"))->body;
  struct Row {
    const char* what;
    std::function<httplib::Result()> call;
  } rows[] = {
      {"read", [&] { return get(device_path("zr", "read/")); }},
      {"read with an empty port", [&] { return get(device_path("zr", "read/") + "?port="); }},
      {"write", [&] { return post(device_path("zr", "write/"), relay_fields); }},
      {"reset", [&] { return put(device_path("zepa_ab_i", "reset/AirBlowerTelegramWriteResetBlowerOpTime/")); }},
      {"measurements", [&] { return get(device_path("sigo_ta", "measurements/")); }},
  };
  for (const auto& row : rows) {
    auto res = row.call();
    ASSERT_TRUE(res) << row.what;
    EXPECT_EQ(res->status, 503) << row.what;
    EXPECT_EQ(body_json(res), error_json(503, kComportWrong)) << row.what;
  }
}

TEST_F(PortEndpoints, AnswerADeviceThatCannotBeSetUpAsNotConnected) {
  struct Row {
    const char* what;
    const char* device;
    std::function<void(sim::DeviceConfig&)> change;
  } rows[] = {
      {"another model on the port", "zr", [](sim::DeviceConfig& c) { c = sim::config_for("SIGO_TA"); }},
      {"DIP switches on", "sigo_ta", [](sim::DeviceConfig& c) { c.dip_switches = {0, 1}; }},
  };
  for (const auto& row : rows) {
    auto config = sim::config_for(identifier_of_name(row.device));
    row.change(config);
    sim::Simulator sim(config);
    auto res = get(with_port(device_path(row.device, "read/"), sim.port()));
    ASSERT_TRUE(res) << row.what;
    EXPECT_EQ(body_json(res), error_json(400, kNotConnected)) << row.what;
  }
  auto res = get(with_port(device_path("sigo_ta", "read/"), "/dev/pts/999999"));
  ASSERT_TRUE(res);
  EXPECT_EQ(body_json(res), error_json(400, kNotConnected));
}

TEST_F(PortEndpoints, AnswerAMeasurementReadThatFailsAsNotConnectedOnlyForTheBlowerAndTheBuzzer) {
  struct Row {
    const char* device;
    std::uint8_t silent_command;
    const char* message;
  } rows[] = {
      {"zepa_ab_i", 12, kNotConnected},
      {"pst", 145, kNotConnected},
      {"sigo_ta", 12, "Could not read from COM-port."},
  };
  for (const auto& row : rows) {
    sim::Simulator sim(sim::config_for(identifier_of_name(row.device)));
    sim.set_fault(row.silent_command, sim::Fault::silence());
    auto res = get(with_port(device_path(row.device, "measurements/"), sim.port()));
    ASSERT_TRUE(res) << row.device;
    EXPECT_EQ(body_json(res), error_json(400, row.message)) << row.device;
  }
}

TEST_F(PortEndpoints, StopAWriteAtADeviceThatFallsSilentAndReadNothingBack) {
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  auto fields = body_json(read("zepa_ab_i", sim));
  set_value(fields, "averaging_time", 600);
  set_value(fields, "blower_output_current_max", 1700);
  sim.clear_requests();
  auto main_before = sim.data(131);
  // The fan current limits are written after the main parameters, the temperature inputs
  // after them.
  sim.set_fault(144, sim::Fault::silence());

  auto res = post(with_port(device_path("zepa_ab_i", "write/"), sim.port()), fields.dump());
  ASSERT_TRUE(res);
  // The answer keeps the failure and says how far the write got.
  auto expected = error_json(400, "Could not read from COM-port.");
  expected["written"] = Json::array({"AirBlowerTelegramMainParameters"});
  expected["not_written"] = Json::array({"AirBlowerTelegramblowerOutputCurrent"});
  expected["partial"] = true;
  EXPECT_EQ(body_json(res), expected);
  auto sent = sim.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().command, 144);
  EXPECT_EQ(count_command(sim, 141), 1u);  // the main parameters went out first
  EXPECT_NE(sim.data(131), main_before);
  EXPECT_EQ(count_command(sim, 140), 0u);  // nothing written after the silence
  EXPECT_EQ(count_command(sim, 131), 1u);  // read once before the write, and not read back
}

// A folder of this test's own for files and nodes that a "port" may name.
class PortParameter : public PortEndpoints {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velmora-ports-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    PortEndpoints::SetUp();
  }
  void TearDown() override {
    PortEndpoints::TearDown();
    fs::remove_all(dir_);
  }
  void configure_settings(web::Settings& settings) override { settings.ports = configured_; }
  // A character device node outside /dev with the numbers of `port`; empty when this process
  // may not make device nodes.
  std::string node_like(const std::string& port) {
    struct stat st {};
    if (::stat(port.c_str(), &st) != 0) return "";
    auto node = dir_ / "ttyNODE";
    if (::mknod(node.c_str(), S_IFCHR | 0600, st.st_rdev) != 0) return "";
    return node.string();
  }

  fs::path dir_;
  std::vector<std::string> configured_;
};

TEST_F(PortParameter, RefuseAPortThatIsNoSerialLineBeforeAnythingIsOpened) {
  sim::Simulator sim(sim::config_for("SIGO_TA"));
  std::ofstream(dir_ / "plain.txt") << "not a port";
  fs::create_symlink(dir_ / "plain.txt", dir_ / "link-to-plain");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  auto pts_name = fs::path(sim.port()).filename().string();
  const std::string rows[] = {
      (dir_ / "plain.txt").string(),         // a regular file
      (dir_ / "link-to-plain").string(),     // a link to one
      (dir_ / "fifo").string(),              // a FIFO
      dir_.string(),                         // a folder
      "/etc/passwd",                         // a file outside /dev
      "/dev/null",                           // a character device that is no terminal
      "/dev/tty",                            // the service's own terminal
      "/dev/pts/../pts/" + pts_name,         // the simulator's port, named through ".."
      "../../dev/pts/" + pts_name,
      "null",                                // a bare name means /dev/null
  };
  for (const auto& port : rows) {
    auto res = get(with_port(device_path("sigo_ta", "read/"), port));
    ASSERT_TRUE(res) << port;
    EXPECT_EQ(body_json(res), error_json(400, port + " is not a serial port")) << port;
  }
  EXPECT_TRUE(sim.requests().empty());
}

TEST_F(PortParameter, TakeALinkToASimulatedPortAndListItWhenTheConfigurationNamesIt) {
  sim::Simulator sim(sim::config_for("SIGO_TA"));
  auto link = (dir_ / "sigo-link").string();
  fs::create_symlink(sim.port(), link);
  auto res = get(with_port(device_path("sigo_ta", "read/"), link));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;

  configured_ = {link};
  start();
  token_ = token_for("alice", "Correct-Horse-7");
  auto listed = body_json(get("/api/ports/"));
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.back(), (Json{{"name", link}, {"description", link}}));
  res = get(with_port(device_path("sigo_ta", "read/"), link));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

// A terminal device node outside /dev is taken only when the configuration names it.
TEST_F(PortParameter, TakeATerminalOutsideDevOnlyWhenTheConfigurationNamesIt) {
  sim::Simulator sim(sim::config_for("SIGO_TA"));
  auto node = node_like(sim.port());
  if (node.empty()) GTEST_SKIP() << "no device nodes can be made here";
  EXPECT_THROW(web::api::PortResolver({}).resolve(node), SerialPortError);
  EXPECT_EQ(web::api::PortResolver({node}).resolve(node), node);
  // A link to the node from the configuration counts as the node.
  fs::create_symlink(node, dir_ / "node-link");
  EXPECT_EQ(web::api::PortResolver({node}).resolve((dir_ / "node-link").string()), node);
  EXPECT_EQ(web::api::PortResolver({}).resolve(sim.port()), sim.port());
}

// The lock of one port, with a short wait so that a refused request is answered at once.
class PortLock : public PortEndpoints {
 protected:
  PortLock() { port_wait_ = std::chrono::milliseconds(100); }
};

TEST_F(PortLock, RefuseASecondRequestOnABusyPortEvenThroughALinkWhileAnotherPortServes) {
  sim::Simulator busy(sim::config_for("SIGO_TA"));
  sim::Simulator other(sim::config_for("SIGO_TA"));
  // Every exchange with the busy device waits for its reply until the time-out.
  busy.set_fault_all(sim::Fault::silence());
  auto link = fs::temp_directory_path() / ("velmora-lock-" + std::to_string(::getpid()));
  fs::remove(link);
  fs::create_symlink(busy.port(), link);

  auto first = std::async(std::launch::async, [&] { return read("sigo_ta", busy); });
  ASSERT_TRUE(busy.wait_for_requests(1, std::chrono::seconds(10)));
  auto second = get(with_port(device_path("sigo_ta", "read/"), link.string()));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409);
  EXPECT_EQ(body_json(second), error_json(409, "Port is busy"));
  auto elsewhere = read("sigo_ta", other);
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 200) << elsewhere->body;

  auto done = first.get();
  ASSERT_TRUE(done);
  EXPECT_EQ(body_json(done), error_json(400, kNotConnected));
  fs::remove(link);
}

TEST_F(PortEndpoints, LetASecondRequestOnABusyPortWaitAndRunAfterTheFirstWithoutInterleaving) {
  sim::Simulator sim(sim::config_for("SIGO_TA"));
  // The first read's message request (command 12) goes unanswered, so that it holds the port
  // for a read time-out; the second read gets every answer.
  sim.set_fault(12, sim::Fault::silence().times(1));
  auto first = std::async(std::launch::async, [&] { return read("sigo_ta", sim); });
  ASSERT_TRUE(sim.wait_for_requests(1, std::chrono::seconds(10)));
  auto second = read("sigo_ta", sim);
  auto done = first.get();
  ASSERT_TRUE(done && second);
  EXPECT_EQ(body_json(done), error_json(400, "Could not read from COM-port."));
  EXPECT_EQ(second->status, 200) << second->body;

  // The second read began only after the first had given up on its command 12.
  auto sent = sim.requests();
  std::vector<int> commands;
  commands.reserve(sent.size());
  for (const auto& r : sent) commands.push_back(r.command);
  auto silent = std::find(commands.begin(), commands.end(), 12);
  ASSERT_NE(silent, commands.end());
  std::vector<int> first_part(commands.begin(), silent + 1);
  std::vector<int> second_part(silent + 1, commands.end());
  ASSERT_GE(second_part.size(), first_part.size());
  EXPECT_TRUE(std::equal(first_part.begin(), first_part.end(), second_part.begin()));
}

// A write changes in the device what the list names and nothing else: it starts from what the
// device holds, so an empty list writes the device's own values back, and a list of one field
// changes that field's telegram alone.
TEST_F(PortEndpoints, WriteChangesOnlyWhatTheListNames) {
  struct Row {
    std::string device;
    std::string attribute;
    Json value;
  } rows[] = {{"zepa_ab_i", "averaging_time", 600}, {"sigo_ta", "tag", "PLANT7"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.device);
    sim::Simulator sim(sim::config_for(identifier_of_name(row.device)));
    auto before = sim.stored();
    auto write = [&](const Json& list) { return post(with_port(device_path(row.device, "write/"), sim.port()), list.dump()); };

    auto res = write(Json::array());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(sim.stored(), before);

    Json field;
    for (const auto& f : body_json(res))
      if (f["attribute_name"] == row.attribute) field = f;
    ASSERT_TRUE(field.is_object());
    field["value"] = row.value;
    res = write(Json::array({field}));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(value_of(body_json(res), row.attribute), row.value);
    auto after = sim.stored();
    std::vector<int> changed;
    for (const auto& [key, data] : after)
      if (before.at(key) != data) changed.push_back(key.first);
    EXPECT_EQ(changed.size(), 1u) << ::testing::PrintToString(changed);
  }
}

// NaN means "not set" only where a value can be unset (a relay's threshold); anywhere else it
// marks its field and nothing is sent.
TEST_F(PortEndpoints, RefuseNanForValuesThatCannotBeUnsetBeforeSendingAnything) {
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  auto fields = body_json(read("zepa_ab_i", sim));
  set_value(fields, "alarm_threshold", "NaN");
  sim.clear_requests();
  auto res = post(with_port(device_path("zepa_ab_i", "write/"), sim.port()), fields.dump());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  auto errors = body_json(res);
  ASSERT_EQ(errors.size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]["attribute_name"] == "alarm_threshold")
      EXPECT_EQ(errors[i], Json::parse(R"({"alarm_threshold": [" has to be a number, but is NaN"]})"));
    else
      EXPECT_EQ(errors[i], Json::object()) << fields[i]["attribute_name"];
  }
  for (const auto& r : sim.requests()) EXPECT_LT(r.command, 140) << "a write was sent";

  // A SIGO relay threshold that is not set stays allowed.
  sim::Simulator sigo(sim::config_for("SIGO_TLS"));
  auto relay = body_json(read("sigo_tls", sigo));
  bool found = false;
  for (auto& f : relay) {
    if (f["var_type"] == "float" && f["attribute_name"].get<std::string>().rfind("threshold_2", 0) == 0) {
      f["value"] = "NaN";
      found = true;
    }
  }
  ASSERT_TRUE(found);
  res = post(device_path("sigo_tls"), relay.dump());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

// The line belongs to one program at a time: while the command-line tool measures on it, the
// service answers as for a port that another request uses, and has the line again once the
// tool is gone, however it ended.
TEST_F(PortEndpoints, AnswerPortBusyWhileAnotherProgramHoldsTheLine) {
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  const auto exe = velmora_program("velmora");
  pid_t tool = fork();
  if (tool == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    execl(exe.c_str(), exe.c_str(), "-m", "m", "-i", "ZEPA_AB_I", "-c", sim.port().c_str(), nullptr);
    _exit(127);
  }
  ASSERT_GT(tool, 0);
  // Measuring reads commands 3 and 132 to 134 once a second, after the device check.
  bool measuring = sim.wait_for_requests(3, std::chrono::seconds(20));
  auto res = read("zepa_ab_i", sim);
  kill(tool, SIGKILL);
  waitpid(tool, nullptr, 0);
  ASSERT_TRUE(measuring);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  EXPECT_EQ(body_json(res), error_json(409, "Port is busy"));

  res = read("zepa_ab_i", sim);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
}

// The queue of one port: arrival order, the wait, the cap and the stop, with every task run at
// once instead of on a worker.
TEST(PortQueue, HandsThePortOnInArrivalOrderAndRefusesLateComersTheCapAndAStop) {
  using web::api::PortLocks;
  std::vector<std::string> log;
  std::mutex mutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    log.push_back(std::move(what));
  };
  auto status_of = [](const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const web::ApiError& error) {
      return error.status();
    } catch (...) {
      return -1;
    }
  };
  PortLocks locks(std::chrono::milliseconds(30'000), [](const std::function<void()>& task) { task(); }, 2);
  std::deque<PortLocks::Hold> held;
  auto enter = [&](const std::string& who) {
    locks.enter("/dev/pts/1", [&, who](PortLocks::Hold hold) {
      note(who + " runs");
      held.push_back(std::move(hold));
    }, [&, who](const std::exception_ptr& e) { note(who + " refused " + std::to_string(status_of(e))); });
  };
  // The holder of the port ends; the port passes on as its hold goes.
  auto end_first = [&] { PortLocks::Hold done = std::move(held.front()); held.pop_front(); };
  enter("a");
  enter("b");
  enter("c");
  enter("d");  // a third waiter is one too many
  EXPECT_EQ(log, (std::vector<std::string>{"a runs", "d refused 409"}));
  end_first();  // a ends: b is next
  end_first();  // b ends: c is next
  EXPECT_EQ(log, (std::vector<std::string>{"a runs", "d refused 409", "b runs", "c runs"}));
  enter("e");
  locks.close();
  enter("f");
  EXPECT_EQ(log.back(), "f refused 503");
  EXPECT_EQ(log[log.size() - 2], "e refused 503");
  end_first();
  EXPECT_EQ(locks.tracked(), 0u);

  // A waiter whose wait is over is refused while the port stays taken.
  PortLocks quick(std::chrono::milliseconds(50), [](const std::function<void()>& task) { task(); });
  std::promise<int> refused;
  std::optional<PortLocks::Hold> first;
  quick.enter("/dev/pts/2", [&](PortLocks::Hold hold) { first.emplace(std::move(hold)); }, [](const std::exception_ptr&) {});
  quick.enter("/dev/pts/2", [](PortLocks::Hold) {}, [&](const std::exception_ptr& e) { refused.set_value(status_of(e)); });
  auto answer = refused.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), 409);
}

// Requests that wait for a busy port hold no worker: while twenty of them queue behind a
// request that waits for a silent device, other work is served as quickly as ever.
TEST_F(PortEndpoints, RequestsQueuedOnABusyPortLeaveTheServiceFreeForEverythingElse) {
  sim::Simulator busy(sim::config_for("ZEPA_AB_I"));
  sim::Simulator other(sim::config_for("ZEPA_AB_I"));
  // Every exchange with the busy device waits for its reply until the time-out.
  busy.set_fault_all(sim::Fault::silence());
  std::vector<std::future<httplib::Result>> queued;
  queued.reserve(20);
  for (int i = 0; i < 20; ++i) queued.push_back(std::async(std::launch::async, [&] { return read("zepa_ab_i", busy); }));
  ASSERT_TRUE(busy.wait_for_requests(1, std::chrono::seconds(10)));

  // While the first read waits for the silent device and the others wait for the port.
  auto within_a_second = [](auto&& request) {
    auto started = std::chrono::steady_clock::now();
    auto res = request();
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    return std::chrono::steady_clock::now() - started < std::chrono::seconds(1);
  };
  EXPECT_TRUE(version_served_within_a_second(port()));
  EXPECT_TRUE(within_a_second([&] { return login("alice", "Correct-Horse-7"); }));
  EXPECT_TRUE(within_a_second([&] { return read("zepa_ab_i", other); }));
  EXPECT_TRUE(version_served_within_a_second(port()));
}
