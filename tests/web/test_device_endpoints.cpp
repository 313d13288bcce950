// The device endpoints that need no serial port, driven in process over HTTP: tools, device
// names, the default field list, posted field lists and the reset telegram names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "common/util.hpp"
#include "devices/class_dict.hpp"
#include "service_fixture.hpp"
#include "sim/simulator.hpp"
#include "test_paths.hpp"
#include "web/api/api_messages.hpp"
#include "web/velmora/messages.hpp"

using namespace velmora::web;
using namespace velmora::web::testing;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// Drives the device endpoints of an in-process service over HTTP as a signed-in user and checks
// status codes and bodies. Most tests make one round: fetch a model's default field list, leave it
// or spoil a record, post it back and compare the answer. The fixture builds a new base directory,
// service and account for each test, so nothing carries over between them. Requests name no serial
// port except in the buzzer and blower test, where a simulator shows that refused lists send
// nothing. Two tests walk the device class table itself, so a new model there is covered without a
// change here.
class DeviceEndpoints : public SignedInServiceTest {
 protected:
  // The default field list of the time relay with one value changed.
  Json relay_fields_with(const std::string& attribute, const Json& value) {
    // Changes each record of that name. A name that matches nothing leaves the defaults as they
    // are and reports no failure, so a misspelt attribute would post a valid list.
    auto body = body_json(get("/api/tools/100/devices/zr/"));
    for (auto& f : body)
      if (f["attribute_name"] == attribute) f["value"] = value;
    return body;
  }
};

// Objects of this JSON type keep their key order and compare by it, so the order status_code,
// message is part of what the tests check.
Json error(int status, const std::string& message) { return Json{{"status_code", status}, {"message", message}}; }

}  // namespace

// The body is compared as text, so key order and the lack of blanks count as well as the values.
TEST_F(DeviceEndpoints, ListTheToolTable) {
  auto res = get("/api/tools/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"([{"id":100,"name":"Velmora","img_src":"Link to file"}])");
  // Goes round get(), which would add the bearer token: without one the same path is refused.
  EXPECT_EQ(client().Get("/api/tools/")->status, 401);
}

TEST_F(DeviceEndpoints, ListTheDeviceNamesWithTheKoruConverterOnlyInDebugMode) {
  // Asks the service again at each call, so the second call sees the list of the restarted
  // service.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& d : body_json(get("/api/tools/100/devices/"))) out.push_back(d["name"]);
    return out;
  };
  auto normal = names();
  ASSERT_EQ(normal.size(), 11u);
  EXPECT_EQ(normal.front(), "zr");
  EXPECT_EQ(normal.back(), "sigo_tlsa");
  start(true);  // the account and its token stay in the database
  auto debug = names();
  ASSERT_EQ(debug.size(), 12u);
  EXPECT_EQ(debug.back(), "koru_ta");
}

// The tool is checked before the device: tool 0 with the valid name zr still gets the tool's text.
// Device names are case-sensitive, so ZR is unknown. The twenty-digit tool number is too large for
// 64 bits and must still end as an unknown tool, not as a server error. A path without its closing
// slash matches no route and gets the general text.
TEST_F(DeviceEndpoints, AnswerUnknownToolsAndDevicesWith404AndTheirTexts) {
  struct Row {
    const char* path;
    const char* message;
  } rows[] = {
      {"/api/tools/0/devices/", "No tool given"},
      {"/api/tools/101/devices/", "This tool does not exist"},
      {"/api/tools/0/devices/zr/", "No tool given"},
      {"/api/tools/101/devices/zr/", "This tool does not exist"},
      {"/api/tools/100/devices/nosuch/", "This device does not exist"},
      {"/api/tools/100/devices/ZR/", "This device does not exist"},
      {"/api/tools/100/devices/nosuch/reset/", "This device does not exist"},
      {"/api/tools/99999999999999999999/devices/", "This tool does not exist"},
      {"/api/tools/abc/devices/", "The resource was not found"},  // not a tool number: no route
      {"/api/tools/100/devices/zr", "The resource was not found"},
  };
  for (const auto& row : rows) {
    auto res = get(row.path);
    ASSERT_TRUE(res) << row.path;
    EXPECT_EQ(res->status, 404) << row.path;
    EXPECT_EQ(body_json(res), error(404, row.message)) << row.path;
  }
  // The language changes only the message; the status and the shape of the body stay the same.
  auto german = get("/api/tools/101/devices/", {{"Accept-Language", "de"}});
  EXPECT_EQ(body_json(german), error(404, "Dieses Werkzeug existiert nicht"));
}

