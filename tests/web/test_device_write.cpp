// The write route against simulated devices: what it sends (only the telegrams that change),
// what it refuses before sending anything (a stale edit, a device value that cannot be written
// back, a record naming a key twice), and what it reports (how far a failed write got, the
// warnings, the configuration change counter).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "device_api_fixture.hpp"
#include "sim/time_relay.hpp"

using namespace velmora;
using namespace velmora::web::testing;
using Json = nlohmann::ordered_json;

namespace {

class DeviceWrite : public DeviceApiTest {
 protected:
  void configure(web::ServiceOptions& options) override { options.port_wait = std::chrono::milliseconds(20'000); }

  httplib::Result write(const std::string& device, const sim::Simulator& sim, const Json& list) {
    return post(with_port(device_path(device, "write/"), sim.port()), list.dump());
  }
  Json read_list(const std::string& device, const sim::Simulator& sim) {
    auto res = get(with_port(device_path(device, "read/"), sim.port()));
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    return body_json(res);
  }
};

Json field_named(const Json& fields, const std::string& attribute) {
  for (const auto& f : fields)
    if (f["attribute_name"] == attribute) return f;
  ADD_FAILURE() << "no field " << attribute;
  return Json::object();
}

std::vector<int> commands_of(const sim::Simulator& sim) {
  std::vector<int> out;
  for (const auto& r : sim.requests()) out.push_back(r.command);
  return out;
}

std::size_t count_of(const std::vector<int>& commands, int command) {
  return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
}

// One field per device kind, the command that writes its telegram and the one that reads it.
struct OneField {
  std::string device;
  std::string attribute;
  Json value;
  int write_command;
  int read_command;
};
const std::vector<OneField>& one_fields() {
  static const std::vector<OneField> rows{
      {"zr", "threshold", 20, 144, 145},
      {"zepa_ab_i", "averaging_time", 600, 141, 131},
      {"sigo_ta", "tag", "PLANT7", 18, 13},
      {"sigo_tlsa", "tag", "PLANT7", 18, 13},
  };
  return rows;
}

}  // namespace

// The device is read once, the one telegram that changes is written and read back, and
// nothing else goes out.
TEST_F(DeviceWrite, AOneFieldListSendsExactlyOneWriteCommandAndReadsThatTelegramBack) {
  for (const auto& row : one_fields()) {
    SCOPED_TRACE(row.device);
    sim::Simulator sim(sim::config_for(identifier_of_name(row.device)));
    auto field = field_named(read_list(row.device, sim), row.attribute);
    auto full_read = commands_of(sim);
    sim.clear_requests();
    field["value"] = row.value;
    auto res = write(row.device, sim, Json::array({field}));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(field_named(body_json(res), row.attribute)["value"], row.value);

    auto sent = commands_of(sim);
    ASSERT_EQ(count_of(sent, row.write_command), 1u);
    auto at = std::find(sent.begin(), sent.end(), row.write_command);
    // Before it only what a read sends (the model's checks read the firmware and variant of
    // the relay again), after it the read-back and command 0 for the change counter.
    for (auto it = sent.begin(); it != at; ++it)
      EXPECT_NE(std::find(full_read.begin(), full_read.end(), *it), full_read.end()) << *it;
    EXPECT_EQ(std::vector<int>(at + 1, sent.end()), (std::vector<int>{row.read_command, 0}));
  }
}

// An empty list, and the read list posted back as it came, change nothing and send no write.
TEST_F(DeviceWrite, AListThatChangesNothingWritesNothing) {
  for (const auto& device : all_device_names()) {
    SCOPED_TRACE(device);
    sim::Simulator sim(sim::config_for(identifier_of_name(device)));
    auto before = sim.stored();
    sim.clear_requests();
    auto read = read_list(device, sim);
    auto read_commands = commands_of(sim);
    for (const auto& list : {Json::array(), read}) {
      sim.clear_requests();
      auto res = write(device, sim, list);
      ASSERT_TRUE(res);
      ASSERT_EQ(res->status, 200) << res->body;
      EXPECT_EQ(sim.stored(), before);
      // Every request was one of the read's own (the frame log holds no write command).
      for (int command : commands_of(sim))
        EXPECT_NE(std::find(read_commands.begin(), read_commands.end(), command), read_commands.end()) << command;
      EXPECT_EQ(body_json(res), read);
    }
  }
}

// The time relay's calculated fields (current monitoring, signalling, mode) come from the
// device's read when a list leaves them out: one field is enough.
TEST_F(DeviceWrite, ATimeRelayTakesAOneFieldListAndAnEmptyOneWithoutTouchingItsOtherValues) {
  sim::Simulator sim(sim::config_for("ZR"));
  auto before = sim.data(145);
  auto res = write("zr", sim, Json::array());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(sim.data(145), before);
  EXPECT_EQ(count_of(commands_of(sim), 144), 0u);

  auto field = field_named(body_json(res), "threshold");
  field["value"] = 20;
  res = write("zr", sim, Json::array({field}));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto after = sim.data(145);
  ASSERT_EQ(after.size(), before.size());
  // Byte 3 is the threshold, the last but four the CRC; nothing else moved.
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i == 3 || i == sim::kTimeRelayCrcOffset) continue;
    EXPECT_EQ(after[i], before[i]) << "byte " << i;
  }
  EXPECT_EQ(after[3], 20);
}

