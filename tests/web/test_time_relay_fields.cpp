// The time relay through the device API: its field listing, the value calculator in both
// directions, applying posted field lists and its measurement listing against the simulator.
#include <gtest/gtest.h>

#include <thread>

#include "api_test_support.hpp"
#include "common/errors.hpp"
#include "devices/time_relay/time_relay.hpp"
#include "sim/simulator.hpp"
#include "web/api/value_calculator.hpp"
#include "web/velmora/http.hpp"

using namespace velmora;
using namespace velmora::web::api;
using namespace velmora::web::testing;
using devices::TimeRelay;

namespace {

std::vector<ParameterField> listing(TimeRelay& relay) { return get_fields_of_device(relay, tool100(), {}); }

// Writes the stored codes straight into the parameters, past the calculator, so that a row can
// start from a pair such as 42 and 25, which shows as no channel at all.
std::unique_ptr<TimeRelay> relay_with(std::int64_t overload, std::int64_t underload, double version = 4.0) {
  auto relay = std::make_unique<TimeRelay>(std::nullopt, std::nullopt, version);
  relay->parameters().overload.set(Value(overload));
  relay->parameters().underload.set(Value(underload));
  return relay;
}

}  // namespace

// The layout follows the firmware version given to the constructor: 24 fields for 4.0 and 20 for
// 2.0. A relay built without a version gets the 4.0 layout, which the tests below rely on when
// they leave it out.
TEST(TimeRelayListing, ListsTheFirmwareLayoutsFieldsInDictionaryOrder) {
  TimeRelay four(std::nullopt);
  auto fields = listing(four);
  auto names = attribute_names(fields);
  ASSERT_EQ(names.size(), 24u);
  // The count is asserted first because names.end() - 4 needs at least four elements; a failed
  // ASSERT leaves the test before this line.
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
            (std::vector<std::string>{"sw_overload_detection", "sync_channel_deact", "t_4", "t_4_unit"}));
  for (const auto& f : fields) {
    EXPECT_EQ(f.telegram_name, "TimeRelayTelegram40");
    EXPECT_EQ(f.telegram_identifier, "TimeRelayTelegram");
  }
  TimeRelay two(std::nullopt, std::nullopt, 2.0);
  EXPECT_EQ(listing(two).size(), 20u);
  // The temporary list lives until the end of the statement, long enough for the record picked
  // from it.
  EXPECT_EQ(the(listing(two), "t_3").telegram_name, "TimeRelayTelegram20");
}

// The entry shows the version the relay was constructed with, 4.0 by default and 2.0 on request,
// and tells the client that it cannot be changed.
TEST(TimeRelayListing, CalculatedVersionIsListedAlthoughNoTelegramHoldsIt) {
  TimeRelay four(std::nullopt), two(std::nullopt, std::nullopt, 2.0);
  auto fields = listing(four);  // the record below lives in this list
  const auto& version = the(fields, "sw_version");
  EXPECT_EQ(version.var_type, "float");
  EXPECT_EQ(version.read_only, true);
  EXPECT_EQ(version.group_ranking, 0);
  EXPECT_EQ(to_json(version)["value"], 4.0);
  EXPECT_EQ(to_json(the(listing(two), "sw_version"))["value"], 2.0);
}

