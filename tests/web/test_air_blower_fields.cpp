// The air blower through the device API: the maintenance interval in hours both ways, and the
// measurement listing against the simulated blower (units, enabled alarms, time counters,
// temperatures per sensor).
#include <gtest/gtest.h>

#include "api_test_support.hpp"
#include "devices/air_blower/air_blower.hpp"
#include "sim/device_model.hpp"
#include "sim/simulator.hpp"

using namespace velmora;
using namespace velmora::web::api;
using namespace velmora::web::testing;
using devices::AirBlower;

namespace {

// In the replies a unit code stands in front of its float. The tests below expect code 32 to show
// as °C and 33 as °F.
constexpr std::uint8_t kCelsius = 32, kFahrenheit = 33, kVolt = 58;

// Reply data of command 3: loop current, then the supply voltage and the three temperatures,
// each behind its unit code.
Bytes process_values(std::uint8_t temperature_unit) {
  Bytes out;
  // The loop current comes first and is the only value without a unit code in front.
  sim::put_float(out, 4.0f);
  out.push_back(kVolt);
  sim::put_float(out, 24.0f);
  // Only the temperatures follow the parameter; the supply voltage stays in volts in both runs of
  // the test.
  for (float t : {23.5f, 24.25f, 22.75f}) {
    out.push_back(temperature_unit);
    sim::put_float(out, t);
  }
  return out;
}

// The measurement list as the measurements endpoint builds it: download, then the read.
std::vector<ParameterField> measurements(AirBlower& blower) {
  // The download has to come before the read, so that the listing works on a blower that already
  // holds the device's parameters. The blower is passed along with its telegrams for that reason.
  blower.download();
  return get_measurements_of_device(blower.get_measured_data().telegrams, blower, tool100(), {});
}

}  // namespace

