// The SIGO family through the device API: the group numbers the counters hand out, the
// per-device dictionary details, the value calculator on device texts, and the measurement
// listing against the simulated converters.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "api_test_support.hpp"
#include "sim/simulator.hpp"
#include "web/api/value_calculator.hpp"

using namespace velmora;
using namespace velmora::web::api;
using namespace velmora::web::testing;

namespace {

// Turns SIGO devices into parameter fields and compares these with fixed numbers, texts and
// bounds. Most tests need no port: they take a device, list its fields and pick some by name. The
// measurement tests start a simulator, load it with the reply bytes for commands 3 and 140, and
// only then create a device on its port. Where bounds are checked, download() comes before the
// measured data is fetched, because the limits are read from the device's own telegrams.
std::unique_ptr<devices::HartDevice> device(const std::string& name, const std::optional<std::string>& port = {}) {
  return delivered_tools().get_device(name, 100, port);
}

std::vector<ParameterField> listing(devices::HartDevice& d) { return get_fields_of_device(d, tool100(), {}); }

// Collects one optional number from each field of that name, in listing order. A missing number
// becomes -99, so it shows up as a mismatch and does not shorten the list.
template <typename Member>
std::vector<std::int64_t> numbers(const std::vector<ParameterField>& fields, const std::string& name, Member member) {
  std::vector<std::int64_t> out;
  for (const auto* f : named(fields, name)) out.push_back((f->*member).value_or(-99));
  return out;
}

// Appends the four bytes of the float with the highest first: 12.0f has the bits 0x41400000 and
// gives 41 40 00 00.
void put_float(Bytes& out, float v) {
  auto bits = std::bit_cast<std::uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// Reply data of command 3: loop current, then four unit codes each followed by its variable.
Bytes process_values(std::uint8_t pv_unit, std::uint8_t sv_unit, std::uint8_t tv_unit, std::uint8_t fv_unit) {
  // The result has 24 bytes: 4 for the current, then 5 for each variable, so the unit codes lie at
  // offsets 4, 9, 14 and 19.
  Bytes out;
  put_float(out, 12.0f);
  // Only the units vary between callers; the values are fixed. The first entry names std::pair to
  // give the list its element type.
  for (auto [unit, value] : {std::pair{pv_unit, 150.0f}, {sv_unit, 24.0f}, {tv_unit, 100.0f}, {fv_unit, 12.0f}}) {
    out.push_back(unit);
    put_float(out, value);
  }
  return out;
}

double float_of(const devices::HartDevice& d, const std::string& telegram, const char* field) {
  // An unknown telegram name or a value that is not a double throws, so a wrong name fails the
  // test.
  return std::get<double>(d.telegram_dict.at(telegram)->get(field));
}

}  // namespace

TEST(SigoListing, CountersNumberRelaysOutputsSupportPointsAndCoefficients) {
  auto als = device("sigo_als");
  auto first = listing(*als);
  for (const char* name : {"switch_behaviour", "mode", "hold", "alarm", "inversion", "switch_on_delay", "switch_off_delay",
                           "threshold_1_or_tendency_time", "hysteresis_1_or_tendency_value", "threshold_2", "hysteresis_2"})
    EXPECT_EQ(numbers(first, name, &ParameterField::group_id), (std::vector<std::int64_t>{45, 46})) << name;
  // Unlike the group number, the ranking is a running position: the same field of the second relay
  // gets the next number.
  EXPECT_EQ(numbers(first, "switch_behaviour", &ParameterField::group_ranking), (std::vector<std::int64_t>{24, 25}));
  // The limit-switch fields come attribute by attribute: both relays' switch_behaviour first.
  auto names = attribute_names(first);
  auto at = std::find(names.begin(), names.end(), "switch_behaviour") - names.begin();
  // With a listing relay by relay, another attribute of the first relay would stand here.
  EXPECT_EQ(names[static_cast<std::size_t>(at + 1)], "switch_behaviour");
  EXPECT_EQ(names[static_cast<std::size_t>(at + 2)], "mode");

  // The x and y values of a support point alternate in one count but share a group: for i = 3, x
  // is 6, y is 7 and both are in group 53.
  std::vector<std::int64_t> even, odd, points, coefficients{0, 1, 2, 3, 4}, coefficient_groups{61, 62, 63, 64, 65};
  for (int i = 0; i < 10; ++i) {
    even.push_back(std::int64_t{2} * i);
    odd.push_back(std::int64_t{2} * i + 1);
    points.push_back(50 + i);
  }
  auto ta = device("sigo_ta");
  // The same device object is listed twice, so a counter that carried on from the first run would
  // show here.
  for (int run = 0; run < 2; ++run) {  // a second listing gives the same numbers
    auto fields = listing(*ta);
    EXPECT_EQ(numbers(fields, "sup_point_x", &ParameterField::subgroup_ranking), even);
    EXPECT_EQ(numbers(fields, "sup_point_y", &ParameterField::subgroup_ranking), odd);
    EXPECT_EQ(numbers(fields, "sup_point_x", &ParameterField::field_group), points);
    EXPECT_EQ(numbers(fields, "sup_point_y", &ParameterField::field_group), points);
    EXPECT_EQ(numbers(fields, "coefficient", &ParameterField::subgroup_ranking), coefficients);
    EXPECT_EQ(numbers(fields, "coefficient", &ParameterField::field_group), coefficient_groups);
  }
  auto aasp = listing(*device("sigo_aasp"));
  // The two analog outputs take groups 41 and 43, not neighbouring numbers.
  EXPECT_EQ(numbers(aasp, "analog_output_upper_range_val", &ParameterField::group_id), (std::vector<std::int64_t>{41, 43}));
  EXPECT_EQ(numbers(aasp, "output_mode", &ParameterField::group_id), (std::vector<std::int64_t>{41, 43}));
  // Listed again after other devices, the first one keeps its relay groups: the numbering does not
  // depend on what was listed in between.
  EXPECT_EQ(numbers(listing(*als), "hold", &ParameterField::group_id), (std::vector<std::int64_t>{45, 46}));
}

TEST(SigoListing, DeviceNamePrefixesDecideHiddenFieldsRulesAndGroupHelp) {
  struct Row {
    const char* device;
    bool cable_break_hidden;
    std::size_t operation_mode_rules;  // the rows of the own input kind pass
    std::optional<std::string> tag_help;
  } rows[] = {{"sigo_aals", false, 38, "dip_switches"}, {"sigo_ta", false, 19, "dip_switches"},
              {"sigo_tlsa", false, 19, std::nullopt}, {"sigo_alsa", false, 38, std::nullopt}};
  for (const auto& row : rows) {
    auto fields = listing(*device(row.device));
    EXPECT_EQ(the(fields, "tag").group_help, row.tag_help) << row.device;
    EXPECT_EQ(the(fields, "operation_mode").rules->json.size(), row.operation_mode_rules) << row.device;
    // The rules that pass are handed out without their condition, which the count alone would not
    // show.
    for (const auto& rule : the(fields, "operation_mode").rules->json) EXPECT_FALSE(rule.contains("condition"));
  }
  // A hidden field is still in the list, unlike the inputs in the calculator test below that are
  // left out altogether.
  EXPECT_EQ(the(listing(*device("sigo_aa")), "cable_break").hidden, true);
  EXPECT_EQ(the(listing(*device("sigo_ta")), "cable_break").hidden, false);
  EXPECT_EQ(the(listing(*device("sigo_aa")), "short_circuit").hidden, true);
}

TEST(SigoCalculator, DropsInputsTheModelLacksAndTrimsDeviceTexts) {
  struct Row {
    const char* device;
    bool cjc_shown;
  } rows[] = {{"sigo_aals", false}, {"sigo_aasp", false}, {"sigo_alsa", false}, {"sigo_ta", true}, {"koru_ta", true}};
  for (const auto& row : rows) {
    auto d = device(row.device);
    for (const char* name : {"cjc", "resistivity"})
      if (!row.cjc_shown) {
        // Left out, not merely hidden.
        EXPECT_TRUE(named(listing(*d), name).empty()) << row.device << " " << name;
      } else {
        EXPECT_EQ(named(listing(*d), name).size(), 1u) << row.device << " " << name;
      }
    d->telegram_dict.at("HartTelegram13And18")->set("tag", Value("TAG 1"));
    d->telegram_dict.at("HartTelegram12And17")->set("message", Value("HELLO"));
    auto fields = listing(*d);
    // rfind with position 0 can only match at the start, so this is a prefix test.
    auto kept_padding = std::string(row.device).rfind("koru", 0) == 0;  // KORU texts are shown as stored
    // The tag set above has five characters; the padded form has eight.
    EXPECT_EQ(to_json(the(fields, "tag"))["value"], kept_padding ? "TAG 1   " : "TAG 1") << row.device;
    // Six characters are enough to tell the two forms apart: a padded text has a blank in sixth
    // place, while a trimmed one ends after five.
    EXPECT_EQ(to_json(the(fields, "message"))["value"].get<std::string>().substr(0, 6), kept_padding ? "HELLO " : "HELLO")
        << row.device;
  }
}

TEST(SigoCalculator, PostingTheListBackOrNothingLeavesTheConverterAsItIs) {
  auto ta = device("sigo_ta");
  // Comparing the whole text catches a change in any listed field and also in their order.
  auto before = to_json_text(listing(*ta));
  EXPECT_TRUE(post(*ta, Json::array()).is_null());
  EXPECT_EQ(to_json_text(listing(*ta)), before);
  // Posting the full list with its own values must count as no change, just like the empty list
  // above.
  EXPECT_TRUE(post(*ta, Json::parse(before)).is_null());
  EXPECT_EQ(to_json_text(listing(*ta)), before);
}

TEST(SigoMeasurements, ShowStatesAndProcessValuesWithBoundsInTheirUnits) {
  struct Row {
    const char* device;
    Bytes process;
    Bytes status;
    std::vector<std::string> names;
  } rows[] = {
      {"sigo_ta", process_values(32, 32, 33, 39), Bytes{2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0},
       {"primary_var", "second_var", "third_var", "fourth_var"}},
      {"sigo_als", process_values(39, 32, 39, 39), Bytes{2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2},
       {"primary_var", "relay_1_switching_state", "relay_2_switching_state"}},
      {"sigo_aals", process_values(39, 32, 39, 39), Bytes{2, 2, 2, 2, 2, 2, 0}, {"primary_var", "third_var"}},
      {"sigo_aa", process_values(39, 32, 39, 58), Bytes{2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0},
       {"primary_var", "fourth_var"}},
  };
  for (const auto& row : rows) {
    sim::Simulator simulator(sim::config_for(devices::find_device_class(row.device)->identifier));
    // The replies must be in place before the device is created and asks for them.
    simulator.set_data(3, row.process);
    simulator.set_data(140, row.status);
    auto d = device(row.device, simulator.port());
    d->download();
    auto fields = get_measurements_of_device(d->get_measured_data().telegrams, *d, tool100(), {});
    // Compares the whole list in order, so a measurement too many fails as well as a missing one.
    EXPECT_EQ(attribute_names(fields), row.names) << row.device;
    const auto& primary = the(fields, "primary_var");
    EXPECT_EQ(primary.group_id, 40) << row.device;
    EXPECT_EQ(primary.telegram_identifier, "HartResponse3");
    // The sensor limits, given in the input's unit, fit the shown unit.
    EXPECT_EQ(primary.lower_bound, float_of(*d, "SigoTelegram14and35", "low_sens_limit")) << row.device;
    EXPECT_EQ(primary.upper_bound, float_of(*d, "SigoTelegram14and35", "up_sens_limit")) << row.device;
  }
}

TEST(SigoMeasurements, RelayStatesBecomeTruthValuesAndTemperaturesTakeTheShownUnit) {
  sim::Simulator als_sim(sim::config_for("SIGO_ALS"));
  // Only the byte at index 8 is 1, the others are 2. With this reply relay 1 comes out as true and
  // relay 2 as false.
  als_sim.set_data(140, Bytes{2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2});
  auto als = device("sigo_als", als_sim.port());
  auto relays = get_measurements_of_device(als->get_measured_data().telegrams, *als, tool100(), {});
  auto relay_1 = to_json(the(relays, "relay_1_switching_state"));
  EXPECT_EQ(relay_1["value"], true);
  EXPECT_EQ(relay_1["var_type"], "boolean");
  // As a truth value the state no longer needs a list of choices.
  EXPECT_FALSE(relay_1.contains("choices"));
  // The state joins the group that holds the settings of the same relay, 45 for the first and 46
  // for the second.
  EXPECT_EQ(relay_1["group_id"], 45);
  EXPECT_EQ(to_json(the(relays, "relay_2_switching_state"))["value"], false);
  EXPECT_EQ(to_json(the(relays, "relay_2_switching_state"))["group_id"], 46);

  sim::Simulator ta_sim(sim::config_for("SIGO_TA"));
  // The third variable gets unit code 33 and is shown in °F, while the second with code 32 is
  // shown in °C.
  ta_sim.set_data(3, process_values(32, 32, 33, 39));
  auto ta = device("sigo_ta", ta_sim.port());
  ta->download();
  auto fields = get_measurements_of_device(ta->get_measured_data().telegrams, *ta, tool100(), {});
  auto output = to_json(the(fields, "third_var"));
  EXPECT_EQ(output["unit"], "°F");
  EXPECT_EQ(output["group_id"], 40);
  EXPECT_EQ(output["lower_bound"], -40.0);
  // The bounds are in the shown unit: 158 °F is 70 °C, as 70 * 1.8 + 32 = 158, and -40 is the same
  // in both.
  EXPECT_EQ(output["upper_bound"], 158.0);
  auto fourth = the(fields, "fourth_var");
  EXPECT_EQ(fourth.unit, "mA");
  // The fourth variable belongs to the first analog output and takes its upper bound from that
  // output's range.
  EXPECT_EQ(fourth.group_id, 41);
  EXPECT_EQ(fourth.upper_bound, float_of(*ta, "SigoTelegramAnalogOutputRangeInfo", "analog_output_upper_range_val"));
  // The electronics' temperature is shown in °C; the -2000 to 2000 Ohm bounds do not fit it.
  auto second = the(fields, "second_var");
  EXPECT_EQ(second.unit, "°C");
  EXPECT_EQ(second.group_id, 40);
  // A bound this low shuts out no float value, so it works as no bound at all.
  EXPECT_EQ(second.lower_bound, -3.4028235e+38);
  // The unit codes and the loop current are part of the same reply but must not appear as
  // measurements of their own.
  for (const char* code : {"pv_units_code", "sv_units_code", "tv_unit_code", "fv_units_code", "current_ma"})
    EXPECT_TRUE(named(fields, code).empty()) << code;
  EXPECT_EQ(the(fields, "primary_var").rules->json, Json::parse(R"([{"attribute": "primary_var", "name": "input_value"}])"));
}