// Compares the two bodies as text, which also catches a changed order of fields or another way of
// writing a number.
TEST_F(DeviceEndpoints, PostingTheDefaultListBackChangesNothing) {
  auto defaults = get("/api/tools/100/devices/zr/");
  ASSERT_EQ(defaults->status, 200);
  auto res = post("/api/tools/100/devices/zr/", defaults->body);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->body, defaults->body);
  // The relay's current monitoring cannot be worked out of nothing.
  auto empty = post("/api/tools/100/devices/zr/", "[]");
  EXPECT_EQ(body_json(empty), error(400, "Missing field overload"));
}

TEST_F(DeviceEndpoints, PostedFieldsComeBackAsTheDeviceObjectHoldsThem) {
  // Both the number and its unit have to be set, since the pair gives the time: 12345 in unit 1 is
  // 12.345 s, past the 9.9 s where that range ends. The device object holds it as 12 in unit 2,
  // and the answer shows this pair and not the posted one.
  auto body = relay_fields_with("t_1", 12345);
  for (auto& f : body)
    if (f["attribute_name"] == "t_1_unit") f["value"] = 1;  // 12345 ms: not a step of the 1-9.9 s range
  auto res = post("/api/tools/100/devices/zr/", body.dump());
  ASSERT_EQ(res->status, 200) << res->body;
  // Looked up by name, so the test does not depend on field positions. A name missing from the
  // answer yields null, which fails the comparison.
  std::map<std::string, Json> shown;
  for (const auto& f : body_json(res)) shown[f["attribute_name"]] = f["value"];
  EXPECT_EQ(shown["t_1"], 12);
  EXPECT_EQ(shown["t_1_unit"], 2);
}

TEST_F(DeviceEndpoints, RefuseBadFieldListsAsAWhole) {
  // A calculated field passes its check without a telegram, but not when it is applied.
  auto elsewhere = body_json(get("/api/tools/100/devices/zr/"));
  // Only this record is altered, so the 404 that names "Elsewhere" can come from nowhere else in
  // the list.
  for (auto& f : elsewhere)
    if (f["attribute_name"] == "sw_version") f["telegram_identifier"] = "Elsewhere";
  // Each row has a single error object as its answer, unlike the list of per-field results in the
  // next test. An unknown var_type or telegram identifier gives 404 with the bare name as its
  // text; the other rows give 400.
  struct Row {
    std::string body;
    int status;
    std::string message;
  } rows[] = {
      {R"({"a": 1})", 400, "Expected a list of items but got type \"object\"."},
      {"[1]", 400, "Invalid data. Expected a dictionary, but got number."},
      {relay_fields_with("threshold", "abc").dump(), 400, "'abc' is not a whole number"},
      {relay_fields_with("threshold", 20.5).dump(), 400, "'20.5' is not a whole number"},
      {relay_fields_with("threshold", 200).dump(), 400, "Value has to be lower than upper bound 120, but is 200"},
      {relay_fields_with("channel", 5).dump(), 400,
       "Value \"5\" not in dict of allowed values: {0: '1 & 2', 1: '1', 2: '2', -1: 'off'}. Check if value is correct. "
       ",channel"},
      {R"([{"telegram_name": "TimeRelayTelegram40", "attribute_name": "threshold", "var_type": "nosuch",
            "value": 1}])",
       404, "nosuch"},
      {R"([{"telegram_name": "NoSuchTelegram", "attribute_name": "x", "var_type": "integer", "value": 1}])", 400,
       "No field dictionary for the telegram class NoSuchTelegram"},
      {elsewhere.dump(), 404, "Elsewhere"},
      {"[", 400, ""},
  };
  for (const auto& row : rows) {
    auto res = post("/api/tools/100/devices/zr/", row.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status) << row.body;
    // An empty message means that only the status is checked, as for the broken JSON text "[",
    // whose parser message is left open.
    if (!row.message.empty()) {
      EXPECT_EQ(body_json(res), error(row.status, row.message)) << row.body;
    }
  }
}