TEST(TimeRelayListing, FieldsCarryTheirDictionaryAndDataTypeDetails) {
  TimeRelay relay(std::nullopt);
  auto fields = listing(relay);
  auto json = [&](const char* name) { return to_json(the(fields, name)); };
  // Comparing the dumped text fixes the order of the keys and the number formats as well: the
  // value is the integer 15, while the bounds are written 15.0 and 120.0.
  EXPECT_EQ(json("threshold").dump(),
            R"({"telegram_identifier":"TimeRelayTelegram","telegram_name":"TimeRelayTelegram40",)"
            R"("attribute_name":"threshold","value":15,"unit":"V","var_type":"integer","lower_bound":15.0,)"
            R"("upper_bound":120.0,"read_only":false,"group_id":13,"group_ranking":4,"group_parent":-1,)"
            R"("subgroup_ranking":1})");
  EXPECT_EQ(json("voltmon_on")["value"], false);
  EXPECT_EQ(json("voltmon_on")["var_type"], "boolean");
  EXPECT_EQ(json("voltmon_on")["rules"].size(), 2u);
  EXPECT_EQ(json("t_1")["var_type"], "timevalue");
  // Read as milliseconds this is 48 days. It exceeds 2,147,483,647, the limit of a signed 32-bit
  // integer, so a time needs a wider type on its whole way through.
  EXPECT_EQ(json("t_1")["upper_bound"], 4147200000.0);
  EXPECT_EQ(json("output_type")["var_type"], "enum");
  EXPECT_EQ(json("output_type")["choices"], Json::parse("[0, 1, 3, 5, 7]"));
  EXPECT_EQ(json("channel")["choices"], Json::parse("[0, 1, 2, -1]"));
  EXPECT_EQ(json("underload")["step"], 100);
  // For this field the key is left out altogether instead of being present with null.
  EXPECT_FALSE(json("startup").contains("help"));
}

// One stored code holds both channel and current. In these rows a step is 100 mA, and each channel
// adds 40 to the overload code and 20 to the underload code: 55 is 40 + 15, so channel 1 at 1500
// mA, and 45 is 40 + 5, so channel 2 at 500 mA. Code 42 would be 200 mA on channel 1, below the
// lower bound of 500, and shows as channel -1 with the detection off. Whenever the channel is -1,
// the currents fall back to 500 and 0.
TEST(TimeRelayCalculator, ShowsCurrentMonitoringByChannel) {
  struct Row {
    std::int64_t overload, underload;
    double version;
    std::int64_t channel, overload_ma, underload_ma;
    std::optional<bool> detection;
  } rows[] = {
      {55, 25, 4.0, 1, 1500, 500, true},  {5, 3, 4.0, 0, 500, 300, true},   {0, 0, 4.0, -1, 500, 0, true},
      {128, 7, 4.0, -1, 500, 0, false},   {42, 25, 4.0, -1, 500, 0, false}, {90, 45, 4.0, 2, 1000, 500, true},
      {55, 25, 2.0, 1, 1500, 500, std::nullopt},
  };
  for (const auto& row : rows) {
    auto relay = relay_with(row.overload, row.underload, row.version);
    auto fields = listing(*relay);
    auto value = [&](const char* name) { return to_json(the(fields, name))["value"]; };
    EXPECT_EQ(value("channel"), row.channel) << row.overload;
    EXPECT_EQ(value("overload"), row.overload_ma) << row.overload;
    EXPECT_EQ(value("underload"), row.underload_ma) << row.overload;
    // The 2.0 row has no expectation here; it shows that channel and currents are split in the
    // same way without the detection field.
    if (row.detection) {
      EXPECT_EQ(value("sw_overload_detection"), *row.detection) << row.overload;
    }
    // The bounds are in milliamperes like the shown values, not in codes, and are the same for
    // each row, even where no channel is set.
    EXPECT_EQ(to_json(the(fields, "overload"))["lower_bound"], 500.0);
    EXPECT_EQ(to_json(the(fields, "overload"))["upper_bound"], 4000.0);
    EXPECT_EQ(to_json(the(fields, "underload"))["upper_bound"], 1000.0);
  }
}