TEST(AirBlowerCalculator, ShowsTheMaintenanceIntervalInHoursAndPostsItBackInMinutes) {
  // Minutes are cut down to whole hours. 659 minutes show as 10 hours, and posting 10 hours back
  // gives 600, so the odd 59 minutes are lost. The other rows are exact multiples of 60 and
  // survive the round trip; the last one, 999'999 * 60 = 59'999'940, sits at the upper bound.
  struct Row {
    std::int64_t minutes;
    std::int64_t hours;
    std::int64_t posted_minutes;
  } rows[] = {{600, 10, 600}, {659, 10, 600}, {525'600, 8760, 525'600}, {59'999'940, 999'999, 59'999'940}};
  for (const auto& row : rows) {
    // With no port given, the blower is just an object holding parameters, and no device is
    // needed.
    AirBlower blower(std::nullopt);
    blower.main_parameters().blower_maintenance_interval.set(Value(row.minutes));
    auto fields = get_fields_of_device(blower, tool100(), {});
    const auto& interval = the(fields, "blower_maintenance_interval");
    EXPECT_EQ(to_json(interval)["value"], row.hours) << row.minutes;
    // The bounds are converted too: 10 hours stand for 600 minutes.
    EXPECT_EQ(interval.lower_bound, 10.0);
    EXPECT_EQ(interval.upper_bound, 999'999.0);
    // The list is posted to a second, fresh blower, so the value read back can only have come
    // through the JSON. A null answer means that no field was refused.
    AirBlower target(std::nullopt);
    EXPECT_TRUE(post(target, to_json(fields)).is_null()) << row.minutes;
    EXPECT_EQ(target.main_parameters().blower_maintenance_interval.as_int(), row.posted_minutes);
  }
}

TEST(AirBlowerMeasurements, ListSupplyTemperaturesCountersAndTheEnabledAlarms) {
  // Declared before the blower, so it is destroyed after it and the port lasts as long as the
  // blower may use it.
  sim::Simulator simulator(sim::config_for("ZEPA_AB_I"));
  // Triggers: temperature, sensor error, supply voltage; active alarm: maintenance date.
  AirBlower blower(simulator.port());
  auto fields = measurements(blower);
  // The whole list is compared in order, so an extra, missing or moved field fails here before the
  // single fields are looked at.
  EXPECT_EQ(attribute_names(fields),
            (std::vector<std::string>{"current_ma", "primary_var", "second_var", "third_var", "fourth_var",
                                      "average_temp_1", "average_temp_2", "average_temp_3",
                                      "alarm_over_under_temperature", "alarm_sensor_malfunction",
                                      "alarm_overload_at_outlet", "alarm_outlet_open_electric_circuit",
                                      "alarm_under_over_voltage", "alarm_exceeding_maintenance_date_blower",
                                      "operation_time", "blower_maintenance_time"}));
  auto json = [&](const char* name) { return to_json(the(fields, name)); };

  // Comparing the dumped text fixes the order of the keys and the number format (24.0, not 24) as
  // well as the values.
  EXPECT_EQ(json("primary_var").dump(),
            R"({"telegram_identifier":"HartResponse3","telegram_name":"HartResponse3","attribute_name":"primary_var",)"
            R"("value":24.0,"unit":"V","var_type":"float","lower_bound":0.0,"upper_bound":32.0,"read_only":true,)"
            R"("group_id":30,"group_ranking":0,"group_parent":-1,"subgroup_ranking":0})");
  EXPECT_EQ(json("current_ma")["unit"], "mA");
  EXPECT_EQ(json("current_ma")["upper_bound"], 4000.0);

  // Alarms whose trigger is off come without a value; the maintenance alarm always shows.
  for (auto [name, value] : {std::pair<const char*, Json>{"alarm_over_under_temperature", false},
                             {"alarm_sensor_malfunction", false},
                             {"alarm_overload_at_outlet", Json()},
                             {"alarm_outlet_open_electric_circuit", Json()},
                             {"alarm_under_over_voltage", false},
                             {"alarm_exceeding_maintenance_date_blower", true}})
    EXPECT_EQ(json(name).value("value", Json()), value) << name;
  // A disabled alarm still carries its place in the layout, even though it has no value.
  EXPECT_EQ(json("alarm_outlet_open_electric_circuit")["subgroup_ranking"], 40);

  // The device counts in units of two minutes: 4711 shows as 9422 minutes, without bounds.
  for (auto [name, reset] : {std::pair{"operation_time", "AirBlowerTelegramWriteResetBlowerOpTime"},
                             {"blower_maintenance_time", "AirBlowerTelegramWriteResetBlowerMainInterval"}}) {
    auto counter = json(name);
    EXPECT_EQ(counter["value"], 9422) << name;
    EXPECT_EQ(counter["unit"], "min") << name;
    EXPECT_EQ(counter["reset"], reset) << name;
    EXPECT_FALSE(counter.contains("lower_bound") || counter.contains("upper_bound")) << name;
  }
}

TEST(AirBlowerMeasurements, TemperaturesNameTheirSensorAndTakeBoundsInTheirUnit) {
  // The Fahrenheit bounds are the Celsius ones converted: -60 * 9/5 + 32 = -76 and 110 * 9/5 + 32
  // = 230.
  struct Row {
    std::uint8_t unit_code;
    const char* unit;
    double lower, upper;
  } rows[] = {{kCelsius, "°C", -60, 110}, {kFahrenheit, "°F", -76, 230}};
  for (const auto& row : rows) {
    sim::Simulator simulator(sim::config_for("ZEPA_AB_I"));
    // The replies are replaced before the blower is created and reads them, so each run sees a
    // single temperature unit throughout.
    simulator.set_data(3, process_values(row.unit_code));
    Bytes averages;
    // The averages are laid out like the temperatures of command 3, unit code then float, but with
    // no current or voltage in front.
    for (float t : {23.0f, 24.0f, 22.5f}) {
      averages.push_back(row.unit_code);
      sim::put_float(averages, t);
    }
    simulator.set_data(132, averages);
    AirBlower blower(simulator.port());
    auto fields = measurements(blower);
    // A sensor's current temperature and its average share a group: second_var and average_temp_1
    // are both in 31. Their telegram identifiers differ, which keeps the two apart.
    struct Shown {
      const char* name;
      const char* identifier;
      std::int64_t group;
    } shown[] = {{"second_var", "HartResponse31", 31},         {"third_var", "HartResponse32", 32},
                 {"fourth_var", "HartResponse33", 33},         {"average_temp_1", "AirBlowerTelegramReadAvgTemp1", 31},
                 {"average_temp_2", "AirBlowerTelegramReadAvgTemp2", 32}, {"average_temp_3", "AirBlowerTelegramReadAvgTemp3", 33}};
    for (const auto& s : shown) {
      const auto& f = the(fields, s.name);
      EXPECT_EQ(f.telegram_identifier, s.identifier) << s.name;
      EXPECT_EQ(f.group_id, s.group) << s.name;
      EXPECT_EQ(f.unit, row.unit) << s.name;
      EXPECT_EQ(f.lower_bound, row.lower) << s.name;
      EXPECT_EQ(f.upper_bound, row.upper) << s.name;
    }
    // The current temperatures and the averages show under their help names.
    EXPECT_EQ(the(fields, "third_var").rules->json, Json::parse(R"([{"attribute": "third_var", "name": "input_value"}])"));
    EXPECT_EQ(the(fields, "average_temp_2").rules->json,
              Json::parse(R"([{"attribute": "average_temp_2", "name": "average_temperature"}])"));
    // The codes have been turned into the unit of the temperature fields and must not appear as
    // fields of their own.
    for (const char* code : {"pv_units_code", "sv_units_code", "unit_code_temp_1", "unit_code_temp_3"})
      EXPECT_TRUE(named(fields, code).empty()) << code;
  }
}