// One bad record makes the whole answer a 400, but the body keeps one entry per posted record, in
// the posted order, with {} for a record that passed. Here startup passes; threshold and channel
// declare a wrong var_type, although 20 would be a valid threshold; the unknown telegram
// identifier and the unknown attribute count as corrupted data. The last but one record also shows
// that a missing value does not stop the checks after it.
TEST_F(DeviceEndpoints, ReportFailedFieldChecksFieldByField) {
  auto body = Json::parse(R"([
    {"telegram_identifier": "TimeRelayTelegram", "telegram_name": "TimeRelayTelegram40", "attribute_name": "startup",
     "var_type": "integer", "value": 5},
    {"telegram_identifier": "TimeRelayTelegram", "telegram_name": "TimeRelayTelegram40", "attribute_name": "threshold",
     "var_type": "float", "value": 20},
    {"telegram_identifier": "Nowhere", "telegram_name": "TimeRelayTelegram40", "attribute_name": "startup",
     "var_type": "integer", "value": 5},
    {"telegram_identifier": "TimeRelayTelegram", "telegram_name": "TimeRelayTelegram40", "attribute_name": "nosuch",
     "var_type": "integer"},
    {"telegram_identifier": "TimeRelayTelegram", "telegram_name": "TimeRelayTelegram40", "attribute_name": "channel",
     "var_type": "integer", "value": 1}
  ])");
  auto res = post("/api/tools/100/devices/zr/", body.dump());
  ASSERT_EQ(res->status, 400);
  EXPECT_EQ(body_json(res), Json::parse(R"([{}, {"threshold": [" datatype does not match"]},
      {"startup": [" corrupted data detected"]}, {"nosuch": [" corrupted data detected"]},
      {"channel": [" datatype does not match"]}])"));
  // Entry 1 is the threshold record, so the translation is checked inside the per-field list too.
  auto german = post("/api/tools/100/devices/zr/", body.dump(), {{"Accept-Language", "de"}});
  EXPECT_EQ(body_json(german)[1], Json::parse(R"({"threshold": [" Datentyp stimmt nicht überein"]})"));
}

// A model without reset telegrams answers 200 with an empty list, not 404. The bodies are compared
// as text because the order of the names matters.
TEST_F(DeviceEndpoints, DiscoverTheResetTelegramNamesOfEachModelInTableOrder) {
  struct Row {
    const char* device;
    const char* names;
  } rows[] = {
      {"zr", "[]"},
      {"pst", "[]"},
      {"zepa_ab_i", R"(["AirBlowerTelegramWriteResetBlowerOpTime","AirBlowerTelegramWriteResetBlowerMainInterval"])"},
      {"sigo_ta", "[]"},
  };
  for (const auto& row : rows) {
    auto res = get(std::string("/api/tools/100/devices/") + row.device + "/reset/");
    EXPECT_EQ(res->status, 200) << row.device;
    EXPECT_EQ(res->body, row.names) << row.device;
  }
}

// The service runs without debug mode here, so koru_ta is reached by its name although the list of
// device names leaves it out.
TEST_F(DeviceEndpoints, EveryDeviceNameListsItsDefaultsAndTakesThemBackUnchanged) {
  for (const char* name : {"zr", "pst", "zepa_ab_i", "sigo_aals", "sigo_aa", "sigo_aasp", "sigo_als", "sigo_alsa",
                           "sigo_ta", "sigo_tls", "sigo_tlsa", "koru_ta"}) {
    auto path = std::string("/api/tools/100/devices/") + name + "/";
    auto defaults = get(path);
    ASSERT_EQ(defaults->status, 200) << name << ": " << defaults->body;
    EXPECT_FALSE(body_json(defaults).empty()) << name;
    auto res = post(path, defaults->body);
    ASSERT_EQ(res->status, 200) << name << ": " << res->body;
    // Field by field, so that a difference shows where it is.
    auto expected = body_json(defaults), got = body_json(res);
    // The expected list is adjusted, not the answer: a tag, for example, must come back as exactly
    // 8 blanks, so a wrong width still fails.
    if (std::string_view(name) == "koru_ta") {
      // Device texts are set filled with blanks; the KORU converter's list shows them as they
      // are, where the SIGO family trims them.
      const std::map<std::string, std::size_t> width{{"message", 32}, {"tag", 8}, {"descriptor", 16}};
      for (auto& f : expected)
        if (auto it = width.find(f["attribute_name"]); it != width.end()) f["value"] = std::string(it->second, ' ');
    }
    // Stops on a different length, because the loop below indexes both lists with one counter.
    ASSERT_EQ(got.size(), expected.size()) << name;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << name << " field " << i;
  }
}