// The way back: channel 2 with 1000 and 500 mA gives 2 * 40 + 10 = 90 and 2 * 20 + 5 = 45. A
// current between two steps drops the rest, so 1550 mA gives 55 just as 1500 does. Channel -1
// stores 0 for both codes whatever the currents say, and a detection switched off stores 128 as
// the overload.
TEST(TimeRelayCalculator, TurnsPostedCurrentMonitoringBackIntoCodes) {
  struct Row {
    std::int64_t channel;
    std::int64_t overload_ma, underload_ma;
    std::optional<bool> detection;
    std::int64_t overload, underload;
  } rows[] = {
      {1, 1500, 500, true, 55, 25}, {1, 1550, 500, true, 55, 25}, {-1, 1500, 500, true, 0, 0},
      {2, 1000, 500, true, 90, 45}, {1, 1500, 500, false, 128, 7}, {0, 800, 200, std::nullopt, 8, 2},
  };
  for (const auto& row : rows) {
    TimeRelay relay(std::nullopt);
    auto body = listed_json(relay);
    set_posted(body, "channel", row.channel);
    set_posted(body, "overload", row.overload_ma);
    set_posted(body, "underload", row.underload_ma);
    // A row without a value leaves the flag as the listing gave it.
    if (row.detection) set_posted(body, "sw_overload_detection", *row.detection);
    // Set after the body was listed, so the body does not hold this 7. None of the other rows
    // expects a 7, which means that finding it afterwards proves the stored code was left alone.
    relay.parameters().underload.set(Value(std::int64_t{7}));  // kept when the detection is off
    // A null answer means that the list was applied without errors.
    EXPECT_TRUE(post(relay, body).is_null()) << row.channel;
    EXPECT_EQ(relay.parameters().overload.as_int(), row.overload) << row.channel;
    EXPECT_EQ(relay.parameters().underload.as_int(), row.underload) << row.channel;
  }
}

// With 4.0 the signalling code is a pair of bits: bit 0 is shown as signalling and bit 1 as
// sync_channel_deact, so 2 shows as 0 and true. With 2.0 the code is not split, and 3 is shown as
// 3.
TEST(TimeRelayCalculator, SplitsSignallingAndModeFlagsBothWays) {
  struct Row {
    std::int64_t signalling;
    double version;
    std::int64_t shown;
    std::optional<bool> sync;
  } rows[] = {{0, 4.0, 0, false}, {1, 4.0, 1, false}, {2, 4.0, 0, true}, {3, 4.0, 1, true}, {3, 2.0, 3, std::nullopt}};
  for (const auto& row : rows) {
    TimeRelay relay(std::nullopt, std::nullopt, row.version);
    relay.parameters().signalling.set(Value(row.signalling));
    // 65 is 64 + 1: the 64 is shown as cold_start_edge_detection and the remaining 1 as the mode.
    // Posting has to put both together again.
    relay.parameters().mode.set(Value(std::int64_t{65}));
    auto body = listed_json(relay);
    auto field = [&](const char* name) {
      for (const auto& f : body)
        if (f["attribute_name"] == name) return f;
      return Json();
    };
    EXPECT_EQ(field("signalling")["value"], row.shown);
    EXPECT_EQ(field("signalling")["var_type"], "enum");
    EXPECT_EQ(field("signalling")["choices"], Json::parse("[0, 1]"));
    if (row.sync) {
      EXPECT_EQ(field("sync_channel_deact")["value"], *row.sync);
    }
    EXPECT_EQ(field("mode")["value"], 1);
    EXPECT_EQ(field("cold_start_edge_detection")["value"], true);

    if (row.shown > 1) continue;  // not one of the choices a client can post back
    // The list goes to a fresh relay, so the codes found there come from the posted fields and are
    // not left over from the relay that was listed.
    TimeRelay target(std::nullopt, std::nullopt, row.version);
    EXPECT_TRUE(post(target, body).is_null());
    EXPECT_EQ(target.parameters().signalling.as_int(), row.signalling);
    EXPECT_EQ(target.parameters().mode.as_int(), 65);
  }
  TimeRelay relay(std::nullopt);
  EXPECT_EQ(to_json(the(listing(relay), "mode"))["choices"], Json::parse("[12, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]"));
}

