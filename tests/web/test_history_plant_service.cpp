// Stations of a plant sharing one PostgreSQL history, against simulated devices: what a
// station reads arrives in the plant's history under its name; while the database is away the
// reads go on and their records wait at the station, and arrive in order and once when it is
// back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <thread>

#include "device_api_fixture.hpp"
#include "tests/cli/process.hpp"
#include "tests/support/pg_test_server.hpp"
#include "web/velmora/accounts.hpp"
#include "web/velmora/database.hpp"
#include "web/velmora/history_postgresql.hpp"
#include "web/velmora/history_sqlite.hpp"

using namespace velmora;
using namespace velmora::web::testing;
using velmora::web::history::PostgresHistoryStore;
using velmora::web::history::UniqueId;

namespace {

class PlantStation : public DeviceApiTest {
 protected:
  void configure_settings(web::Settings& settings) override {
    settings.station_name = "station-a";
    settings.history_url = plant_.url();
  }

  httplib::Result read(const sim::Simulator& sim) {
    return get(with_port(device_path("sigo_ta", "read/"), sim.port()));
  }

  // Another tag in the simulated device (command 13 holds tag, descriptor and date).
  static void next_tag(sim::Simulator& sim, std::uint8_t n) {
    sim.with_model([n](sim::DeviceModel& model) {
      Bytes tag = model.data(13);
      tag.at(0) = static_cast<std::uint8_t>(0x04 + n);
      model.set_data(13, tag);
    });
  }

  // The device's events in the plant's history, oldest first, once `count` have arrived
  // (what every station's history routes answer from).
  std::vector<web::history::Event> plant_events(const UniqueId& device, std::size_t count) {
    web::history::PostgresHistoryStore plant(plant_.url());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto page = plant.list_events(device, {});
      if (page.total >= count || std::chrono::steady_clock::now() > deadline) {
        return {page.items.rbegin(), page.items.rend()};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The route's answer once its "station_only" is as given (the forwarding thread notices a lost
  // or regained database at its next attempt).
  nlohmann::ordered_json route_once(const std::string& path, bool station_only) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto res = get(path);
      if (!res || res->status != 200) return {};
      auto body = nlohmann::ordered_json::parse(res->body);
      if (body["station_only"] == station_only || std::chrono::steady_clock::now() > deadline) return body;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  web::history::SqliteHistoryStore station_history() {
    return web::history::SqliteHistoryStore(base_.path() / web::kHistoryDatabaseFile);
  }

  PgTestDatabase plant_;
};

sim::DeviceConfig sigo(std::uint32_t device_id) {
  auto config = sim::config_for("SIGO_TA");
  config.device_id = device_id;
  return config;
}

}  // namespace

TEST_F(PlantStation, ReadAppearsInThePlantsHistoryUnderTheStationsName) {
  sim::Simulator sim(sigo(0x51));
  auto res = read(sim);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_FALSE(res->has_header("X-History-Warning")) << res->get_header_value("X-History-Warning");

  const UniqueId id{0xCA, *sim::type_code_of("SIGO_TA"), 0x51};
  const auto events = plant_events(id, 1);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].station, "station-a");
  EXPECT_EQ(events[0].account, "alice");
  EXPECT_EQ(events[0].port, sim.port());
  // The same event as the station's own record: one ID on both.
  ASSERT_EQ(station_history().list_events(id, {}).total, 1U);
  EXPECT_EQ(station_history().list_events(id, {}).items[0].event_id, events[0].event_id);
}

TEST_F(PlantStation, ReadsGoOnWhileThePlantDatabaseIsAwayAndTheirRecordsArriveInOrderOnce) {
  sim::Simulator sim(sigo(0x52));
  const UniqueId id{0xCA, *sim::type_code_of("SIGO_TA"), 0x52};
  ASSERT_EQ(read(sim)->status, 200);
  ASSERT_EQ(plant_events(id, 1).size(), 1U);

  plant_.stop();
  for (std::uint8_t n = 1; n <= 3; ++n) {
    next_tag(sim, n);
    clock_.advance(std::chrono::seconds(1));
    auto res = read(sim);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_FALSE(res->has_header("X-History-Warning")) << res->get_header_value("X-History-Warning");
  }
  // Recorded at the station before each answer.
  const auto local = station_history().list_events(id, {});
  ASSERT_EQ(local.total, 4U);
  // Once the station has found the database away, its history route says the answer is its own.
  const std::string events_route = "/api/history/devices/" + id.text() + "/events/";
  const auto local_answer = route_once(events_route, true);
  EXPECT_EQ(local_answer["station_only"], true);
  EXPECT_EQ(local_answer["count"], 4);

  plant_.start();
  const auto events = plant_events(id, 4);
  ASSERT_EQ(events.size(), 4U);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Oldest first in the plant as at the station (whose page is newest first).
    EXPECT_EQ(events[i].event_id, local.items[local.items.size() - 1 - i].event_id) << i;
  }
  const auto plant_answer = route_once(events_route, false);
  EXPECT_EQ(plant_answer["station_only"], false);
  EXPECT_EQ(plant_answer["count"], 4);
  for (const auto& e : plant_answer["results"]) EXPECT_EQ(e["station"], "station-a");
}

