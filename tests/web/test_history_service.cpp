// What the service records in the configuration history, against simulated devices: every read
// with its account, station, port and unique ID; a change made by another tool between two
// reads; a record that cannot be made is a warning, never a failed read.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_api_fixture.hpp"
#include "tests/cli/process.hpp"
#include "web/api/history_recording.hpp"
#include "web/velmora/history_sqlite.hpp"

using namespace velmora;
using namespace velmora::web::testing;
using velmora::web::history::Action;
using velmora::web::history::FieldChange;
using velmora::web::history::UniqueId;
using Json = nlohmann::ordered_json;

namespace {

class HistoryRecording : public DeviceApiTest {
 protected:
  void configure_settings(web::Settings& settings) override {
    settings.station_name = "bench-3";
    settings.history_keep = keep_;
    settings.history = history_on_;
  }

  // The service's history, opened beside it as another reader would.
  web::history::SqliteHistoryStore history() { return web::history::SqliteHistoryStore(base_.path() / web::kHistoryDatabaseFile); }

  httplib::Result read(const std::string& device, const sim::Simulator& sim) {
    return get(with_port(device_path(device, "read/"), sim.port()));
  }

  // Sets the configuration change counter of command 0 in the simulated device (bytes 14 and
  // 15 of its reply), as the device counts it up when a tool writes to it.
  static void set_change_counter(sim::Simulator& sim, std::uint16_t counter) {
    sim.with_model([counter](sim::DeviceModel& model) {
      Bytes identity = model.data(0);
      identity.at(14) = static_cast<std::uint8_t>(counter >> 8);
      identity.at(15) = static_cast<std::uint8_t>(counter & 0xFF);
      model.set_data(0, identity);
    });
  }

  // Starts the service again with the fixture's settings; alice signs in anew.
  void restart() {
    running_.reset();
    start();
    token_ = token_for("alice", "Correct-Horse-7");
  }

  std::optional<std::size_t> keep_;
  bool history_on_ = true;
};

sim::DeviceConfig config_with_id(const char* identifier, std::uint32_t device_id) {
  auto config = sim::config_for(identifier);
  config.device_id = device_id;
  return config;
}

}  // namespace

TEST_F(HistoryRecording, EveryReadIsRecordedWithAccountStationPortAndUniqueId) {
  struct Case {
    const char* device;
    const char* identifier;
  };
  // One of each kind: identity read in the constructor (relay), in the read (blower, SIGO), or
  // not at all (buzzer).
  const Case cases[] = {{"zr", "ZR"}, {"pst", "PST"}, {"zepa_ab_i", "ZEPA_AB_I"}, {"sigo_ta", "SIGO_TA"}};
  std::uint32_t device_id = 0x10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    sim::Simulator sim(config_with_id(c.identifier, ++device_id));
    set_change_counter(sim, 41);
    auto res = read(c.device, sim);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_FALSE(res->has_header("X-History-Warning")) << res->get_header_value("X-History-Warning");

    const UniqueId id{0xCA, *sim::type_code_of(c.identifier), device_id};
    auto store = history();
    const auto events = store.list_events(id, {});
    ASSERT_EQ(events.total, 1U) << id.text();
    const auto& e = events.items.front();
    EXPECT_EQ(e.action, Action::kRead);
    EXPECT_EQ(e.account, "alice");
    EXPECT_EQ(e.station, "bench-3");
    EXPECT_EQ(e.port, sim.port());
    EXPECT_EQ(e.model, c.identifier);
    EXPECT_EQ(e.config_change_counter, 41);
    EXPECT_EQ(e.time, clock_.now());
    EXPECT_TRUE(e.changes.empty());

    // The configuration is the model's file of what the device holds, as the command line's
    // read saves it.
    const auto configuration = store.configuration(e.configuration_hash);
    ASSERT_TRUE(configuration);
    const auto file = base_.root() / (std::string(c.device) + ".xml");
    const auto saved = run_velmora({"-m", "r", "-i", c.identifier, "-c", sim.port(), "-p", file.string()});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(configuration->xml, read_text(file));
    EXPECT_EQ(configuration->fields, web::api::config_fields(Json::parse(res->body)));
  }
}

TEST_F(HistoryRecording, ReadsOfAnUnchangedDeviceShareOneConfiguration) {
  sim::Simulator sim(config_with_id("SIGO_TA", 7));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(read("sigo_ta", sim)->status, 200);
  auto store = history();
  const auto stats = store.statistics();
  EXPECT_EQ(stats.events, 3U);
  EXPECT_EQ(stats.configurations, 1U);
  const auto devices = store.list_devices({});
  ASSERT_EQ(devices.items.size(), 1U);
  EXPECT_EQ(devices.items[0].device.text(), "CA-" + fmt::format("{:02X}", *sim::type_code_of("SIGO_TA")) + "-000007");
  EXPECT_EQ(devices.items[0].model, "SIGO_TA");
}