// The unit is a code for a range, not just a factor. Units 0 and 1 both count milliseconds in
// these rows (50 and 1500), units 2 and 3 both count seconds (45 and 150), and unit 4 counts
// hours. A maintainer who merges units with equal factors would change what clients see.
TEST(TimeRelayCalculator, ShowsTimesAsValueAndUnitAndPostsThemBackInMilliseconds) {
  struct Row {
    std::int64_t ms;
    std::int64_t value, unit;
  } rows[] = {{1500, 1500, 1}, {7'200'000, 2, 4}, {0, 0, 3}, {50, 50, 0}, {45'000, 45, 2}, {150'000, 150, 3}};
  for (const auto& row : rows) {
    TimeRelay relay(std::nullopt);
    relay.parameters().t_2.set(Value(row.ms));
    auto body = listed_json(relay);
    auto field = [&](const char* name) {
      for (const auto& f : body)
        if (f["attribute_name"] == name) return f;
      return Json();
    };
    EXPECT_EQ(field("t_2")["value"], row.value) << row.ms;
    EXPECT_EQ(field("t_2_unit")["value"], row.unit) << row.ms;
    TimeRelay target(std::nullopt);
    // Starts from a value that no row uses, so the post has to overwrite it, in the row with 0
    // too.
    target.parameters().t_2.set(Value(std::int64_t{990}));
    EXPECT_TRUE(post(target, body).is_null());
    EXPECT_EQ(target.parameters().t_2.as_int(), row.ms) << row.ms;
  }
  TimeRelay relay(std::nullopt);
  auto body = listed_json(relay);
  set_posted(body, "t_3", 2);
  set_posted(body, "t_3_unit", 4);
  for (auto& f : body)
    if (f["attribute_name"] == "t_1") f["hidden"] = true;
  // Set after the listing, so the 0 expected below cannot simply be a value that the post left
  // untouched.
  relay.parameters().t_1.set(Value(std::int64_t{990}));
  EXPECT_TRUE(post(relay, body).is_null());
  // 2 in unit 4 is 2 * 3,600,000 ms.
  EXPECT_EQ(relay.parameters().t_3.as_int(), 7'200'000);
  EXPECT_EQ(relay.parameters().t_1.as_int(), 0);  // a hidden time is off
}

TEST(TimeRelayCalculator, PostedListsLackingWhatTheConversionNeedsFailWithItsMessage) {
  struct Row {
    std::vector<std::string> removed;
    double version;
    // Switching the detection off makes the channel dispensable, but not the overload field: the
    // row that lacks both currents still fails with it.
    std::optional<bool> detection;
    // The text also fixes the order of the checks. Where several fields are missing, overload is
    // reported before underload, cold_start_edge_detection before mode, and overload first of all
    // for an empty list. A null pointer marks a list that has to be accepted.
    const char* message;
  } rows[] = {
      {{"overload"}, 4.0, std::nullopt, "Missing field overload"},
      {{"overload"}, 2.0, std::nullopt, "Missing field overload"},
      {{"underload"}, 4.0, std::nullopt, "Missing field underload"},
      {{"overload", "underload"}, 4.0, false, "Missing field overload"},
      {{"channel"}, 4.0, std::nullopt, "Channel must be specified or Software Overload Detection disabled"},
      {{"channel"}, 2.0, std::nullopt, "Channel must be specified"},
      {{"channel"}, 4.0, false, nullptr},
      {{"signalling"}, 4.0, std::nullopt, "Missing field signalling"},
      {{"signalling"}, 2.0, std::nullopt, "Missing field signalling"},
      {{"sync_channel_deact"}, 4.0, std::nullopt, "Missing field sync_channel_deact"},
      {{"sync_channel_deact"}, 2.0, std::nullopt, nullptr},  // the old firmware has no such bit
      {{"cold_start_edge_detection"}, 4.0, std::nullopt, "Missing field cold_start_edge_detection"},
      {{"cold_start_edge_detection", "mode"}, 4.0, std::nullopt, "Missing field cold_start_edge_detection"},
      {{"mode"}, 4.0, std::nullopt, "Missing field mode"},
      {{"*"}, 4.0, std::nullopt, "Missing field overload"},  // an empty list
      // A time's unit is not one of the calculated fields: its key is the text.
      {{"t_1_unit"}, 4.0, std::nullopt, "t_1_unit"},
  };
  for (const auto& row : rows) {
    TimeRelay relay(std::nullopt, std::nullopt, row.version);
    auto body = listed_json(relay);
    if (row.detection) set_posted(body, "sw_overload_detection", *row.detection);
    Json kept = Json::array();
    // The single entry "*" stands for leaving out the whole list, so the loop below keeps nothing.
    bool everything = row.removed == std::vector<std::string>{"*"};
    for (const auto& f : body)
      if (!everything &&
          std::find(row.removed.begin(), row.removed.end(), f["attribute_name"]) == row.removed.end())
        kept.push_back(f);
    if (!row.message) {
      EXPECT_TRUE(post(relay, kept).is_null());
      continue;
    }
    try {
      post(relay, kept);
      ADD_FAILURE() << row.message;
    } catch (const velmora::web::KeyError&) {
      // Catch clauses are tried in order. Standing before the general clause, this one reports a
      // KeyError as a failure even if its text would match the expected message.
      ADD_FAILURE() << "a lookup error reached the caller: " << row.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), row.message);
    }
  }
}

