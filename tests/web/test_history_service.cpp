// What the service records in the configuration history, against simulated devices: every read
// with its account, station, port and unique ID; a change made by another tool between two
// reads; a record that cannot be made is a warning, never a failed read.
#include <fmt/format.h>
#include <set>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device_api_fixture.hpp"
#include "tests/cli/process.hpp"
#include "web/api/history_recording.hpp"
#include "web/velmora/history_export.hpp"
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
    EXPECT_FALSE(res->has_header("X-Warnings")) << res->get_header_value("X-Warnings");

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

  clock_.advance(std::chrono::minutes(3));
  ASSERT_EQ(read("sigo_ta", sim)->status, 200);
  const auto events = history().list_events(UniqueId{0xCA, *sim::type_code_of("SIGO_TA"), 0x4242}, {});
  ASSERT_EQ(events.total, 2U);
  const auto& e = events.items[0];
  EXPECT_EQ(e.action, Action::kChangedElsewhere);
  EXPECT_EQ(e.account, "alice");
  EXPECT_EQ(e.tag, "PLANT7");
  // The device counted the command line's writes (one up per accepted write command).
  ASSERT_TRUE(e.config_change_counter && events.items[1].config_change_counter);
  EXPECT_GT(*e.config_change_counter, *events.items[1].config_change_counter);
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
  EXPECT_THAT(res->get_header_value("X-Warnings"), ::testing::StartsWith("[\"The history could not record this: "));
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
  EXPECT_FALSE(res->has_header("X-Warnings"));
  EXPECT_FALSE(fs::exists(base_.path() / web::kHistoryDatabaseFile));
}

// ---- The history's routes --------------------------------------------------------------------