TEST_F(DeviceWrite, AStaleExpectedValueIsRefusedWith409AndNothingIsWritten) {
  sim::Simulator sim(sim::config_for("SIGO_TA"));
  auto read = read_list("sigo_ta", sim);
  auto tag = field_named(read, "tag");
  auto descriptor = field_named(read, "descriptor");
  // Another client changes the tag in between.
  auto theirs = tag;
  theirs["value"] = "THEIRS";
  ASSERT_EQ(write("sigo_ta", sim, Json::array({theirs}))->status, 200);
  auto stored = sim.stored();
  sim.clear_requests();

  auto mine = tag;
  mine["expected_value"] = tag["value"];
  mine["value"] = "MINE";
  auto unchanged = descriptor;
  unchanged["expected_value"] = descriptor["value"];
  auto res = write("sigo_ta", sim, Json::array({mine, unchanged}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 409);
  Json expected = error_json(409, "The device has changed since it was read");
  expected["conflicts"] = Json::array({Json{{"telegram_identifier", tag["telegram_identifier"]},
                                            {"attribute_name", "tag"},
                                            {"expected_value", tag["value"]},
                                            {"device_value", "THEIRS"}}});
  EXPECT_EQ(body_json(res), expected);
  EXPECT_EQ(sim.stored(), stored);
  EXPECT_EQ(count_of(commands_of(sim), 18), 0u);

  // With the value it holds now as the expected one, the same edit goes in.
  mine["expected_value"] = "THEIRS";
  res = write("sigo_ta", sim, Json::array({mine, unchanged}));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(field_named(body_json(res), "tag")["value"], "MINE");
}

// A relay holding a start-up delay of 1 s (its lower bound is 2): a list that leaves the delay
// out is refused at that field; a full list, the page's, writes and repairs it.
TEST_F(DeviceWrite, ADeviceHoldingAValueOutOfRangeIsRepairedByAFullListAndNamedToAShortOne) {
  sim::Simulator sim(sim::config_for("ZR"));
  constexpr std::size_t kStartupByte = 20;
  sim.set_field("145:startup=1");
  auto parameters = sim.data(145);
  ASSERT_EQ(parameters[kStartupByte], 1);

  auto defaults = body_json(get(device_path("zr")));
  auto threshold = field_named(defaults, "threshold");
  threshold["value"] = 20;
  auto res = write("zr", sim, Json::array({threshold}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(body_json(res),
            Json::parse(R"([{}, {"startup": ["The device holds 1, outside the allowed range 2 to 250"]}])"));
  EXPECT_EQ(sim.data(145), parameters);
  EXPECT_EQ(count_of(commands_of(sim), 144), 0u);

  res = write("zr", sim, defaults);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(field_named(body_json(res), "startup")["value"], 2);
  EXPECT_EQ(sim.data(145)[kStartupByte], 2);
}

// A read shows what the device holds, a value outside its range included (the page marks it;
// a write repairs it), with the bounds the value should keep.
TEST_F(DeviceWrite, AReadShowsAValueOutsideItsRangeAsTheDeviceHoldsIt) {
  struct Row {
    const char* identifier;
    const char* setting;
    const char* attribute;
    int held;
    double upper;
  };
  for (const auto& row : {Row{"ZR", "145:startup=1", "startup", 1, 250}, Row{"SIGO_TA", "141/0546462B:@7=09", "filter_level", 9, 5}}) {
    SCOPED_TRACE(row.identifier);
    sim::Simulator sim(sim::config_for(row.identifier));
    sim.set_field(row.setting);
    auto name = row.identifier == std::string("ZR") ? std::string("zr") : std::string("sigo_ta");
    auto field = field_named(read_list(name, sim), row.attribute);
    EXPECT_EQ(field["value"], row.held);
    EXPECT_EQ(field["upper_bound"], row.upper);
  }
}

// The device falls silent at the third write telegram: the answer keeps the failure and names
// what went in and what did not.
TEST_F(DeviceWrite, AWriteThatFailsHalfWaySaysWhichTelegramsWentIn) {
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"));
  auto fields = read_list("zepa_ab_i", sim);
  for (auto& f : fields) {
    if (f["attribute_name"] == "averaging_time") f["value"] = 600;
    if (f["attribute_name"] == "blower_output_current_max") f["value"] = 1700;
    if (f["attribute_name"] == "input_activation") f["value"] = !f["value"].get<bool>();
  }
  sim.set_fault_writes(sim::Fault::silence().after(2));
  auto res = write("zepa_ab_i", sim, fields);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  Json expected = error_json(400, "Could not read from COM-port.");
  expected["written"] = Json::array({"AirBlowerTelegramMainParameters", "AirBlowerTelegramblowerOutputCurrent"});
  expected["not_written"] = Json::array(
      {"AirBlowerTelegramInputParameters", "AirBlowerTelegramInputParameters", "AirBlowerTelegramInputParameters"});
  expected["partial"] = true;
  EXPECT_EQ(body_json(res), expected);
}

TEST_F(DeviceWrite, ARecordNamingAKeyTwiceIsRefusedBeforeTheDeviceIsTouched) {
  sim::Simulator sim(sim::config_for("SIGO_TA"));
  auto tag = field_named(read_list("sigo_ta", sim), "tag");
  sim.clear_requests();
  std::string text = tag.dump();
  text.insert(text.size() - 1, R"(,"value":"SECOND")");
  auto res = post(with_port(device_path("sigo_ta", "write/"), sim.port()), "[" + text + "]");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(body_json(res)["message"], "JSON parse error - duplicate key \"value\"");
  EXPECT_TRUE(sim.requests().empty());
}

// Read and write answers carry command 0's change counter, exposed to the page like the
// warnings header.
TEST_F(DeviceWrite, ReadAndWriteAnswersCarryTheChangeCounterInAnExposedHeader) {
  for (const auto& device : {std::string("zr"), std::string("pst"), std::string("sigo_ta")}) {
    SCOPED_TRACE(device);
    sim::Simulator sim(sim::config_for(identifier_of_name(device)));
    auto identity = sim.data(0);
    ASSERT_EQ(identity.size(), 17u);
    auto counter = std::to_string(identity[14] << 8 | identity[15]);
    auto res = get(with_port(device_path(device, "read/"), sim.port()), {{"Origin", "http://localhost:3000"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("X-Config-Change-Count"), counter);
    auto exposed = res->get_header_value("Access-Control-Expose-Headers");
    EXPECT_NE(exposed.find("X-Config-Change-Count"), std::string::npos) << exposed;
    EXPECT_NE(exposed.find("X-Warnings"), std::string::npos) << exposed;
    res = write(device, sim, Json::array());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("X-Config-Change-Count"), counter);
  }
  // A write of one telegram is one accepted write command: the counter the answer gives has
  // gone up by one.
  for (const auto& row : one_fields()) {
    SCOPED_TRACE(row.device);
    sim::Simulator sim(sim::config_for(identifier_of_name(row.device)));
    auto before = sim.config_change_count();
    auto field = field_named(read_list(row.device, sim), row.attribute);
    field["value"] = row.value;
    auto res = write(row.device, sim, Json::array({field}));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(sim.config_change_count(), before + 1);
    EXPECT_EQ(res->get_header_value("X-Config-Change-Count"), std::to_string(before + 1));
  }
}

// The relay (firmware 4.2) warns that the list was made for the 4.0 layout; the warning reaches
// the client in a header (a JSON array, one entry per warning) and, when the write fails, in
// the error body too. A SIGO write that changes no support point or coefficient warns of none.
TEST_F(DeviceWrite, TheWarningsOfAWriteReachTheClient) {
  const std::string version_warning =
      "WARNING: version of connected device ist higher than version to write. Check if the correct device is "
      "connected or change your parameters.";
  sim::Simulator relay(sim::config_for("ZR"));
  auto res = write("zr", relay, Json::array());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Json::parse(res->get_header_value("X-Warnings")), Json::array({version_warning}));

  auto threshold = field_named(body_json(res), "threshold");
  threshold["value"] = 20;
  relay.set_fault(144, sim::Fault::first_status(7));  // write-protected
  res = write("zr", relay, Json::array({threshold}));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  auto body = body_json(res);
  EXPECT_EQ(body["warnings"], Json::array({version_warning}));
  EXPECT_FALSE(body.contains("partial"));
  EXPECT_EQ(Json::parse(res->get_header_value("X-Warnings")), Json::array({version_warning}));

  // A SIGO whose support-point replies echo other bytes than it was sent: only a write that
  // sends a support point warns of it.
  sim::Simulator sigo(sim::config_for("SIGO_TA"));
  auto read = read_list("sigo_ta", sigo);
  sigo.set_fault(133, sim::Fault::replace_data(Bytes{0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  auto tag = field_named(read, "tag");
  tag["value"] = "PLANT7";
  res = write("sigo_ta", sigo, Json::array({tag}));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_FALSE(res->has_header("X-Warnings")) << res->get_header_value("X-Warnings");

  Json point;
  for (const auto& f : read)
    if (f["attribute_name"] == "sup_point_y" && f.contains("value") && f["value"].is_number()) point = f;
  ASSERT_TRUE(point.is_object()) << "no support point with a value";
  point["value"] = point["value"].get<double>() + 0.5;
  res = write("sigo_ta", sigo, Json::array({point}));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto warnings = Json::parse(res->get_header_value("X-Warnings"), nullptr, false);
  ASSERT_TRUE(warnings.is_array() && warnings.size() == 1) << res->get_header_value("X-Warnings");
  EXPECT_TRUE(warnings[0].get<std::string>().starts_with("WARNING: Differences in data_in_reply and data_to_write for "))
      << warnings[0];
}

// A service stopped while it writes (its grace over at once) ends the write between two
// telegrams and answers with what went in.
TEST_F(DeviceWrite, AServiceStoppedDuringAWriteAnswersWithWhatWentIn) {
  sim::SimulatorOptions slow;
  slow.line_baud = 1200;  // each exchange takes a few hundred milliseconds
  sim::Simulator sim(sim::config_for("ZEPA_AB_I"), slow);
  auto fields = read_list("zepa_ab_i", sim);
  for (auto& f : fields) {
    if (f["attribute_name"] == "averaging_time") f["value"] = 600;
    if (f["attribute_name"] == "blower_output_current_max") f["value"] = 1700;
    if (f["attribute_name"] == "input_activation") f["value"] = !f["value"].get<bool>();
  }
  sim.clear_requests();
  auto answer = std::async(std::launch::async, [&] { return write("zepa_ab_i", sim, fields); });
  // The second write telegram (the fan current limits, command 144) is on the line.
  ASSERT_TRUE(sim.wait_for_command(144, std::chrono::seconds(30)));
  auto stopping = std::async(std::launch::async, [&] { service().shutdown(std::chrono::milliseconds(0)); });
  auto res = answer.get();
  stopping.get();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  auto body = body_json(res);
  EXPECT_EQ(body["message"], "The service is stopping.");
  EXPECT_EQ(body["partial"], true);
  // Where the stop fell depends on the line; the split is whatever the device received.
  std::vector<std::string> planned{"AirBlowerTelegramMainParameters", "AirBlowerTelegramblowerOutputCurrent",
                                   "AirBlowerTelegramInputParameters", "AirBlowerTelegramInputParameters",
                                   "AirBlowerTelegramInputParameters"};
  auto written = body["written"].get<std::vector<std::string>>();
  auto not_written = body["not_written"].get<std::vector<std::string>>();
  ASSERT_GE(written.size(), 2u);
  ASSERT_FALSE(not_written.empty());
  written.insert(written.end(), not_written.begin(), not_written.end());
  EXPECT_EQ(written, planned);
  auto sent = commands_of(sim);
  EXPECT_EQ(count_of(sent, 141) + count_of(sent, 144) + count_of(sent, 140), planned.size() - not_written.size());
}