// Shown as well as posted: the signalling code cannot be split without its field.
TEST(TimeRelayCalculator, ShowingFieldsWithoutSignallingFailsWithItsMessage) {
  // Here calculate() is called directly, without post() in between, so the KeyError itself is what
  // the caller sees.
  TimeRelay relay(std::nullopt);
  FieldMap fields;
  for (auto& field : listing(relay))
    if (field.attribute_name != "signalling") fields.append(field);
  try {
    ValueCalculator::calculate(fields, tool100(), relay);
    ADD_FAILURE() << "shown without signalling";
  } catch (const velmora::web::KeyError& e) {
    EXPECT_STREQ(e.what(), "Missing field signalling");
  }
}

// The expected text is taken before any thread starts. Each thread then builds its own relay, so
// the threads meet only in what the listing code itself shares between calls.
TEST(TimeRelayListing, TwoListingsAtTheSameTimeGiveTheSameList) {
  TimeRelay relay(std::nullopt);
  auto expected = listed_json(relay).dump();
  // Sized in advance: each thread writes to its own element through a reference, and the vector
  // must not grow while they run.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  threads.reserve(results.size());
  for (auto& r : results)
    threads.emplace_back([&r] {
      TimeRelay own(std::nullopt);
      // The repetitions make the threads overlap; the last text of each is the one compared.
      for (int i = 0; i < 50; ++i) r = listed_json(own).dump();
    });
  // Joining first makes the threads' writes visible to the comparison below.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(TimeRelayMeasurements, ShowVoltsAndLeaveHallSensorsOutForTheRelayVariant) {
  struct Row {
    std::uint8_t variant;
    std::vector<std::string> names;
  } rows[] = {
      {0, {"control_input", "power_measurement_input"}},
      {1, {"control_input", "power_measurement_input", "hallsensor_input1", "hallsensor_input2"}},
  };
  for (const auto& row : rows) {
    auto config = sim::config_for("ZR");
    // Has to be set before the simulator is constructed from this configuration.
    config.hw_variant = row.variant;
    sim::Simulator simulator(config);
    // Diagnostic input, then control, supply and hall-sensor inputs in hundredths of a volt.
    simulator.set_data(155, Bytes{0x01, 0x09, 0x60, 0x04, 0xB0, 0x00, 0x64, 0x00, 0x00});
    // Declared after the simulator whose port it uses, and therefore destroyed before it.
    TimeRelay relay(simulator.port());
    auto measured = relay.get_measured_data();
    auto fields = get_measurements_of_device(measured.telegrams, relay, tool100(), {});
    EXPECT_EQ(attribute_names(fields), row.names) << int(row.variant);
    auto control = to_json(the(fields, "control_input"));
    // The bytes 09 60 are 0x0960 = 2400 hundredths of a volt.
    EXPECT_EQ(control["value"], 24.0);
    EXPECT_EQ(control["var_type"], "float");
    // The largest 16-bit value, 65535, in hundredths.
    EXPECT_EQ(control["upper_bound"], 655.35);
    EXPECT_EQ(control["unit"], "V");
    EXPECT_EQ(control["telegram_identifier"], "TimeRelayTelegram155");
    EXPECT_EQ(control["group_id"], 0);
    EXPECT_EQ(control["group_ranking"], 99);
    // The bytes 04 B0 are 0x04B0 = 1200 hundredths of a volt.
    EXPECT_EQ(to_json(the(fields, "power_measurement_input"))["value"], 12.0);
  }
}