TEST_F(HistoryRecording, RoutesListDevicesEventsConfigurationsAndTheirDifferences) {
  sim::Simulator relay(config_with_id("ZR", 0x99));
  sim::Simulator sigo(config_with_id("SIGO_TA", 0x4242));
  ASSERT_EQ(read("sigo_ta", sigo)->status, 200);
  clock_.advance(std::chrono::seconds(1));
  ASSERT_EQ(read("zr", relay)->status, 200);
  clock_.advance(std::chrono::seconds(1));
  sigo.with_model([](sim::DeviceModel& model) {
    Bytes tag = model.data(13);
    tag.at(0) = static_cast<std::uint8_t>(tag.at(0) ^ 0x04);
    model.set_data(13, tag);
  });
  set_change_counter(sigo, 1);
  auto changed = read("sigo_ta", sigo);
  ASSERT_EQ(changed->status, 200);
  const std::string sigo_id = fmt::format("CA-{:02X}-004242", *sim::type_code_of("SIGO_TA"));

  auto devices = body_json(get("/api/history/devices/"));
  EXPECT_EQ(devices["count"], 2);
  ASSERT_EQ(devices["results"].size(), 2U);
  const auto& newest = devices["results"][0];
  EXPECT_EQ(newest["unique_id"], sigo_id);
  EXPECT_EQ(newest["model"], "SIGO_TA");
  EXPECT_EQ(newest["configurations"], 2);
  EXPECT_EQ(newest["events"], 2);
  auto second_page = body_json(get("/api/history/devices/?page=2&page_size=1"));
  EXPECT_EQ(second_page["count"], 2);
  ASSERT_EQ(second_page["results"].size(), 1U);
  EXPECT_EQ(second_page["results"][0]["model"], "ZR");

  auto events = body_json(get("/api/history/devices/" + sigo_id + "/events/"));
  EXPECT_EQ(events["count"], 2);
  ASSERT_EQ(events["results"].size(), 2U);
  const auto latest = events["results"][0];
  const auto earliest = events["results"][1];
  EXPECT_EQ(latest["action"], "Changed elsewhere");
  EXPECT_EQ(earliest["action"], "Read");
  EXPECT_EQ(latest["account"], "alice");
  EXPECT_EQ(latest["station"], "bench-3");
  EXPECT_EQ(latest["config_change_counter"], 1);
  EXPECT_THAT(latest["time"].get<std::string>(), ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z"));
  ASSERT_EQ(latest["changes"].size(), 1U);
  EXPECT_EQ(latest["changes"][0]["attribute_name"], "tag");
  EXPECT_FALSE(latest.contains("written"));

  // The configuration as the form shows it: the same fields as the read that found it.
  const std::string hash = latest["configuration"];
  auto fields = get("/api/history/configurations/" + hash + "/");
  ASSERT_EQ(fields->status, 200) << fields->body;
  EXPECT_EQ(body_json(fields), body_json(changed));

  auto file = get("/api/history/configurations/" + hash + "/file/");
  ASSERT_EQ(file->status, 200);
  EXPECT_EQ(file->body, history().configuration(hash)->xml);
  EXPECT_THAT(file->get_header_value("Content-Disposition"), ::testing::StartsWith("attachment; filename=SIGO_TA-"));
  auto named = get("/api/history/configurations/" + hash + "/file/?event=" + latest["event_id"].get<std::string>());
  EXPECT_THAT(named->get_header_value("Content-Disposition"),
              ::testing::MatchesRegex("attachment; filename=sigo_ta-.*-" + sigo_id + "-[0-9]{8}T[0-9]{6}Z[.]xml"));

  auto compared = body_json(get("/api/history/compare/" + earliest["configuration"].get<std::string>() + "/" + hash + "/"));
  EXPECT_EQ(compared["model"], "SIGO_TA");
  ASSERT_EQ(compared["groups"].size(), 1U);
  ASSERT_EQ(compared["groups"][0]["fields"].size(), 1U);
  const auto& difference = compared["groups"][0]["fields"][0];
  EXPECT_EQ(difference["attribute_name"], "tag");
  EXPECT_EQ(difference["first"], latest["changes"][0]["before"]);
  EXPECT_EQ(difference["second"], latest["changes"][0]["after"]);
}

TEST_F(HistoryRecording, RoutesRefuseWhatTheHistoryDoesNotHold) {
  sim::Simulator sigo(config_with_id("SIGO_TA", 1));
  ASSERT_EQ(read("sigo_ta", sigo)->status, 200);
  const std::string known = body_json(get("/api/history/devices/"))["results"][0]["unique_id"];
  const std::string unknown_hash(64, 'a');
  struct Case {
    std::string path;
    int status;
    const char* message;
    const char* german;
  };
  const Case cases[] = {
      {"/api/history/devices/CA-00-000000/events/", 404, "This device is not in the history",
       "Dieses Gerät ist nicht in der Historie"},
      {"/api/history/devices/not-an-id/events/", 404, "This device is not in the history",
       "Dieses Gerät ist nicht in der Historie"},
      {"/api/history/configurations/" + unknown_hash + "/", 404, "This configuration is not in the history",
       "Diese Konfiguration ist nicht in der Historie"},
      {"/api/history/configurations/not-a-hash/file/", 404, "This configuration is not in the history",
       "Diese Konfiguration ist nicht in der Historie"},
      {"/api/history/compare/" + unknown_hash + "/" + unknown_hash + "/", 404, "This configuration is not in the history",
       "Diese Konfiguration ist nicht in der Historie"},
      {"/api/history/devices/?page=0", 400, "Invalid page: page counts from 1, page_size from 1 to 500",
       "Ungültige Seite: page zählt ab 1, page_size von 1 bis 500"},
      {"/api/history/devices/" + known + "/events/?page_size=501", 400,
       "Invalid page: page counts from 1, page_size from 1 to 500",
       "Ungültige Seite: page zählt ab 1, page_size von 1 bis 500"},
      {"/api/history/devices/?page=2x", 400, "Invalid page: page counts from 1, page_size from 1 to 500",
       "Ungültige Seite: page zählt ab 1, page_size von 1 bis 500"},
  };
  for (const auto& c : cases) {
    auto res = get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(body_json(res), error_json(c.status, c.message)) << c.path;
    auto german = get(c.path, {{"Accept-Language", "de"}});
    EXPECT_EQ(body_json(german), error_json(c.status, c.german)) << c.path;
  }
  // A page after the last is empty, not an error.
  auto beyond = body_json(get("/api/history/devices/?page=9"));
  EXPECT_EQ(beyond["count"], 1);
  EXPECT_TRUE(beyond["results"].empty());
  // The usual token.
  EXPECT_EQ(client().Get("/api/history/devices/")->status, 401);
}

TEST_F(HistoryRecording, RoutesOfAHistoryTurnedOffAnswerThatItIsNotAvailable) {
  history_on_ = false;
  restart();
  auto res = get("/api/history/devices/");
  EXPECT_EQ(res->status, 503);
  EXPECT_EQ(body_json(res), error_json(503, "The configuration history is not available"));
}

// ---- Writes ----------------------------------------------------------------------------------

namespace {

Json with_value(Json fields, const std::string& attribute, const Json& value) {
  for (auto& f : fields)
    if (f["attribute_name"] == attribute) f["value"] = value;
  return fields;
}

}  // namespace

// A write keeps what the device held before it and what it left, with the account and the
// change list; a write of a history version is "Restored".
TEST_F(HistoryRecording, WriteRecordsTheConfigurationFoundBeforeAndTheOneLeftAfter) {
  sim::Simulator sim(config_with_id("ZEPA_AB_I", 0x77));
  const UniqueId id{0xCA, *sim::type_code_of("ZEPA_AB_I"), 0x77};
  auto first = read("zepa_ab_i", sim);
  ASSERT_EQ(first->status, 200);
  const auto read_list = Json::parse(first->body);
  clock_.advance(std::chrono::seconds(10));
  auto written = post(with_port(device_path("zepa_ab_i", "write/"), sim.port()),
                      with_value(read_list, "averaging_time", 600).dump());
  ASSERT_EQ(written->status, 200) << written->body;
  EXPECT_FALSE(written->has_header("X-Warnings")) << written->get_header_value("X-Warnings");

  auto events = history().list_events(id, {});
  ASSERT_EQ(events.total, 3U);
  const auto left = events.items[0];
  const auto found = events.items[1];
  EXPECT_EQ(left.action, Action::kWritten);
  EXPECT_EQ(found.action, Action::kBeforeWrite);
  EXPECT_EQ(found.configuration_hash, events.items[2].configuration_hash);  // as the read found it
  EXPECT_TRUE(found.changes.empty());
  EXPECT_EQ(left.account, "alice");
  EXPECT_THAT(left.changes, ::testing::ElementsAre(FieldChange{"AirBlowerTelegramMainParameters", "averaging_time",
                                                               "300", "600"}));
  EXPECT_EQ(history().configuration(left.configuration_hash)->fields,
            web::api::config_fields(Json::parse(written->body)));

  // The first version written back, named as a version of the history.
  clock_.advance(std::chrono::seconds(10));
  auto restored = post(with_port(device_path("zepa_ab_i", "write/"), sim.port()) + "&history_version=" +
                           found.configuration_hash,
                       read_list.dump());
  ASSERT_EQ(restored->status, 200) << restored->body;
  events = history().list_events(id, {});
  ASSERT_EQ(events.total, 5U);
  EXPECT_EQ(events.items[0].action, Action::kRestored);
  EXPECT_EQ(events.items[0].configuration_hash, found.configuration_hash);
  EXPECT_EQ(events.items[1].action, Action::kBeforeWrite);
  EXPECT_EQ(events.items[1].configuration_hash, left.configuration_hash);

  // A version the history does not hold is written all the same, as a plain write, and said so.
  auto unknown = post(with_port(device_path("zepa_ab_i", "write/"), sim.port()) + "&history_version=nothing",
                      read_list.dump());
  ASSERT_EQ(unknown->status, 200);
  EXPECT_EQ(history().list_events(id, {}).items[0].action, Action::kWritten);
  EXPECT_EQ(Json::parse(unknown->get_header_value("X-Warnings")),
            Json::array({"The version to restore is not in the history: nothing"}));
}

// A write that stops half-way records the configuration found before it and which telegrams
// went in and which did not.
TEST_F(HistoryRecording, InterruptedWriteRecordsWhatWentInAndWhatDidNot) {
  sim::Simulator sim(config_with_id("ZEPA_AB_I", 0x78));
  auto fields = Json::parse(read("zepa_ab_i", sim)->body);
  fields = with_value(fields, "averaging_time", 600);
  fields = with_value(fields, "blower_output_current_max", 1700);
  for (auto& f : fields)
    if (f["attribute_name"] == "input_activation") f["value"] = !f["value"].get<bool>();
  // The input parameters (command 140) come third: the device falls silent there.
  sim.set_fault(140, sim::Fault::silence());
  auto res = post(with_port(device_path("zepa_ab_i", "write/"), sim.port()), fields.dump());
  ASSERT_EQ(res->status, 400);

  const auto events = history().list_events(UniqueId{0xCA, *sim::type_code_of("ZEPA_AB_I"), 0x78}, {});
  ASSERT_EQ(events.total, 3U);
  const auto& interrupted = events.items[0];
  EXPECT_EQ(interrupted.action, Action::kInterruptedWrite);
  EXPECT_EQ(events.items[1].action, Action::kBeforeWrite);
  EXPECT_EQ(interrupted.configuration_hash, events.items[1].configuration_hash);
  EXPECT_THAT(interrupted.written,
              ::testing::ElementsAre("AirBlowerTelegramMainParameters", "AirBlowerTelegramblowerOutputCurrent"));
  EXPECT_FALSE(interrupted.not_written.empty());
  auto listed = body_json(get("/api/history/devices/" + interrupted.device.text() + "/events/"));
  EXPECT_EQ(listed["results"][0]["written"], Json(interrupted.written));
  EXPECT_EQ(listed["results"][0]["not_written"], Json(interrupted.not_written));
}

// ---- The service program's history commands --------------------------------------------------

TEST(HistoryFileNames, AreModelTagUniqueIdAndTimeInPlainParts) {
  using web::history::history_file_name;
  const UniqueId id{0xCA, 0x2C, 0x000007};
  const auto time = std::chrono::system_clock::time_point{std::chrono::seconds{1'799'020'031}};  // 2027-01-03 23:47:11
  struct Case {
    const char* model;
    const char* tag;
    const char* expected;
  };
  const Case cases[] = {
      {"SIGO_TA", "PLANT7", "sigo_ta-PLANT7-CA-2C-000007-20270103T234711Z.xml"},
      {"ZR", "", "zr-none-CA-2C-000007-20270103T234711Z.xml"},
      {"SIGO_TA", "../../ETC", "sigo_ta-ETC-CA-2C-000007-20270103T234711Z.xml"},
      {"SIGO_TA", "A/B C", "sigo_ta-A_B_C-CA-2C-000007-20270103T234711Z.xml"},
      {"ZEPA_AB_I", "TT 1  ", "zepa_ab_i-TT_1-CA-2C-000007-20270103T234711Z.xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(history_file_name(c.model, c.tag, id, time), c.expected) << c.tag;
}

TEST_F(HistoryRecording, ServiceCommandsPrintTheHistoryAndExportItsConfigurationsAsFiles) {
  sim::Simulator relay(config_with_id("ZR", 0x21));
  sim::Simulator sigo(config_with_id("SIGO_TA", 0x22));
  ASSERT_EQ(read("zr", relay)->status, 200);
  ASSERT_EQ(read("sigo_ta", sigo)->status, 200);
  sigo.with_model([](sim::DeviceModel& model) {
    Bytes tag = model.data(13);
    tag.at(0) = static_cast<std::uint8_t>(tag.at(0) ^ 0x04);
    model.set_data(13, tag);
  });
  clock_.advance(std::chrono::seconds(2));
  ASSERT_EQ(read("sigo_ta", sigo)->status, 200);
  const auto program = velmora_program("velmora-service");
  const std::string base = base_.path().string();

  const auto printed = run_process(program, {"history", "--base-dir", base});
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_THAT(printed.out, ::testing::HasSubstr("Devices: 2\n"));
  EXPECT_THAT(printed.out, ::testing::HasSubstr("Configurations: 3\n"));
  EXPECT_THAT(printed.out, ::testing::HasSubstr("Events: 3\n"));
  EXPECT_THAT(printed.out, ::testing::ContainsRegex("Size: [1-9][0-9]* bytes"));

  const auto folder = base_.root() / "backup";
  const auto all = run_process(program, {"exporthistory", folder.string(), "--base-dir", base});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_THAT(all.out, ::testing::HasSubstr("3 configurations written to "));
  auto store = history();
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    names.insert(name);
    EXPECT_THAT(name, ::testing::MatchesRegex("(zr|sigo_ta)-[A-Za-z0-9_-]+-CA-[0-9A-F]{2}-0000(21|22)-[0-9]{8}T[0-9]{6}Z[.]xml"))
        << name;
    // Each file is a stored configuration byte for byte.
    EXPECT_TRUE(store.configuration(web::history::configuration_hash(read_text(entry.path())))) << name;
  }
  EXPECT_EQ(names.size(), 3U);

  const auto sigo_id = UniqueId{0xCA, *sim::type_code_of("SIGO_TA"), 0x22}.text();
  const auto one = run_process(program, {"exporthistory", (base_.root() / "one").string(), "--device", sigo_id,
                                         "--base-dir", base});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(base_.root() / "one"), fs::directory_iterator()), 2);

  const auto wrong = run_process(program, {"exporthistory", folder.string(), "--device", "../x", "--base-dir", base});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, ::testing::HasSubstr("is no unique ID"));
}

// A write refused before anything went to the device (here a stale edit) records nothing.
TEST_F(HistoryRecording, RefusedWriteRecordsNothing) {
  sim::Simulator sim(config_with_id("ZEPA_AB_I", 0x79));
  auto fields = Json::parse(read("zepa_ab_i", sim)->body);
  for (auto& f : fields) {
    if (f["attribute_name"] == "averaging_time") {
      f["expected_value"] = 301;
      f["value"] = 600;
    }
  }
  auto res = post(with_port(device_path("zepa_ab_i", "write/"), sim.port()), fields.dump());
  ASSERT_EQ(res->status, 409) << res->body;
  const auto events = history().list_events(UniqueId{0xCA, *sim::type_code_of("ZEPA_AB_I"), 0x79}, {});
  ASSERT_EQ(events.total, 1U);
  EXPECT_EQ(events.items[0].action, Action::kRead);
}