// The action of a second read follows from whether the configuration and the change counter
// moved since the first.
TEST_F(HistoryRecording, ReadFindsAChangeMadeElsewhereOnlyWhenTheCounterMoved) {
  struct Case {
    const char* name;
    bool change_configuration;
    bool move_counter;
    Action expected;
  };
  const Case cases[] = {
      {"nothing changed", false, false, Action::kRead},
      {"counter only", false, true, Action::kRead},
      {"configuration and counter", true, true, Action::kChangedElsewhere},
      {"configuration only", true, false, Action::kRead},
  };
  std::uint32_t device_id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Simulator sim(config_with_id("SIGO_TA", ++device_id));
    set_change_counter(sim, 3);
    auto first = read("sigo_ta", sim);
    ASSERT_EQ(first->status, 200);
    if (c.change_configuration) {
      // Another tag, as a handheld would write it: command 13 holds tag, descriptor and date.
      sim.with_model([](sim::DeviceModel& model) {
        Bytes tag = model.data(13);
        tag.at(0) = static_cast<std::uint8_t>(tag.at(0) ^ 0x04);
        model.set_data(13, tag);
      });
    }
    if (c.move_counter) set_change_counter(sim, 4);
    clock_.advance(std::chrono::seconds(5));
    ASSERT_EQ(read("sigo_ta", sim)->status, 200);

    const auto events = history().list_events(UniqueId{0xCA, *sim::type_code_of("SIGO_TA"), device_id}, {});
    ASSERT_EQ(events.total, 2U);
    EXPECT_EQ(events.items[0].action, c.expected);
    EXPECT_EQ(events.items[1].action, Action::kRead);
    if (c.change_configuration) {
      ASSERT_EQ(events.items[0].changes.size(), 1U);
      EXPECT_EQ(events.items[0].changes[0].attribute_name, "tag");
      EXPECT_NE(events.items[0].configuration_hash, events.items[1].configuration_hash);
    } else {
      EXPECT_TRUE(events.items[0].changes.empty());
      EXPECT_EQ(events.items[0].configuration_hash, events.items[1].configuration_hash);
    }
  }
}

// The command line writes a configuration file into the device between two reads of the
// service: the second read records it as changed elsewhere, with the tag that changed.
TEST_F(HistoryRecording, CommandLineWriteBetweenTwoReadsIsChangedElsewhere) {
  sim::Simulator sim(config_with_id("SIGO_TA", 0x4242));
  auto first = read("sigo_ta", sim);
  ASSERT_EQ(first->status, 200);
  auto fields = Json::parse(first->body);
  std::string old_tag;
  for (auto& f : fields) {
    if (f["attribute_name"] == "tag") {
      old_tag = f["value"].get<std::string>();
      f["value"] = "PLANT7";
    }
  }
  auto file = post(device_path("sigo_ta", "save/"), fields.dump());
  ASSERT_EQ(file->status, 200) << file->body;
  const auto path = base_.root() / "plant7.xml";
  write_text(path, file->body);
  const auto written = run_velmora({"-m", "w", "-i", "SIGO_TA", "-c", sim.port(), "-p", path.string()});
  ASSERT_EQ(written.status, 0) << written.err;
  // The device counts the write (one up per accepted write command; the simulator is told).
  set_change_counter(sim, 9);

  clock_.advance(std::chrono::minutes(3));
  ASSERT_EQ(read("sigo_ta", sim)->status, 200);
  const auto events = history().list_events(UniqueId{0xCA, *sim::type_code_of("SIGO_TA"), 0x4242}, {});
  ASSERT_EQ(events.total, 2U);
  const auto& e = events.items[0];
  EXPECT_EQ(e.action, Action::kChangedElsewhere);
  EXPECT_EQ(e.account, "alice");
  EXPECT_EQ(e.tag, "PLANT7");
  EXPECT_EQ(e.config_change_counter, 9);
  EXPECT_THAT(e.changes, ::testing::Contains(FieldChange{"HartTelegram13And18", "tag", old_tag, "PLANT7"}));
}

TEST_F(HistoryRecording, KeepsOnlyTheSetNumberOfConfigurationsPerDevice) {
  keep_ = 2;
  restart();
  sim::Simulator sim(config_with_id("SIGO_TA", 5));
  for (std::uint8_t n = 0; n < 4; ++n) {
    sim.with_model([n](sim::DeviceModel& model) {
      Bytes tag = model.data(13);
      tag.at(0) = static_cast<std::uint8_t>(0x04 + n);
      model.set_data(13, tag);
    });
    clock_.advance(std::chrono::seconds(1));
    ASSERT_EQ(read("sigo_ta", sim)->status, 200);
  }
  auto store = history();
  const UniqueId id{0xCA, *sim::type_code_of("SIGO_TA"), 5};
  EXPECT_EQ(store.configurations(id).size(), 2U);
  EXPECT_EQ(store.list_events(id, {}).total, 2U);
}

// A history that cannot be opened (here a folder stands where its file would be) leaves every
// read working; each answer says that nothing was recorded.
TEST_F(HistoryRecording, HistoryThatCannotBeWrittenIsAWarningNotAFailedRead) {
  running_.reset();
  fs::remove_all(base_.path() / web::kHistoryDatabaseFile);
  fs::create_directories(base_.path() / web::kHistoryDatabaseFile / "in-the-way");
  restart();
  sim::Simulator sim(config_with_id("SIGO_TA", 5));
  auto res = read("sigo_ta", sim);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_THAT(res->get_header_value("X-History-Warning"), ::testing::StartsWith("The history could not record this: "));
  EXPECT_FALSE(Json::parse(res->body).empty());
}

TEST_F(HistoryRecording, HistoryTurnedOffRecordsNothingAndWarnsOfNothing) {
  running_.reset();
  fs::remove(base_.path() / web::kHistoryDatabaseFile);
  history_on_ = false;
  restart();
  sim::Simulator sim(config_with_id("SIGO_TA", 5));
  auto res = read("sigo_ta", sim);
  ASSERT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("X-History-Warning"));
  EXPECT_FALSE(fs::exists(base_.path() / web::kHistoryDatabaseFile));
}