TEST_F(DeviceEndpoints, ShowTheBuzzersFirstToneOnAndItsSecondToneOffByDefault) {
  auto body = body_json(get("/api/tools/100/devices/pst/"));
  std::map<std::string, Json> shown;
  // Keeps the whole record, not just its value, because the hidden mark is checked as well. A
  // field that is shown has no "hidden" key at all, rather than one set to false.
  for (const auto& f : body) shown[f["attribute_name"]] = f;
  EXPECT_EQ(shown["f_1"]["value"], 200);
  EXPECT_FALSE(shown["f_1"].contains("hidden"));
  EXPECT_EQ(shown["f_1_unit"]["value"], 0);
  EXPECT_EQ(shown["f_2"]["value"], 200);  // 0 Hz: the tone is off
  EXPECT_EQ(shown["f_2"]["hidden"], true);
}

// The buzzer's and the blower's bad field lists; the posted object has a port named, and
// nothing reaches it.
TEST_F(DeviceEndpoints, RefuseBadBuzzerAndBlowerFieldListsWithoutTouchingAPort) {
  // One simulator serves the rows of both models. Its being a blower does not matter to the buzzer
  // rows, since those lists must be refused before the port is used.
  velmora::sim::Simulator simulator(velmora::sim::config_for("ZEPA_AB_I"));
  // Fetches the defaults without a port, so that preparing a row adds nothing to the simulator's
  // request log.
  auto with = [&](const std::string& device, const std::string& attribute, const char* key, const Json& value) {
    auto body = body_json(get("/api/tools/100/devices/" + device + "/"));
    for (auto& f : body)
      if (f["attribute_name"] == attribute) f[key] = value;
    return body.dump();
  };
  // Bounds are reported in the unit in which they are checked: a maintenance interval of 9 is
  // multiplied by 60 and refused as 540, below 600, so 10 would be the smallest to meet that
  // bound. The hysteresis is a decimal field, so the posted -11 appears as -11.0. The operating
  // mode is checked against a set, so 18 fails although it lies between 17 and 32.
  struct Row {
    std::string device;
    std::string body;
    int status;
    Json answer;
  } rows[] = {
      {"pst", with("pst", "f_1_unit", "value", 7), 400,
       error(400,
             "Value \"7\" not in dict of allowed values: {0: '200-495', 1: '500-990', 2: '1000-1950', 3: '2000-4000'}. "
             "Check if value is correct. ,f_1_unit")},
      {"pst", with("pst", "volume", "value", 11), 400, error(400, "Value has to be lower than upper bound 10, but is 11")},
      {"pst", with("pst", "t_1", "value", 3.5), 400, error(400, "'3.5' is not a whole number")},
      {"zepa_ab_i", with("zepa_ab_i", "alarm_threshold", "value", "warm"), 400, error(400, "'warm' is not a number")},
      {"zepa_ab_i", with("zepa_ab_i", "alarm_hysteresis", "value", -11), 400,
       error(400, "Value has to be higher or same than lower bound -10.0, but is -11.0")},
      {"zepa_ab_i", with("zepa_ab_i", "blower_maintenance_interval", "value", 9), 400,
       error(400, "Value has to be higher or same as lower bound 600, but is 540")},
      {"zepa_ab_i", with("zepa_ab_i", "alarm_op_mode", "value", 18), 400,
       error(400, "Value has to be in choices [16, 17, 32, 33, 48, 49], but is 18")},
  };
  for (const auto& row : rows) {
    // The port goes into the query unescaped, which works only while its name holds no character
    // with a meaning there.
    auto res = post("/api/tools/100/devices/" + row.device + "/?port=" + simulator.port(), row.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, row.status) << row.body;
    EXPECT_EQ(body_json(res), row.answer) << row.body;
  }
  // A value type that does not match is reported for its field alone.
  auto body = body_json(get("/api/tools/100/devices/zepa_ab_i/"));
  // Positions 0 and 3 are alarm_threshold and climate_threshold in the blower's default list; the
  // expected entries below name them, so a reordered dictionary needs new positions here.
  body[0]["var_type"] = "string";
  body[3]["telegram_identifier"] = "AirBlowerTelegramInputParameters7";
  auto res = post("/api/tools/100/devices/zepa_ab_i/?port=" + simulator.port(), body.dump());
  ASSERT_EQ(res->status, 400);
  auto list = body_json(res);
  ASSERT_EQ(list.size(), body.size());
  EXPECT_EQ(list[0], Json::parse(R"({"alarm_threshold": [" datatype does not match"]})"));
  EXPECT_EQ(list[3], Json::parse(R"({"climate_threshold": [" corrupted data detected"]})"));
  for (std::size_t i = 0; i < list.size(); ++i)
    if (i != 0 && i != 3) {
      EXPECT_EQ(list[i], Json::object()) << i;
    }
  // Covers the rows and the mixed list together: no request reached the device in the whole test.
  EXPECT_TRUE(simulator.requests().empty());
}

