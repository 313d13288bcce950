// Stations of a plant sharing one PostgreSQL history, against simulated devices: what a
// station reads arrives in the plant's history under its name; while the database is away the
// reads go on and their records wait at the station, and arrive in order and once when it is
// back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "device_api_fixture.hpp"
#include "tests/cli/process.hpp"
#include "tests/support/pg_test_server.hpp"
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

  plant_.start();
  const auto events = plant_events(id, 4);
  ASSERT_EQ(events.size(), 4U);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Oldest first in the plant as at the station (whose page is newest first).
    EXPECT_EQ(events[i].event_id, local.items[local.items.size() - 1 - i].event_id) << i;
  }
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
