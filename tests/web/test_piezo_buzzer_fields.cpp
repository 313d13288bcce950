// The piezo buzzer through the device API: frequencies shown by their range code, times in
// the buzzer's own ranges, and both posted back into the parameter telegram.
#include <gtest/gtest.h>

#include "api_test_support.hpp"
#include "common/errors.hpp"
#include "devices/piezo_buzzer/piezo_buzzer.hpp"

using namespace velmora;
using namespace velmora::web::api;
using namespace velmora::web::testing;
using devices::PiezoBuzzer;

namespace {

// The listed field of a name, as the client gets it.
Json shown(const Json& body, const std::string& name) {
  for (const auto& f : body)
    if (f["attribute_name"] == name) return f;
  ADD_FAILURE() << "no field " << name;
  return Json();
}

}  // namespace

TEST(PiezoBuzzerCalculator, ShowsFrequenciesByRangeCodeAndAToneThatIsOffHiddenAt200Hz) {
  struct Row {
    std::int64_t hz;
    std::int64_t value, code;
    bool hidden;
  } rows[] = {{0, 200, 0, true},        {200, 200, 0, false},   {495, 495, 0, false},   {500, 500, 1, false},
              {990, 990, 1, false},     {1000, 1000, 2, false}, {1950, 1950, 2, false}, {2000, 2000, 3, false},
              {4000, 4000, 3, false}};
  for (const auto& row : rows) {
    PiezoBuzzer buzzer(std::nullopt);
    buzzer.parameters().f_2.set(Value(row.hz));
    auto body = listed_json(buzzer);
    auto f_2 = shown(body, "f_2");
    EXPECT_EQ(f_2["value"], row.value) << row.hz;
    EXPECT_EQ(f_2.value("hidden", false), row.hidden) << row.hz;
    EXPECT_EQ(shown(body, "f_2_unit")["value"], row.code) << row.hz;
    // Posted back, a hidden tone is off again and any other keeps its hertz.
    PiezoBuzzer target(std::nullopt);
    target.parameters().f_2.set(Value(std::int64_t{300}));
    EXPECT_TRUE(post(target, body).is_null()) << row.hz;
    EXPECT_EQ(target.parameters().f_2.as_int(), row.hz);
  }
  // A tone the client hides is switched off, whatever value it carries.
  PiezoBuzzer buzzer(std::nullopt);
  buzzer.parameters().f_1.set(Value(std::int64_t{1000}));
  auto body = listed_json(buzzer);
  for (auto& f : body)
    if (f["attribute_name"] == "f_1") f["hidden"] = true;
  EXPECT_TRUE(post(buzzer, body).is_null());
  EXPECT_EQ(buzzer.parameters().f_1.as_int(), 0);
}

TEST(PiezoBuzzerCalculator, AFrequencyOutsideTheRangesFailsTheListing) {
  PiezoBuzzer buzzer(std::nullopt);
  buzzer.parameters().f_1.set(Value(std::int64_t{100}));  // within the variable's 0 to 4000 Hz
  try {
    listed_json(buzzer);
    ADD_FAILURE() << "listed";
  } catch (const DataError& e) {
    EXPECT_EQ(e.error_code(), 401);
    EXPECT_STREQ(e.what(),
                 "ERROR 401: A value-check has failed. Reason: Frequency \"100\" is out of allowed range 200 - 4000 Hz.");
  }
}

// The buzzer has no hour unit: times up to 24 h show in seconds, and unit 4 is a t_3 that is
// switched off.
TEST(PiezoBuzzerCalculator, ShowsTimesInItsOwnRangesAndPostsThemBackInMilliseconds) {
  struct Row {
    const char* time;
    std::int64_t ms;
    std::int64_t value, unit;
    std::int64_t posted_ms;  // what the shown pair gives back
  } rows[] = {
      {"t_1", 50, 50, 0, 50},
      {"t_1", 1500, 1500, 1, 1500},
      {"t_1", 45'000, 45, 2, 45'000},
      {"t_1", 150'000, 150, 3, 150'000},
      {"t_1", 7'200'000, 7200, 3, 7'200'000},
      {"t_1", 86'400'000, 86400, 3, 86'400'000},
      {"t_1", 0, 0, 3, 0},
      {"t_2", 995, 0, 3, 0},  // in no range
      {"t_3", 7'200'000, 7200, 3, 7'200'000},
      {"t_3", 0, 0, 4, 0},  // switched off
  };
  for (const auto& row : rows) {
    PiezoBuzzer buzzer(std::nullopt);
    buzzer.parameters().find_field(row.time)->set(Value(row.ms));
    auto body = listed_json(buzzer);
    EXPECT_EQ(shown(body, row.time)["value"], row.value) << row.time << " " << row.ms;
    EXPECT_EQ(shown(body, std::string(row.time) + "_unit")["value"], row.unit) << row.time << " " << row.ms;
    PiezoBuzzer target(std::nullopt);
    EXPECT_TRUE(post(target, body).is_null()) << row.time << " " << row.ms;
    EXPECT_EQ(std::get<std::int64_t>(target.parameters().find_field(row.time)->get()), row.posted_ms) << row.time << " " << row.ms;
  }
}

TEST(PiezoBuzzerCalculator, RefusesTimeRangesTheBuzzerDoesNotOffer) {
  PiezoBuzzer buzzer(std::nullopt);
  auto body = listed_json(buzzer);
  set_posted(body, "t_1_unit", 4);
  try {
    post(buzzer, body);
    ADD_FAILURE() << "posted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Value \"4\" not in dict of allowed values: {0: '50-990ms', 1: '1-9.9s', 2: '10-99s', 3: "
                 "'100s-24h'}. Check if value is correct. ,t_1_unit");
  }
  EXPECT_EQ(buzzer.parameters().t_1.as_int(), 50);
}