// velmora-service checkhistory, as an operator runs it on a station: status 0 and what it
// found when the station can record there, 1 and what is wrong otherwise; never the password.
TEST(PlantHistoryCommand, CheckhistorySaysWhetherTheStationCanRecordThere) {
  TempBaseDir base;
  PgTestDatabase plant;
  PostgresHistoryStore(plant.url()).open();
  const struct {
    std::string config;
    int status;
    const char* says;
  } cases[] = {
      {R"({"history_url": ")" + plant.url() + R"("})", 0, "OK: this station can record into the plant's history."},
      {R"({"history_url": "postgresql://anna:s3cret-pw@/none?host=/nonexistent-velmora"})", 1, "cannot be reached"},
      {"{}", 0, "No \"history_url\""},
  };
  for (const auto& c : cases) {
    write_text(base.root() / "config_service.json", c.config);
    const auto result =
        run_process(velmora_program("velmora-service"), {"checkhistory", "--base-dir", base.path().string()});
    EXPECT_EQ(result.status, c.status) << c.config << result.out << result.err;
    EXPECT_THAT(result.out + result.err, ::testing::HasSubstr(c.says)) << c.config;
    EXPECT_THAT(result.out + result.err, ::testing::Not(::testing::HasSubstr("s3cret-pw")));
  }
}

namespace {

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("no free loopback port");
  return ntohs(address.sin_port);
}

}  // namespace

// A station killed while its records wait for the plant database: started again, it forwards
// every one of them, once.
TEST(PlantHistoryCommand, StationKilledWhileRecordsWaitForwardsThemOnceWhenStartedAgain) {
  TempBaseDir base;
  PgTestDatabase plant;
  PostgresHistoryStore(plant.url()).open();
  write_text(base.root() / "config_service.json",
             R"({"history_url": ")" + plant.url() + R"(", "station_name": "station-a"})");
  {
    web::Database db(base.path() / web::kDatabaseFile);
    web::AccountStore(db, web::system_clock(), 1000).create_user("bob", "Correct-Horse-7", false);
  }
  sim::Simulator sim(sigo(0x53));
  const UniqueId id{0xCA, *sim::type_code_of("SIGO_TA"), 0x53};
  plant.stop();

  const std::string port = std::to_string(free_loopback_port());
  const std::vector<std::string> serve{"serve", "--port", port, "--base-dir", base.path().string(), "--no-ui"};
  int answered = 0;
  const auto killed = run_process(velmora_program("velmora-service"), serve, [&](const std::string& out, int pid) {
    if (answered > 0 || out.find("listening on") == std::string::npos) return;
    httplib::Client client("127.0.0.1", std::stoi(port));
    auto login = client.Post("/login/", {{"Authorization", basic_header("bob", "Correct-Horse-7")}}, "", "text/plain");
    if (!login || login->status != 200) return;
    httplib::Headers auth{{"Authorization", "Bearer " + body_json(login)["token"].get<std::string>()}};
    const std::string read = "/api/tools/100/devices/sigo_ta/read/?port=" + sim.port();
    for (int i = 0; i < 3; ++i) {
      auto res = client.Get(read.c_str(), auth);
      if (res && res->status == 200) ++answered;
    }
    ::kill(pid, SIGKILL);
  });
  ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
  ASSERT_EQ(answered, 3) << killed.out << killed.err;

  plant.start();
  std::size_t arrived = 0;
  const auto restarted = run_process(velmora_program("velmora-service"), serve, [&](const std::string& out, int pid) {
    if (out.find("listening on") == std::string::npos) return;
    arrived = PostgresHistoryStore(plant.url()).list_events(id, {}).total;
    if (arrived >= 3) ::kill(pid, SIGTERM);
  });
  EXPECT_EQ(arrived, 3U) << restarted.out << restarted.err;
  EXPECT_THAT(restarted.err + restarted.out, ::testing::HasSubstr("3 events wait"));
  const auto events = PostgresHistoryStore(plant.url()).list_events(id, {});
  EXPECT_EQ(events.total, 3U);
  for (const auto& e : events.items) {
    EXPECT_EQ(e.account, "bob");
    EXPECT_EQ(e.station, "station-a");
  }
}