// The default field list of every device model in this build, compared whole with its
// fixture in tests/web/golden, so that a change of a dictionary shows as a readable diff.
// VELMORA_UPDATE_GOLDEN=1 writes the fixtures anew.
TEST_F(DeviceEndpoints, DefaultFieldListsMatchTheirGoldenFiles) {
  auto golden = velmora_source_dir() / "tests" / "web" / "golden";
  // Being set is enough: an empty value or 0 also switches to writing.
  bool update = std::getenv("VELMORA_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : velmora::devices::CLASS_DICT()) {
    // Entries that cannot create a device have no default list to compare.
    if (!c.create) continue;
    auto name = velmora::to_lower(c.identifier);
    auto res = get("/api/tools/100/devices/" + name + "/");
    ASSERT_EQ(res->status, 200) << name << ": " << res->body;
    // Indented so that a difference falls on a line of its own; the key order of the answer is
    // kept, so a reordering shows too.
    auto text = body_json(res).dump(2) + "\n";
    auto file = golden / (name + ".json");
    if (update) {
      std::ofstream(file) << text;
      // A run that writes the fixtures compares nothing, so a pass says nothing about the lists
      // until a run without the variable.
      continue;
    }
    std::ifstream in(file);
    ASSERT_TRUE(in) << "no golden file " << file << " (VELMORA_UPDATE_GOLDEN=1 writes it)";
    // The extra parentheses around the first iterator keep this from being read as the declaration
    // of a function.
    std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, expected) << name << " differs from " << file;
  }
}

// Needs no running service. Each message id is looked up in the catalogue of each language, and a
// missing one does not end the loop, so one run names them all.
TEST(DeviceApiMessages, AreTranslatedInBothLanguages) {
  auto translator = Translator::load(velmora::root_directory() / "locale");
  for (auto lang : kLanguages)
    for (auto id : velmora::web::api::msg::kAll)
      EXPECT_TRUE(translator.catalogue(lang).contains(id)) << lang << ": " << id;
}

// Every listing without a port builds device objects without a link. The line each would print
// is for a command-line user; the service says once at start what it checked and nothing per
// request.
TEST_F(DeviceEndpoints, ListingsWithoutAPortLeaveTheLogQuietAndTheStartSaysWhatWasChecked) {
  // The fixture has already started a service, so the notice is switched on again by hand. The
  // start below has to come after this and after the capture begins: only then does quiet output
  // show that starting a service turns the notice off.
  velmora::devices::HartDevice::set_no_link_notice(true);  // as in a process that has no service yet
  ::testing::internal::CaptureStdout();
  start();
  for (const auto& device : body_json(get("/api/tools/100/devices/"))) {
    auto path = "/api/tools/100/devices/" + device["name"].get<std::string>() + "/";
    auto res = get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << path;
    // Posting the list back builds a device object on the write side of the route too, which must
    // stay as quiet as the listing.
    EXPECT_EQ(post(path, res->body)->status, 200) << path;
  }
  auto printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("INFO"), std::string::npos) << printed;

  // With twelve entries that can create a device, for example, the line has to say 13 layouts.
  std::size_t layouts = 1;  // the relay in its firmware-2 layout as well
  for (const auto& c : velmora::devices::CLASS_DICT())
    if (c.create) ++layouts;
  auto line = service().start_information();
  auto expected = "INFO: Field dictionaries of tool 100 checked against " + std::to_string(layouts) + " device layouts (";
  // Only the text up to the opening bracket is fixed. What stands inside may vary, as long as the
  // line closes with a bracket and stays a single line.
  EXPECT_EQ(line.substr(0, expected.size()), expected);
  EXPECT_EQ(line.back(), ')');
  EXPECT_EQ(line.find('\n'), std::string::npos);
}
