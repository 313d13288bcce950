// The tool table, the field dictionaries as data with their start-up checks, the group-id
// counters, the rule filter and the device lookup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "common/errors.hpp"
#include "common/util.hpp"
#include "devices/time_relay/time_relay.hpp"
#include "web/api/dictionaries.hpp"
#include "web/velmora/http.hpp"
#include "web/velmora/settings.hpp"

using namespace velmora;
using namespace velmora::web::api;
namespace fs = std::filesystem;

namespace {

fs::path source_dictionaries() { return velmora::root_directory() / "dictionaries"; }

// The table is loaded on the first call and kept in a function-local static, so every test that
// calls this reads the same const object and the reference stays valid until the program ends.
// Tests that need damaged data load a DictionaryCopy instead.
const ToolTable& tool_table() {
  static auto table = ToolTable::load(source_dictionaries());
  return *table;
}

// A copy of the delivered dictionaries that a test may spoil.
class DictionaryCopy {
 public:
  // The random number in the folder name keeps copies of parallel test processes apart. The
  // recursive copy brings along subfolders such as tool100, whose files the tests name by relative
  // path.
  DictionaryCopy() : dir_(fs::temp_directory_path() / ("velmora-dicts-" + std::to_string(std::random_device{}()))) {
    fs::copy(source_dictionaries(), dir_, fs::copy_options::recursive);
  }
  ~DictionaryCopy() {
    // With an error_code argument remove_all reports a failure through ec instead of throwing. An
    // exception that left this destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  // Parses one file, hands the document to the change by reference and writes the result back, so
  // the change alters the document in place. What is written is again well-formed JSON; text that
  // must not parse goes through write() instead.
  void edit(const std::string& file, const std::function<void(Json&)>& change) {
    auto path = dir_ / file;
    std::ifstream in(path);
    auto doc = Json::parse(in);
    change(doc);
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // new text is on disk before edit() returns and a test loads the folder.
    std::ofstream(path) << doc.dump(2);
  }
  void write(const std::string& file, const std::string& text) { std::ofstream(dir_ / file) << text; }

 private:
  fs::path dir_;
};

// Turns the outcome of a load into text that the caller can search. A load that succeeds gives
// "(loaded)", which contains none of the expected parts, so the test fails and prints it.
// Exceptions other than StartupError pass through and fail the test by themselves.
std::string load_failure(const fs::path& dir) {
  try {
    ToolTable::load(dir);
  } catch (const velmora::web::StartupError& e) {
    return e.what();
  }
  return "(loaded)";
}

}  // namespace

TEST(ToolTable, HoldsToolHundredWithTheWholeDeviceTableInLowerCase) {
  const auto& tool = tool_table().tool(100);
  EXPECT_EQ(tool.tool.name, "Velmora");
  EXPECT_EQ(tool.tool.img_src, "Link to file");
  std::vector<std::string> names;
  for (const auto& d : tool.devices) names.push_back(d.name);
  // Comparing whole vectors fixes the order of the devices as well as their names, so a device
  // that is added or moved in the table needs a change here.
  EXPECT_EQ(names, (std::vector<std::string>{"zr", "pst", "zepa_ab_i", "sigo_aals", "sigo_aa", "sigo_aasp", "sigo_als",
                                             "sigo_alsa", "sigo_ta", "sigo_tls", "sigo_tlsa", "koru_ta"}));
  const auto& dicts = tool_table().get_tool_dicts(100);
  EXPECT_EQ(dicts.group(42).group_parent, 41);
  EXPECT_EQ(dicts.group(0).group_ranking, 99);
  EXPECT_EQ(dicts.group(55).group_ranking, 16);
  // The id 44 lies in a gap between ids that exist, such as 42 and 55. A lookup there has to throw
  // and not return a neighbour or an empty group. Two of the broken-data rows below also count on
  // 44 being free.
  EXPECT_THROW(dicts.group(44), velmora::web::KeyError);
}

TEST(ToolTable, RelayDictionaryOfFirmwareFourUnitesTheOlderOneAndItsFourAdditions) {
  const auto& dicts = tool_table().get_tool_dicts(100);
  std::vector<std::string> names;
  for (const auto& [name, entry] : dicts.dictionary("TimeRelayTelegram40")) names.push_back(name);
  // This has to stop the test on a mismatch, because the next check steps back four places from
  // the end. The 24 names are the 20 of TimeRelayTelegram20 plus the four additions, which come
  // last in the iteration order.
  ASSERT_EQ(names.size(), 24u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
            (std::vector<std::string>{"sw_overload_detection", "sync_channel_deact", "t_4", "t_4_unit"}));
  EXPECT_EQ(dicts.dictionary("TimeRelayTelegram20").size(), 20u);
  // This dictionary has no entries, and asking for it must give an empty one and not an error.
  EXPECT_TRUE(dicts.dictionary("HartTelegram12").empty());
}

TEST(ToolTable, LookupsOfToolsAndDevicesFailWithTheirTexts) {
  // Tool 0 and an empty device name count as not given and have texts of their own; other unknown
  // values get the "does not exist" texts. Device names are compared with their letter case, so
  // "ZR" is refused although "zr" is found.
  struct Row {
    std::int64_t tool;
    const char* device;
    const char* message;
  } rows[] = {
      {0, "zr", "No tool given"},      {101, "zr", "This tool does not exist"},   {-1, "zr", "This tool does not exist"},
      {100, "", "No device given"},    {100, "xyz", "This device does not exist"}, {100, "ZR", "This device does not exist"},
  };
  for (const auto& row : rows) {
    try {
      tool_table().get_device(row.device, row.tool);
      // Reached only when the lookup did not throw. ADD_FAILURE records that and lets the
      // remaining rows run, whereas FAIL would leave the test.
      ADD_FAILURE() << row.message;
    } catch (const velmora::web::KeyError& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
  EXPECT_THROW(tool_table().get_tool_dicts(0), velmora::web::KeyError);
  EXPECT_THROW(tool_table().get_tool_devices(7), velmora::web::KeyError);
}

TEST(ToolTable, AnyFailureWhileADeviceIsBuiltIsReportedAsAnUnconnectedPort) {
  try {
    // The third argument is the port to open. The path does not exist, so building the device
    // fails, and the caller sees one fixed text instead of the cause.
    tool_table().get_device("zr", 100, std::string("/dev/velmora-no-such-port"));
    FAIL();
  } catch (const SerialPortError& e) {
    EXPECT_STREQ(e.what(), "The port is not connected to the specified device");
  }
  // The same device without a port must build, which shows that the failure above came from the
  // port. It then has no hartprot object, only a null pointer.
  auto device = tool_table().get_device("zr", 100);
  EXPECT_EQ(device->DEVICE_IDENTIFIER(), "ZR");
  EXPECT_EQ(device->hartprot(), nullptr);
}

TEST(FieldDictionaries, BrokenDataStopsTheStartNamingFileEntryAndFault) {
  struct Row {
    const char* name;
    const char* file;
    // Each change spoils one thing in an otherwise good document. The name in the message can
    // differ from the one changed: t_9 is added to TimeRelayT4 but reported under
    // TimeRelayTelegram40, which unites that dictionary, while a bad var_type in TimeRelayT4 is
    // reported under TimeRelayT4 itself.
    std::function<void(Json&)> change;
    std::vector<std::string> message;  // parts the message contains
  } rows[] = {
      {"entry without its field", "tool100/time_relay.json",
       [](Json& d) { d["TimeRelayT4"]["t_9"] = Json{{"group_id", 11}, {"subgroup_ranking", 8}}; },
       {"time_relay.json: TimeRelayTelegram40.t_9: the telegram class has no field t_9"}},
      {"telegram class without dictionary", "tool100/time_relay.json", [](Json& d) { d.erase("TimeRelayTelegram155"); },
       {"tools.json: tool 100, device zr: no dictionary for the telegram class TimeRelayTelegram155"}},
      {"group id outside the group table", "tool100/hart.json", [](Json& d) { d["HartResponse0"]["sw_rev"]["group_id"] = 44; },
       {"hart.json: HartResponse0.sw_rev: the group id 44 is not in the group table"}},
      {"counter that does not exist", "tool100/sigo.json",
       [](Json& d) { d["SigoTelegramLimitSwitch"]["mode"]["group_id"] = Json{{"counter", "NoSuchHelper"}}; },
       {"sigo.json: SigoTelegramLimitSwitch.mode: the counter NoSuchHelper does not exist"}},
      {"counter that never reaches its last number", "tool100/counters.json",
       [](Json& d) { d["SigoTelegramSupportPointSubIDHelper1"]["last"] = 19; },
       {"counters.json: SigoTelegramSupportPointSubIDHelper1: \"last\" must be reached"}},
      {"unknown key", "tool100/hart.json", [](Json& d) { d["HartResponse16"]["assembly_nr"]["hiden"] = true; },
       {"hart.json: HartResponse16.assembly_nr: unknown key \"hiden\""}},
      {"calculated entry without value type", "tool100/time_relay.json",
       [](Json& d) { d["TimeRelayTelegram20"]["sw_version"].erase("var_type"); },
       {"TimeRelayTelegram20.sw_version: a calculated entry needs \"var_type\""}},
      {"value type without handler", "tool100/time_relay.json",
       [](Json& d) { d["TimeRelayT4"]["sync_channel_deact"]["var_type"] = "bool"; },
       {"TimeRelayT4.sync_channel_deact: the value type \"bool\" has no handler"}},
      {"union of an unknown dictionary", "tool100/time_relay.json",
       [](Json& d) { d["TimeRelayTelegram40"] = Json::array({"TimeRelayTelegram20", "TimeRelayT5"}); },
       {"time_relay.json: TimeRelayTelegram40: unites \"TimeRelayT5\""}},
      {"rule without target", "tool100/time_relay.json",
       [](Json& d) { d["TimeRelayTelegram20"]["voltmon_on"]["rules"][0].erase("attribute"); },
       {"TimeRelayTelegram20.voltmon_on: every rule needs a text \"attribute\""}},
      {"choice number that is no number", "tool100/time_relay.json",
       [](Json& d) { d["TimeRelayTelegram20"]["channel"]["choices"]["x"] = "x"; },
       {"TimeRelayTelegram20.channel: the key \"x\" is not a whole number"}},
      {"dictionary defined twice", "tool100/hart.json",
       [](Json& d) { d["TimeRelayTelegram155"] = Json::object(); },
       {"hart.json: TimeRelayTelegram155: is defined again (first in", "time_relay.json)"}},
      {"file named by a path", "tools.json", [](Json& d) { d["100"]["dictionaries"].push_back("../hart.json"); },
       {"tools.json: tool 100: \"../hart.json\" is not a plain file name"}},
      {"parent group that does not exist", "tool100/group_rankings.json",
       [](Json& d) { d["42"]["group_parent"] = 44; }, {"group_rankings.json: group 42: the parent group 44 does not exist"}},
  };
  for (const auto& row : rows) {
    // A fresh copy for each row keeps the faults from adding up; otherwise a load could stop at
    // the fault of an earlier row. The copy is deleted at the end of each pass.
    DictionaryCopy copy;
    copy.edit(row.file, row.change);
    auto message = load_failure(copy.dir());
    // The parts are searched one by one because a message may hold text between them that the row
    // does not fix, as in the row for a dictionary defined twice.
    for (const auto& part : row.message) EXPECT_NE(message.find(part), std::string::npos) << row.name << ": " << message;
  }
  DictionaryCopy copy;
  // The text ends inside an open object. edit() could not produce this, since it writes only
  // complete documents.
  copy.write("tool100/sigo.json", "{\"SigoTelegram14and35\": {");
  auto message = load_failure(copy.dir());
  EXPECT_NE(message.find("sigo.json: file: is not valid JSON"), std::string::npos) << message;
}

TEST(GroupCounters, HandOutTheirNumbersAndStartAgainAfterTheLast) {
  const auto& dicts = tool_table().get_tool_dicts(100);
  struct Row {
    const char* counter;
    // Most rows draw one number beyond the last to show the return to the base. A step may be
    // larger than one: SigoTelegramSupportPointSubIDHelper1 goes 0, 2, 4 up to 18 and then 0. That
    // is why the broken-data row that sets its "last" to 19 is refused, as steps of two from 0
    // never meet 19.
    std::vector<std::int64_t> numbers;
  } rows[] = {
      {"SigoTelegramLimitSwitchIDHelper7", {45, 46, 45, 46}},
      {"SigoTelegramAnalogOutputRangeInfoIDHelper2", {41, 43, 41}},
      {"AirBlowerTemperatureSensorIDHelper1", {31, 32, 33, 31}},
      {"SigoTelegramSupportPointSubIDHelper1", {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 0}},
      {"SigoTelegramSupportPointSubIDHelper2", {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 1}},
      {"SigoTelegramSupportPointIDHelper2", {50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 50}},
      {"SigoTelegramCoefficientIDHelper", {0, 1, 2, 3, 4, 0}},
      {"SigoTelegramCoefficientSubIDHelper", {61, 62, 63, 64, 65, 61}},
  };
  for (const auto& row : rows) {
    // The running counts live in this object and not in the shared dictionaries, so each row
    // starts at the base.
    GroupCounters counters(dicts.counters);
    int index = dicts.counter_index(row.counter);
    // A negative index means that the name is not a counter. The test stops here because the index
    // is used for the draws below.
    ASSERT_GE(index, 0) << row.counter;
    std::vector<std::int64_t> drawn;
    for (std::size_t i = 0; i < row.numbers.size(); ++i) drawn.push_back(counters.return_group_id(index));
    EXPECT_EQ(drawn, row.numbers) << row.counter;
  }
  // Every counter counts on its own, and a fresh set starts at the bases again.
  GroupCounters a(dicts.counters);
  // Both counters start at 45, so one shared count would show at once: the second draw would give
  // 46 instead of 45.
  int relay_1 = dicts.counter_index("SigoTelegramLimitSwitchIDHelper1");
  int relay_2 = dicts.counter_index("SigoTelegramLimitSwitchIDHelper2");
  EXPECT_EQ(a.return_group_id(relay_1), 45);
  EXPECT_EQ(a.return_group_id(relay_2), 45);
  EXPECT_EQ(a.return_group_id(relay_1), 46);
  a.reset_group_id(relay_1);
  EXPECT_EQ(a.return_group_id(relay_1), 45);
  // The set a has already drawn from relay_2. Getting 45 here shows that the two sets share no
  // counts.
  GroupCounters b(dicts.counters);
  EXPECT_EQ(b.return_group_id(relay_2), 45);
}

TEST(FilterRules, PassesRulesWhoseConditionBeginsTheDeviceNameWithoutTheCondition) {
  auto rules = Json::parse(R"([
    {"attribute": "third_var", "name": "output_value", "condition": "sigo_a"},
    {"attribute": "third_var", "name": "input_value", "condition": "zepa_ab_i"},
    {"attribute": "x", "current": [1], "hide": true,
     "dependent": [{"attribute": "y", "current": [2], "unit": "V", "condition": "never"}]}
  ])");
  // The condition is compared as a prefix: "sigo_a" fits sigo_aals and also the name sigo_a
  // itself, but not sigo_ta, which differs at its sixth letter.
  struct Row {
    const char* device;
    std::vector<std::string> names;
  } rows[] = {{"sigo_aals", {"output_value"}}, {"sigo_ta", {}}, {"zepa_ab_i", {"input_value"}}, {"sigo_a", {"output_value"}}};
  for (const auto& row : rows) {
    auto passed = filter_rules(rules, row.device);
    // The extra one is the third rule, which has no condition and so passes for every device. The
    // test stops on a wrong size because the loop reads passed by index.
    ASSERT_EQ(passed.size(), row.names.size() + 1) << row.device;
    for (std::size_t i = 0; i < row.names.size(); ++i) {
      EXPECT_EQ(passed[i]["name"], row.names[i]);
      EXPECT_FALSE(passed[i].contains("condition"));
    }
    // Rules without a condition pass unchanged, nested rules unfiltered.
    EXPECT_EQ(passed.back(), rules[2]);
  }
}

TEST(FieldDictionaries, ProcessValuesAreShownUnderTheNamesOfTheDevicesInputsAndOutputs) {
  const auto& measured = tool_table().get_tool_dicts(100).dictionary("HartResponse3");
  struct Row {
    const char* device;
    std::vector<std::pair<const char*, const char*>> names;  // attribute, name; nullptr: no rule
  } rows[] = {
      {"zepa_ab_i",
       {{"primary_var", nullptr}, {"second_var", "input_value"}, {"third_var", "input_value"}, {"fourth_var", "input_value"}}},
      {"sigo_aa",
       {{"primary_var", "input_value"}, {"second_var", nullptr}, {"third_var", "output_value"}, {"fourth_var", nullptr}}},
      {"sigo_ta", {{"primary_var", "input_value"}, {"third_var", nullptr}}},
      {"zr", {{"primary_var", nullptr}, {"third_var", nullptr}}},
  };
  for (const auto& row : rows) {
    for (const auto& [attribute, name] : row.names) {
      auto rules = measured.at(attribute).rules_for(row.device);
      // A null name in the row means that no rule may apply, which rules_for reports with a null
      // pointer and not with an empty list. The row ends here, since the checks below read both
      // pointers.
      if (!name) {
        EXPECT_EQ(rules, nullptr) << row.device << " " << attribute;
        continue;
      }
      ASSERT_NE(rules, nullptr) << row.device << " " << attribute;
      // Comparing the whole array shows that exactly one rule is left for the device and that its
      // condition has been removed.
      EXPECT_EQ(rules->json, Json::array({Json{{"attribute", attribute}, {"name", name}}})) << row.device;
    }
  }
}
