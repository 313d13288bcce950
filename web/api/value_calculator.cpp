/*
 * Rewrites a request's fields in place, choosing the work by the device identifier: values, units,
 * limits, choices and hidden marks all change in the same map. The helpers in the unnamed
 * namespace each own one group of fields, and the three public operations at the end pick and
 * order them. The forward and reverse conversions form pairs that share factors, unit numbers and
 * the 4.0 version threshold, so a change to one side needs the same change on the other. An absent
 * field is mostly skipped, but the ZR conversions raise a KeyError for those they depend on, and
 * text that is no number raises a ValueError.
 */
#include "web/api/value_calculator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/narrow.hpp"
#include "common/util.hpp"
#include "devices/piezo_buzzer/piezo_buzzer_telegrams.hpp"
#include "devices/time_relay/time_relay.hpp"
#include "web/velmora/http.hpp"

namespace velmora::web::api {

namespace {

using devices::HartDevice;

// Bit 6 of the relay's mode: cold start edge detection.
constexpr std::int64_t kColdStartBit = 64;
// Overload code that switches the relay's software overload detection off.
constexpr std::int64_t kOverloadDetectionOff = 128;
// In code steps of 100 mA these overload limits lie 5 and 40 above the channel base. The lower one
// also serves as the value shown while monitoring is off, so that the form holds a value within
// its limits.
constexpr double kOverloadLow = 500, kOverloadHigh = 4000;    // mA
constexpr double kUnderloadLow = 0, kUnderloadHigh = 1000;    // mA
constexpr std::int64_t kMilliampsPerStep = 100;
// The Fahrenheit pair is the Celsius pair converted, -60 * 9 / 5 + 32 = -76 and 110 * 9 / 5 + 32 =
// 230, so the two lines must change together.
constexpr double kBlowerTempLowC = -60, kBlowerTempHighC = 110;
constexpr double kBlowerTempLowF = -76, kBlowerTempHighF = 230;
constexpr double kBlowerSupplyLow = 0, kBlowerSupplyHigh = 32;
constexpr std::int64_t kMinutesPerHour = 60;
// The blower counts its operating and maintenance times in units of two minutes.
constexpr std::int64_t kBlowerTimeFactor = 2;
// The relay measures its inputs in hundredths of a volt.
constexpr double kRelayInputDivisor = 100;

// substr clamps to the length of the text, so a text shorter than the prefix simply compares
// unequal. An empty prefix matches everything, which is why by_prefix tests for it separately.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The lookup-key error of a field that the calculation needs and the list lacks: its text is
// the field's name.
[[noreturn]] void missing(const std::string& name) { throw KeyError(name); }

ParameterField& required(FieldMap& fields, const std::string& name) {
  if (auto* f = fields.first(name)) return *f;
  missing(name);
}

// The fields that the relay's current monitoring, signalling and mode are worked out of: a list
// without one of them is refused with "Missing field NAME", the text that callers match.
ParameterField& calculated(FieldMap& fields, const std::string& name) {
  if (auto* f = fields.first(name)) return *f;
  throw KeyError("Missing field " + name);
}

// The values arrive as text (from the handlers), numbers or truth values (posted).
double number_of(const Value& v) {
  if (auto b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto s = std::get_if<std::string>(&v)) {
    // std::stod stops at the first character that does not belong to the number and reports the
    // place in `used`. Only blanks and tabs may follow: "12 " gives 12, while "12V" is refused.
    std::size_t used = 0;
    double d = 0;
    try {
      d = std::stod(*s, &used);
    } catch (const std::exception&) {
      // Text without a leading number and numbers too large for a double both land here, and zero
      // sends them on to the ValueError below.
      used = 0;
    }
    if (used > 0 && s->find_first_not_of(" \t", used) == std::string::npos) return d;
  }
  // A none value gets here too: a missing value is an error and does not count as zero.
  throw ValueError(fmt::format("'{}' is not a number", to_text(v)));
}

// A stored integer is returned as it is, without the detour through double, which is exact only up
// to 2^53. Everything else is cut towards zero, so "2.9" gives 2 and "-2.9" gives -2.
std::int64_t int_of(const Value& v) {
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  return static_cast<std::int64_t>(std::trunc(number_of(v)));
}

// Text is true as soon as it is not empty, whatever it says, so flags have to arrive as truth
// values or numbers to be read by their meaning. None is false here, where number_of would throw.
bool truthy(const Value& v) {
  if (auto b = std::get_if<bool>(&v)) return *b;
  if (auto s = std::get_if<std::string>(&v)) return !s->empty();
  if (is_none(v)) return false;
  return number_of(v) != 0;
}

double celcius_to_fahrenheit(double celsius) { return celsius * 9 / 5 + 32; }
double fahrenheit_to_celcius(double fahrenheit) { return (fahrenheit - 32) * 5 / 9; }
double round2(double v) { return std::round(v * 100) / 100; }

// The channel base of the current monitoring, from the `calculate` table of a dictionary entry.
std::int64_t channel_base(const DictionarySet& dictionaries, const std::string& dictionary, const char* attribute,
                          std::int64_t channel) {
  // Two lookups can fail, with different error texts: the attribute's name when the entry or its
  // `calculate` table is missing, the channel number when the table has no row for it.
  const auto* entry = dictionaries.dictionary(dictionary).find(attribute);
  if (!entry || !entry->calculate) throw KeyError(attribute);
  auto it = entry->calculate->find(channel);
  if (it == entry->calculate->end()) throw KeyError(std::to_string(channel));
  return it->second;
}

// ---- Time relay and piezo buzzer -----------------------------------------------------------

const char* const kTimes[] = {"t_1", "t_2", "t_3", "t_4"};
// Unit of a time in no range (0 ms among them): shown as 0 seconds.
constexpr std::int64_t kSecondsUnit = 3;

// The relay shows its times by its own ranges, up to 1152 h (unit 4).
std::pair<std::int64_t, std::int64_t> relay_time_shown(std::string_view, std::int64_t ms) {
  // The unused name parameter is there so that the function fits TimeShown, like its buzzer
  // counterpart.
  static const devices::TimeValue ranges(100, kSecondsUnit);
  return ranges._convert_from_ms(ms);
}

// The buzzer has no hour unit: its times up to 24 h show in seconds (unit 3), and its unit 4
// ("-") stands for a t_3 switched off, as in its file. The relay's ranges would show 2 h as
// (2, unit 4), which the buzzer's t_1 and t_2 do not offer and its t_3 reads as switched off.
std::pair<std::int64_t, std::int64_t> buzzer_time_shown(std::string_view name, std::int64_t ms) {
  // Decided before the range lookup, because only t_3 has a switched-off unit; 0 ms in another
  // time goes through the ranges.
  if (name == "t_3" && ms == 0) return {0, devices::TimeValuePB::UNIT_SWITCHED_OFF};
  static const devices::TimeValuePB ranges;
  auto shown = ranges._convert_from_ms(ms);
  // A negative unit means that no range holds the time. The number that came with it is dropped
  // and 0 seconds is shown.
  if (shown.second < 0) return {0, kSecondsUnit};
  return shown;
}

using TimeShown = std::pair<std::int64_t, std::int64_t> (*)(std::string_view name, std::int64_t ms);

// Splits each time in milliseconds into a number and a unit number; the unit of "t_1" goes into
// the field "t_1_unit". Relay and buzzer share this loop and differ only in `shown`. A time
// without a unit field is still converted, and its unit is then lost.
void convert_times(FieldMap& fields, TimeShown shown) {
  for (std::string name : kTimes) {
    auto* time = fields.first(name);
    if (!time) continue;
    auto [value, unit] = shown(name, int_of(time->value));
    if (auto* unit_field = fields.first(name + "_unit")) unit_field->value = Value(std::int64_t{unit});
    time->value = Value(value);
  }
}

// Frequency shown for a tone that is off (0 Hz); the field is hidden.
constexpr std::int64_t kToneOffShownHz = 200;

// The buzzer stores only hertz; the range code of each frequency is worked out for its unit
// field.
void convert_frequencies(FieldMap& fields) {
  // The range code comes from the stored hertz value, so it is worked out before the off case
  // below overwrites that value.
  for (std::string name : {"f_1", "f_2"}) {
    auto* frequency = fields.first(name);
    if (!frequency) continue;
    auto code = devices::PiezoBuzzerTelegram144and145::calculate_range(frequency->value);
    auto* unit_field = fields.first(name + "_unit");
    // The hidden mark is what carries "off" through the form: calculate_reverse writes 0 Hz for an
    // f_1 or f_2 that comes back hidden, so the 200 Hz put in here for display does not reach the
    // device.
    if (code < 0) {  // tone off
      if (unit_field) unit_field->value = Value(std::int64_t{0});
      frequency->hidden = true;
      frequency->value = Value(kToneOffShownHz);
    } else if (unit_field) {
      unit_field->value = Value(code);
    }
  }
}

// Joins number and unit back into milliseconds. A hidden time becomes 0 before its unit is looked
// up, so it needs no unit field; a visible time without one is a KeyError.
void convert_times_reverse(FieldMap& fields) {
  for (std::string name : kTimes) {
    auto* time = fields.first(name);
    if (!time) continue;
    if (time->is_hidden()) {
      time->value = Value(std::int64_t{0});
      continue;
    }
    const auto& unit = required(fields, name + "_unit");
    // Both devices convert back through the plain TimeValue, although the buzzer's times are
    // displayed through TimeValuePB. The two classes therefore have to agree on what a unit number
    // means.
    devices::TimeValue conversion;
    time->value = Value(narrow_or_throw<std::int64_t>(conversion._convert_to_ms(int_of(time->value), int_of(unit.value)), name));
  }
}

// Overload and underload codes carry the monitored channel: code = channel base + mA / 100.
void convert_overload_underload(FieldMap& fields, const DictionarySet& dictionaries, const devices::TimeRelay& relay,
                                bool new_version) {
  auto& channel_field = required(fields, "channel");
  auto& overload = required(fields, "overload");
  auto& underload = required(fields, "underload");
  // The channel is decoded from the telegram's own overload code and not from the field map, so
  // the telegram must already hold the device's data when this runs. The telegram is the one that
  // the channel field names.
  const auto* telegram = relay.telegram_dict.find(channel_field.telegram_identifier);
  if (!telegram) throw KeyError(channel_field.telegram_identifier);
  auto channel = devices::TimeRelayTelegram::get_channel(int_of((*telegram)->get("overload")));
  overload.lower_bound = kOverloadLow;
  overload.upper_bound = kOverloadHigh;
  underload.lower_bound = kUnderloadLow;
  underload.upper_bound = kUnderloadHigh;
  auto* detection = new_version ? fields.first("sw_overload_detection") : nullptr;
  // Channel 3 is shown as no monitoring at all: detection false, the lowest overload, underload 0
  // and, at the end, channel -1. Its codes are not converted, so no channel base is looked up for
  // it.
  if (channel == 3) {
    if (detection) detection->value = Value(false);
    overload.value = Value(static_cast<std::int64_t>(kOverloadLow));
    underload.value = Value(std::int64_t{0});
  } else {
    if (detection) detection->value = Value(true);
    const auto& dictionary = channel_field.telegram_name;
    // With a channel base of 10, for instance, code 22 is shown as (22 - 10) * 100 = 1200 mA. Both
    // codes use the same channel, but each has its own base table.
    underload.value = Value((int_of(underload.value) - channel_base(dictionaries, dictionary, "underload", channel)) *
                            kMilliampsPerStep);
    overload.value =
        Value((int_of(overload.value) - channel_base(dictionaries, dictionary, "overload", channel)) * kMilliampsPerStep);
  }
  // Channel 0 with an overload of 0 mA also means off. It is shown as channel -1 with 500 mA,
  // since 0 would lie below the field's lower limit; the reverse conversion turns a channel below
  // 0 back into zero codes.
  bool off = channel == 0 && int_of(overload.value) == 0;
  if (off) overload.value = Value(static_cast<std::int64_t>(kOverloadLow));
  channel_field.value = Value(std::int64_t{channel == 3 || off ? -1 : channel});
}

// Tries three cases in a fixed order. Detection switched off (version 4 and later) wins, whatever
// the channel says; then a negative channel clears both codes; only then are milliamps turned into
// codes. A missing channel is therefore an error only after the detection flag has been looked at.
void convert_overload_underload_reverse(FieldMap& fields, const DictionarySet& dictionaries, bool new_version) {
  auto* channel_field = fields.first("channel");
  std::optional<std::int64_t> channel;
  if (channel_field && !is_none(channel_field->value)) channel = int_of(channel_field->value);
  auto& overload = calculated(fields, "overload");
  auto& underload = calculated(fields, "underload");
  if (new_version) {
    auto* detection = fields.first("sw_overload_detection");
    // A detection field that is missing or has no value does not count as switched off, and the
    // channel decides.
    if (detection && !is_none(detection->value) && !truthy(detection->value)) {
      // The device keeps its current underload.
      overload.value = Value(kOverloadDetectionOff);
      underload.value = Value();
      return;
    }
  }
  if (!channel)
    throw KeyError(new_version ? "Channel must be specified or Software Overload Detection disabled"
                               : "Channel must be specified");
  if (*channel < 0) {
    overload.value = Value(std::int64_t{0});
    underload.value = Value(std::int64_t{0});
    return;
  }
  // Without a telegram name there is no dictionary to take the channel base from, so both values
  // are left as they came.
  if (overload.telegram_name.empty()) return;
  const auto& dictionary = overload.telegram_name;
  // The sum is cut to a whole code after the base is added, so milliamps between two steps are
  // rounded down: with a base of 10, 1250 mA gives 22.5, stored as 22 and shown next time as 1200
  // mA.
  auto code = [&](const Value& milliamps, const char* attribute) {
    return Value(static_cast<std::int64_t>(std::trunc(number_of(milliamps) / kMilliampsPerStep +
                                                      static_cast<double>(channel_base(dictionaries, dictionary, attribute, *channel)))));
  };
  underload.value = code(underload.value, "underload");
  overload.value = code(overload.value, "overload");
}

// Bit 0 of the signalling code: constant (1) or clock (0); from firmware 4 bit 1: the
// synchronous channel deactivation.
void convert_signalling(FieldMap& fields, const DictionarySet& dictionaries, bool new_version) {
  auto& signalling = calculated(fields, "signalling");
  signalling.var_type = "enum";
  // Creates an empty list first, so the field has choices even when the dictionary offers none for
  // it. The dictionary's numbers become the choices and its labels are left out.
  signalling.choices.emplace();
  const auto* entry = dictionaries.dictionary(signalling.telegram_name).find("signalling");
  if (entry && entry->choices)
    for (const auto& [number, label] : *entry->choices) signalling.choices->emplace_back(number);
  auto v = int_of(signalling.value);
  if (!new_version) {
    signalling.value = Value(v);
    return;
  }
  // Code 2 is shown as clock (0) with deactivation, code 3 as constant (1) with deactivation. A
  // code outside 0 to 3 is shown like 3.
  bool deactivation = !(v == 0 || v == 1);
  signalling.value = Value(std::int64_t{v == 0 || v == 2 ? 0 : 1});
  // The field is optional here, whereas convert_signalling_reverse demands it from version 4 on.
  if (auto* sync = fields.first("sync_channel_deact")) sync->value = Value(deactivation);
}

void convert_signalling_reverse(FieldMap& fields, bool new_version) {
  auto& signalling = calculated(fields, "signalling");
  // Takes back the enumeration form that convert_signalling gave the field, so that it is an
  // integer without choices again.
  signalling.var_type = "integer";
  signalling.choices.reset();
  if (new_version) {
    bool deactivation = truthy(calculated(fields, "sync_channel_deact").value);
    // Packs the two fields into one code: clock gives 0, or 2 with deactivation, and constant
    // gives 1, or 3 with deactivation. A signalling value other than 0 counts as constant.
    bool clock = int_of(signalling.value) == 0;
    signalling.value = Value(std::int64_t{clock ? (deactivation ? 2 : 0) : (deactivation ? 3 : 1)});
  }
  // Below version 4 this is the only change to the value: text or a fraction becomes an integer.
  signalling.value = Value(int_of(signalling.value));
}

// Splits the cold start flag from the mode: 66 becomes mode 2 with the flag set. Choices from 64
// up are dropped, as they would repeat the flag. The test compares and subtracts 64 once, which
// matches reading bit 6 for modes 0 to 127.
void convert_mode(FieldMap& fields) {
  auto& mode = required(fields, "mode");
  auto& cold_start = required(fields, "cold_start_edge_detection");
  if (mode.choices) {
    auto& c = *mode.choices;
    c.erase(std::remove_if(c.begin(), c.end(), [](const Value& v) { return number_of(v) >= kColdStartBit; }), c.end());
  }
  auto v = int_of(mode.value);
  cold_start.value = Value(v >= kColdStartBit);
  if (v >= kColdStartBit) mode.value = Value(v - kColdStartBit);
}

// Adds the flag back, so mode 2 becomes 66. It is an addition and not a bit operation: running it
// twice on one map would add 64 twice. With the flag off, the mode is left exactly as it arrived.
void convert_mode_reverse(FieldMap& fields) {
  auto& cold_start = calculated(fields, "cold_start_edge_detection");
  auto& mode = calculated(fields, "mode");
  if (truthy(cold_start.value)) mode.value = Value(int_of(mode.value) + kColdStartBit);
}

// ---- Measurements ----------------------------------------------------------------------------

std::string unit_of_code(const std::string& code) {
  static const std::map<std::string, std::string, std::less<>> units{
      {"32", "°C"}, {"33", "°F"}, {"37", "Ohm"}, {"39", "mA"}, {"57", "%"}, {"58", "V"}};
  auto it = units.find(code);
  // A code outside the table is returned as it is, and its number then stands as the unit.
  return it == units.end() ? code : it->second;
}

// Moves each unit code into the unit of its measurement and removes the code's field, even when
// the measurement itself is absent. It has to run before any limits are set, because those are
// chosen by the unit.
void combine_unit_measurement(FieldMap& fields) {
  static const std::pair<const char*, const char*> pairs[] = {
      {"primary_var", "pv_units_code"},     {"second_var", "sv_units_code"},
      {"third_var", "tv_unit_code"},        {"fourth_var", "fv_units_code"},
      {"average_temp_1", "unit_code_temp_1"}, {"average_temp_2", "unit_code_temp_2"},
      {"average_temp_3", "unit_code_temp_3"}};
  for (const auto& [measurement, unit_code] : pairs) {
    auto* code = fields.first(unit_code);
    auto* field = fields.first(measurement);
    if (field && code) field->unit = unit_of_code(to_text(code->value));
    fields.remove(unit_code);
  }
}

// Searches by class name, where the dictionary's own find takes a key. The first match wins, and
// the result points into the device's dictionary.
const devices::TelegramDict::Entry* telegram_of_class(const HartDevice& device, std::string_view class_name) {
  for (const auto& entry : device.telegram_dict)
    if (entry.second->class_name() == class_name) return &entry;
  return nullptr;
}

void blower_measurements(FieldMap& fields, const HartDevice& device) {
  combine_unit_measurement(fields);
  // Alarms that are not enabled as alarm triggers are not shown.
  static const std::pair<const char*, const char*> alarms[] = {
      {"alarm_over_under_temperature", "alarm_trigger_under_over_temperature"},
      {"alarm_sensor_malfunction", "alarm_trigger_sensor_error"},
      {"alarm_overload_at_outlet", "alarm_trigger_output_overload"},
      {"alarm_outlet_open_electric_circuit", "alarm_trigger_output_open_circuit"},
      {"alarm_under_over_voltage", "alarm_trigger_under_over_voltage"}};
  // Without this telegram the triggers are unknown and all alarms are shown as they came.
  if (const auto* main = telegram_of_class(device, "AirBlowerTelegramMainParameters")) {
    for (const auto& [alarm, trigger] : alarms) {
      auto* field = fields.first(alarm);
      const auto* bit = main->second->find_field(trigger);
      if (!field || !bit) continue;
      // Only a trigger that reads "false" blanks its alarm. The alarm's field stays in the map
      // with a none value, because calculate_measurements removed the empty fields before this
      // function ran.
      auto text = bit->is_bit() ? bit->bit().to_text() : to_text(bit->get());
      if (to_lower(text) == "false") field->value = Value();
    }
  }
  for (const char* name : {"operation_time", "blower_maintenance_time"}) {
    if (auto* f = fields.first(name)) {
      // A stored count of 30 becomes 60 minutes. The limits are dropped, since they belong to the
      // stored count and not to the minutes.
      f->value = Value(int_of(f->value) * kBlowerTimeFactor);
      f->lower_bound.reset();
      f->upper_bound.reset();
    }
  }
  static const std::pair<const char*, const char*> temperatures[] = {
      {"second_var", "1"},     {"third_var", "2"},      {"fourth_var", "3"},
      {"average_temp_1", "1"}, {"average_temp_2", "2"}, {"average_temp_3", "3"}};
  for (const auto& [name, sensor] : temperatures) {
    auto* f = fields.first(name);
    if (!f) continue;
    // The sensor number is appended, so second_var and average_temp_1 both end in "1". A second
    // run over the same map would append it again.
    f->telegram_identifier += sensor;
    // A field without a unit compares unequal and gets the Celsius limits.
    bool fahrenheit = f->unit == "°F";
    f->lower_bound = fahrenheit ? kBlowerTempLowF : kBlowerTempLowC;
    f->upper_bound = fahrenheit ? kBlowerTempHighF : kBlowerTempHighC;
  }
  if (auto* supply = fields.first("primary_var")) {
    supply->lower_bound = kBlowerSupplyLow;
    supply->upper_bound = kBlowerSupplyHigh;
  }
}

// A bound together with the unit it is given in.
struct UnitBounds {
  // Either side may be empty; apply_bounds then leaves that limit of the field alone.
  std::optional<double> lower;
  std::optional<double> upper;
  std::string unit;
};

std::string field_text(const hart::TelegramField& field) {
  if (field.is_bit()) return field.bit().to_text();
  // An enumeration with a text table gives its label, since bound_in_unit compares units as text.
  // One without a table falls through to its plain value.
  if (auto* e = dynamic_cast<const hart::EnumVariable*>(&field.variable()); e && e->int_str_dict()) return e->to_text();
  return to_text(field.get());
}

// A missing field just means no bound, but a field that is there and holds no number raises the
// ValueError of number_of.
std::optional<double> float_field(const hart::HartTelegram& telegram, const char* name) {
  if (const auto* f = telegram.find_field(name)) return number_of(f->get());
  return std::nullopt;
}

// The limits come from the telegram under `key`, their unit from `unit_telegram`, which may be a
// different one. Limits without a known unit are useless, so a missing telegram or unit field
// gives nothing; a missing limit only leaves its own side empty.
std::optional<UnitBounds> bounds_of_telegram(const HartDevice& device, const std::string& key, const char* lower,
                                             const char* upper, const char* unit_attribute,
                                             const hart::HartTelegram* unit_telegram) {
  const auto* telegram = device.telegram_dict.find(key);
  if (!telegram || !unit_telegram) return std::nullopt;
  const auto* unit = unit_telegram->find_field(unit_attribute);
  if (!unit) return std::nullopt;
  return UnitBounds{float_field(**telegram, lower), float_field(**telegram, upper), field_text(*unit)};
}

std::optional<UnitBounds> output_range(const HartDevice& device, const std::string& key) {
  const auto* telegram = device.telegram_dict.find(key);
  if (!telegram) return std::nullopt;
  // Here limits and unit sit in the same telegram, so it is passed as both.
  return bounds_of_telegram(device, key, "analog_output_lower_range_val", "analog_output_upper_range_val",
                            "analog_output_range_unit_code", telegram->get());
}

// `unit` standing in `text` as a whole word ("mA" in "mA/A").
bool whole_word_in(const std::string& unit, const std::string& text) {
  // An empty text would be found at every position, so a field without a unit is turned away
  // first.
  if (unit.empty()) return false;
  auto word = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
  // A boundary lies where exactly one of the two neighbours is a word character. In "mA/A" the
  // unit "A" fails at position 1, where "m" stands before it, and is found at position 3 after the
  // slash.
  auto boundary = [&](std::size_t i) {
    bool before = i > 0 && word(static_cast<unsigned char>(text[i - 1]));
    bool after = i < text.size() && word(static_cast<unsigned char>(text[i]));
    return before != after;
  };
  for (auto pos = text.find(unit); pos != std::string::npos; pos = text.find(unit, pos + 1))
    if (boundary(pos) && boundary(pos + unit.size())) return true;
  return false;
}

// A bound given in unit `c`, for a field shown in unit `u`; nothing when the units do not fit.
std::optional<double> bound_in_unit(double bound, const std::string& u, const std::string& c) {
  // Limits of -40 and 70 °C become -40 and 158 for a field shown in °F. Telegram labels may also
  // spell Fahrenheit as a bare "F", which the lines below accept.
  if (u == "°F" && c == "°C") return round2(celcius_to_fahrenheit(bound));
  if (u == "°C" && (c == "°F" || c == "F")) return round2(fahrenheit_to_celcius(bound));
  // Equality is tested on its own because whole_word_in finds no word boundary around a lone "%".
  if (u == c || (u == "°F" && c == "F") || whole_word_in(u, c)) return bound;
  return std::nullopt;
}

// The two sides are handled separately. A side that is empty, or whose unit does not fit the
// field's, keeps the limit the field already has.
void apply_bounds(ParameterField& field, const std::optional<UnitBounds>& bounds) {
  if (!bounds) return;
  auto u = field.unit.value_or("");
  if (bounds->lower)
    if (auto b = bound_in_unit(*bounds->lower, u, bounds->unit)) field.lower_bound = b;
  if (bounds->upper)
    if (auto b = bound_in_unit(*bounds->upper, u, bounds->unit)) field.upper_bound = b;
}

// The first row whose device-name prefix begins n, else the default (empty prefix, last).
template <typename T>
const T& by_prefix(const std::vector<std::pair<std::string_view, T>>& rows, std::string_view n) {
  // The rows are tried in order, so a longer prefix must stand before a shorter one that it begins
  // with. The result refers into `rows`, which callers pass as a temporary, so it must be used or
  // copied within the same expression. The table may not be empty.
  for (const auto& [prefix, value] : rows)
    if (!prefix.empty() && starts_with(n, prefix)) return value;
  return rows.back().second;
}

void sigo_measurements(FieldMap& fields, const HartDevice& device) {
  // Every name compared below is in lower case, so the identifier is lowered once here.
  const auto n = to_lower(device.DEVICE_IDENTIFIER());
  for (const char* name : {"relay_1_switching_state", "relay_2_switching_state", "relay_switching_state"}) {
    auto* f = fields.first(name);
    if (!f) continue;
    auto state = int_of(f->value);
    // State 0 removes the field, 1 is shown as true and any other state as false. After the
    // removal `f` must not be used again, hence the continue.
    if (state == 0) {  // deactivated
      fields.remove(name);
      continue;
    }
    f->var_type = "boolean";
    f->choices.reset();
    f->value = Value(state == 1);
  }
  fields.remove("current_ma");
  // Compares whole names and not prefixes, so an entry for "sigo_aa" does not touch "sigo_aals".
  auto remove_for = [&](const char* name, std::initializer_list<std::string_view> devices) {
    if (std::find(devices.begin(), devices.end(), n) != devices.end()) fields.remove(name);
  };
  remove_for("second_var", {"sigo_aa", "sigo_aals", "sigo_aasp", "sigo_als", "sigo_alsa"});
  remove_for("third_var", {"sigo_aa", "sigo_als", "sigo_alsa"});
  remove_for("fourth_var", {"sigo_aals", "sigo_als", "sigo_tls"});

  if (auto* f = fields.first("primary_var")) {
    f->group_id = 40;
    const hart::HartTelegram* unit_telegram = nullptr;
    const char* unit_attribute = nullptr;
    // The limits come from one telegram and their unit from another: the first of these two that
    // the device has. With neither, the field keeps its limits.
    if (auto* t = device.telegram_dict.find("SigoTelegram141InputOperationMode")) {
      unit_telegram = t->get();
      unit_attribute = "unit_code";
    } else if (auto* t2 = device.telegram_dict.find("SigoTelegramInputAnalogOperationmode")) {
      unit_telegram = t2->get();
      unit_attribute = "sensor_mode";
    }
    if (unit_telegram)
      apply_bounds(*f, bounds_of_telegram(device, "SigoTelegram14and35", "low_sens_limit", "up_sens_limit",
                                          unit_attribute, unit_telegram));
  }
  if (auto* f = fields.first("second_var")) {
    f->group_id = 40;
    // Takes effect only when the field's unit came out as "Ohm" (code 37); there is no conversion
    // from other units.
    apply_bounds(*f, UnitBounds{-2000, 2000, "Ohm"});
  }
  if (auto* f = fields.first("third_var")) {
    f->group_id = by_prefix<std::int64_t>({{"sigo_t", 40}, {"koru_t", 40}, {"", 41}}, n);
    using Source = std::optional<UnitBounds>;
    Source temperature = UnitBounds{-40, 70, "°C"};
    // All rows are built before one is chosen, so both output ranges are looked up for every
    // device; a telegram the device lacks just gives an empty row. The fixed temperature limits
    // are converted when the field is shown in °F.
    apply_bounds(*f, by_prefix<Source>({{"sigo_aasp", output_range(device, "SigoTelegramAnalogOutputRangeInfo1")},
                                        {"sigo_t", temperature},
                                        {"koru_t", temperature},
                                        {"", output_range(device, "SigoTelegramAnalogOutputRangeInfo")}},
                                       n));
  }
  if (auto* f = fields.first("fourth_var")) {
    f->group_id = by_prefix<std::int64_t>({{"sigo_aasp", 43}, {"", 41}}, n);
    // A sigo_aasp takes a numbered range for each variable, Info1 for the third and Info2 for the
    // fourth. The default row uses the one unnumbered telegram for both.
    apply_bounds(*f, by_prefix<std::optional<UnitBounds>>(
                         {{"sigo_aasp", output_range(device, "SigoTelegramAnalogOutputRangeInfo2")},
                          {"", output_range(device, "SigoTelegramAnalogOutputRangeInfo")}},
                         n));
  }
}

void relay_measurements(FieldMap& fields, devices::TimeRelay& relay) {
  auto variant = relay.get_tr_hw_variant();
  const auto& semiconductors = devices::SEMICONDUCTOR_VALUES;
  // The hall sensor inputs are kept only for the hardware variants listed as semiconductor ones.
  if (std::find(semiconductors.begin(), semiconductors.end(), variant) == semiconductors.end()) {
    fields.remove("hallsensor_input1");
    fields.remove("hallsensor_input2");
  }
  for (const char* name : {"control_input", "power_measurement_input", "hallsensor_input1", "hallsensor_input2"}) {
    auto* f = fields.first(name);
    if (!f) continue;
    // A reading of 2400 becomes 24.0. The type changes to float along with it, and the upper limit
    // is scaled to match.
    f->value = Value(number_of(f->value) / kRelayInputDivisor);
    f->var_type = "float";
    if (f->upper_bound) *f->upper_bound /= kRelayInputDivisor;
  }
}

}  // namespace

// Keys are in lower case because calculate looks them up with the lowered identifier; a device
// without a row loses no fields. The table is built once, on the first call.
const std::map<std::string, std::vector<std::string>, std::less<>>& ValueCalculator::calculation_remove_device_fields_dict() {
  // Analog-input converters without a thermocouple input.
  static const std::map<std::string, std::vector<std::string>, std::less<>> table{
      {"sigo_aa", {"cjc", "resistivity"}},
      {"sigo_aals", {"cjc", "resistivity"}},
      {"sigo_aasp", {"cjc", "resistivity"}},
      {"sigo_als", {"cjc", "resistivity"}},
      {"sigo_alsa", {"cjc", "resistivity"}},
  };
  return table;
}

// SIGO devices are finished in their own branch and return early. The rest goes by exact
// identifier, and only a ZR that really is a TimeRelay gets the monitoring, signalling and mode
// conversions.
void ValueCalculator::calculate(FieldMap& fields, const DictionarySet& dictionaries, HartDevice& device) {
  const auto& id = device.DEVICE_IDENTIFIER();
  if (starts_with(id, "SIGO")) {
    const auto& removed = calculation_remove_device_fields_dict();
    if (auto it = removed.find(to_lower(id)); it != removed.end())
      for (const auto& name : it->second) fields.remove(name);
    // Device texts are padded with blanks.
    for (const char* name : {"message", "tag", "descriptor"}) {
      // Takes every field of that name, where the other conversions use only the first.
      auto* list = fields.find(name);
      if (!list) continue;
      for (auto& f : *list) {
        if (!is_text(f.value)) continue;
        auto& text = std::get<std::string>(f.value);
        // For a text of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole
        // text is erased.
        text.erase(text.find_last_not_of(" \t\r\n\f\v") + 1);
      }
    }
    return;
  }
  if (id == "ZEPA_AB_I") {
    if (auto* interval = fields.first("blower_maintenance_interval")) {
      // Whole hours only: 150 minutes are shown as 2 hours, and posting that back stores 120.
      interval->value = Value(int_of(interval->value) / kMinutesPerHour);
      if (interval->lower_bound) *interval->lower_bound /= kMinutesPerHour;
      if (interval->upper_bound) *interval->upper_bound /= kMinutesPerHour;
    }
  }
  if (id == "PST") {
    convert_frequencies(fields);
    convert_times(fields, buzzer_time_shown);
  }
  if (id == "ZR") convert_times(fields, relay_time_shown);
  // The name alone gives no access to the version and the relay's telegrams, so the object's type
  // must match too.
  auto* relay = dynamic_cast<devices::TimeRelay*>(&device);
  if (id != "ZR" || !relay) return;
  bool new_version = relay->version >= 4.0;
  convert_overload_underload(fields, dictionaries, *relay, new_version);
  convert_signalling(fields, dictionaries, new_version);
  convert_mode(fields);
  if (auto* version = fields.first("sw_version")) version->value = Value(relay->version);
}

// Undoes calculate for the three devices whose stored values differ from the shown ones; SIGO
// texts are not padded again. The steps write straight into the map, so a KeyError from a later
// step leaves the earlier ones done, for instance times already in milliseconds.
void ValueCalculator::calculate_reverse(FieldMap& fields, const DictionarySet& dictionaries, const HartDevice& device) {
  const auto& id = device.DEVICE_IDENTIFIER();
  if (id == "ZEPA_AB_I") {
    if (auto* interval = fields.first("blower_maintenance_interval"))
      interval->value = Value(int_of(interval->value) * kMinutesPerHour);
  }
  if (id == "PST") {
    for (const char* name : {"f_1", "f_2"}) {
      auto* f = fields.first(name);
      if (f && f->is_hidden()) f->value = Value(std::int64_t{0});  // tone off
    }
  }
  if (id == "PST" || id == "ZR") convert_times_reverse(fields);
  const auto* relay = dynamic_cast<const devices::TimeRelay*>(&device);
  if (id != "ZR" || !relay) return;
  bool new_version = relay->version >= 4.0;
  convert_overload_underload_reverse(fields, dictionaries, new_version);
  convert_signalling_reverse(fields, new_version);
  convert_mode_reverse(fields);
}

void ValueCalculator::calculate_measurements(FieldMap& fields, HartDevice& device) {
  // Goes first because the conversions below read numbers, and number_of throws for a none value.
  fields.remove_if([](const ParameterField& f) { return is_none(f.value); });
  const auto& id = device.DEVICE_IDENTIFIER();
  if (id == "ZEPA_AB_I") {
    blower_measurements(fields, device);
  } else if (starts_with(id, "SIGO") || starts_with(id, "KORU")) {
    // KORU devices share the SIGO path here, although calculate has no branch for them. Units are
    // combined first, as the limits depend on them.
    combine_unit_measurement(fields);
    sigo_measurements(fields, device);
  } else if (auto* relay = dynamic_cast<devices::TimeRelay*>(&device); relay && id == "ZR") {
    relay_measurements(fields, *relay);
  }
}

}  // namespace velmora::web::api
