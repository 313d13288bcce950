/*
 * Carries values between telegram variables and two kinds of XML, with the variables as the
 * meeting point: the build methods read them into attributes, and the extract methods parse
 * attributes or project parameters back into them. Constructors register the variables with the
 * HART base class, and the telegrams that need request data fix it there. Extraction sets
 * variables one after another and throws on a missing value, so an exception part way leaves the
 * earlier ones already changed. In the relay telegram the switching behaviour has to be set first,
 * because it decides which other values are read or written. The status telegrams take no part in
 * these conversions and just declare their reply fields.
 */
#include "devices/sigo/sigo_telegrams.hpp"

#include <fmt/format.h>

#include <cmath>

#include "common/errors.hpp"
#include "devices/file_values.hpp"
#include "devices/hart_pw_devices.hpp"
#include "devices/sigo/sigo_tables.hpp"

namespace velmora::devices::sigo {

using hart::In;

// ---- Text forms ------------------------------------------------------------------------------

std::string xml_number(double value) { return std::isnan(value) ? "NaN" : format_float(value); }

std::string xml_flag(bool value) { return value ? "true" : "false"; }

double number_attribute(const XmlElement& element, const char* name) {
  return parse_number(required_attribute(element, name));
}

std::int64_t integer_attribute(const XmlElement& element, const char* name) {
  return parse_decimal(required_attribute(element, name));
}

XmlElement required_child(const XmlElement& element, const std::string& name) {
  // The lookup itself does not throw; an absent child comes back as an element that tests false,
  // and the check below turns that into the error.
  XmlElement child = element.child(name);
  if (!child) throw ValueError(fmt::format("Element {} is missing below {}.", name, element.name()));
  return child;
}

namespace {

double float_of(const hart::Float32& variable) { return variable.as_double(); }

// Goes through set with a Value, the same entry that the enum variables use for their texts.
void set_float(hart::Float32& variable, double value) { variable.set(Value(value)); }

// Takes the base class so that one helper serves both enum codes and the 16-bit delays. An enum
// variable set this way receives its code, while a Value holding a string gives it the text of a
// table entry.
void set_int(hart::HartVariable& variable, std::int64_t value) { variable.set(Value(value)); }

}  // namespace

// Holding a channel switches the lookup to one that never sees the id, so callers may pass an
// empty id there. The tree is kept by reference and must outlive this object.
std::string ProjectSource::text(const std::string& group, const std::string& id, const std::string& name,
                                const std::string& wanted) const {
  auto value = channel_ ? HartPwDevices::harvest_relay_val(*channel_, group, name, tree_, wanted)
                        : HartPwDevices::harvest_single_val(group, id, name, tree_, wanted);
  // Just the absence of a result is an error here; a value that is present but empty is returned,
  // and a numeric caller then hands it to the parser.
  if (!value) throw ValueError("Couldn't find the value for " + name + " in pactware-xml-structure file.");
  return *value;
}

double ProjectSource::number(const std::string& group, const std::string& id, const std::string& name) const {
  return parse_number(text(group, id, name));
}

// For parameters that projects store as numeric codes, such as the output mode and the range unit,
// which the family file holds as text.
std::int64_t ProjectSource::integer(const std::string& group, const std::string& id, const std::string& name) const {
  return parse_decimal(text(group, id, name));
}

// Lower-casing comes before the comparison, so "TRUE" and "On" count as set, while "2" or "yes"
// give false. A missing parameter still throws from text and does not count as false.
bool ProjectSource::flag(const std::string& group, const std::string& id, const std::string& name) const {
  std::string shown = to_lower(text(group, id, name));
  return shown == "1" || shown == "true" || shown == "on";
}

// The members are references, so a temporary built around a telegram's variables reads that
// telegram directly. The element is a handle: passed by value, it still changes the caller's
// document.
void OutputFailureValues::build_xml(XmlElement output) const {
  output.set_attribute("mode", output_mode.to_text());
  output.set_attribute("measuringRangeUndershoot", xml_number(float_of(measuring_range_undershoot)));
  output.set_attribute("measuringRangeExcess", xml_number(float_of(measuring_range_excess)));
}

// Although const, this changes the telegram, because the constness covers the references and not
// the variables behind them.
void OutputFailureValues::extract_xml(const XmlElement& output) const {
  // The file holds the mode as text, so the code is found through the variable's own table, and a
  // model with another output mode table reads the same attribute differently.
  output_mode.set(Value(required_attribute(output, "mode")));
  set_float(measuring_range_undershoot, number_attribute(output, "measuringRangeUndershoot"));
  set_float(measuring_range_excess, number_attribute(output, "measuringRangeExcess"));
}

void OutputFailureValues::extract_old_xml(const ProjectSource& project) const {
  // Projects hold the mode as a number, so it is set by code and not by text as in the family
  // file.
  set_int(output_mode, project.integer("PARA_OUT_ANA", "STDVAL", "Mode"));
  set_float(measuring_range_undershoot, project.number("PARA_OUT_ANA", "ERR_SENS_LOW", "Measuring range undershoot"));
  set_float(measuring_range_excess, project.number("PARA_OUT_ANA", "ERR_SENS_HIGH", "Measuring range excess"));
}

// Joins the byte forms in write list order with no separators or length, so the result can be
// compared directly with the data of a write reply.
Bytes write_list_bytes(const hart::HartTelegram& telegram) {
  Bytes out;
  for (const auto* variable : telegram.variable_write_list) {
    Bytes part = variable->to_bytes();
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// ---- 14/35: sensor limits --------------------------------------------------------------------

SigoTelegram14and35::SigoTelegram14and35() : hart::HartTelegram14and35("SigoTelegram14and35") {}

// Every path returns bytes equal to those sent; the comparisons decide just whether a warning is
// printed. If 00 41 was sent and 20 41 came back, the first comparison fails, clearing the first
// byte gives 00 41, and the second one matches without a warning. If the second byte differed as
// well, the warning would appear.
Bytes SigoTelegram14and35::custom_write_reply(ByteView data) const {
  Bytes sent = write_list_bytes(*this);
  Bytes reply(data.begin(), data.end());
  if (reply == sent) return reply;
  // The guard is needed because an empty reply has no first byte to clear; such a reply goes on to
  // the comparison unchanged.
  if (!reply.empty()) reply[0] = 0;
  if (reply == sent) return reply;
  eprint("WARNING: Differences in data_in_reply and data_to_write for SigoTelegram14and35. Please check why the data "
         "differs.");
  // The caller receives the sent bytes in place of the differing reply, so the difference shows up
  // in the warning and not in the result.
  return sent;
}

void SigoTelegram14and35::build_device_data_xml(XmlElement input) {
  input.set_attribute("minimum", xml_number(float_of(low_sens_limit)));
  input.set_attribute("maximum", xml_number(float_of(up_sens_limit)));
}

void SigoTelegram14and35::extract_device_data_xml(const XmlElement& input) {
  set_float(low_sens_limit, number_attribute(input, "minimum"));
  set_float(up_sens_limit, number_attribute(input, "maximum"));
}

// Sets the two limits and leaves the unit code as it is. No channel is given, so the parameters
// are found by group, id and name.
void SigoTelegram14and35::extract_device_data_old_xml(const XmlDocument& tree) {
  ProjectSource project(tree);
  set_float(low_sens_limit, project.number("PARA_IN", "BA", "Minimum input"));
  set_float(up_sens_limit, project.number("PARA_IN", "BE", "Maximum input"));
}

// ---- 63/65: analog output range --------------------------------------------------------------

ProjectSource output_source(const XmlDocument& tree, std::int64_t output_number) {
  // Number 0 gives a source without a channel, which searches by id; number 2 gives the channel
  // "Output 2", where group and name alone decide. The returned source refers to the tree handed
  // in, so it must not outlive it.
  if (output_number == 0) return ProjectSource(tree);
  return ProjectSource(tree, "Output " + std::to_string(output_number));
}

namespace {

// Turns plain integers into the list of permitted values that add takes as its last argument, as
// for the output number and the relay index.
std::vector<Value> codes(std::initializer_list<std::int64_t> list) {
  std::vector<Value> out;
  for (auto code : list) out.emplace_back(code);
  return out;
}

}  // namespace

// The members are initialised in the order the class declares them, not in the order written here,
// so the alarm code and transfer function are registered between the two variables listed below.
// Moving a declaration in the class therefore changes the order of registration.
SigoTelegramAnalogOutputRangeInfo::SigoTelegramAnalogOutputRangeInfo(int output_number)
    : hart::HartTelegram("SigoTelegramAnalogOutputRangeInfo", 63, 65),
      analog_output_nr_code(add<hart::Uint8>("analog_output_nr_code", In::Both, std::int64_t{output_number},
                                             std::nullopt, std::nullopt, codes({0, 1, 2}))),
      analog_output_range_unit_code(add<hart::EnumVariable>("analog_output_range_unit_code", In::Both, std::int64_t{39},
                                                            std::nullopt, std::nullopt, OUTPUT_RANGE_UNITS)) {
  // Output 2 gives the single request byte 02. It is taken once, and setting the number later does
  // not renew it in this class, so each output needs an object built with its own number.
  request_bytestream = analog_output_nr_code.to_bytes();
}

// The alarm code, transfer function and damping are left out: they are registered for reading
// alone and could not be sent back from a file.
void SigoTelegramAnalogOutputRangeInfo::build_device_data_xml(XmlElement output) {
  output.set_attribute("unit", analog_output_range_unit_code.to_text());
  output.set_attribute("minimumOutput", xml_number(float_of(analog_output_lower_range_val)));
  output.set_attribute("maximumOutput", xml_number(float_of(analog_output_upper_range_val)));
}

void SigoTelegramAnalogOutputRangeInfo::extract_device_data_xml(const XmlElement& output) {
  analog_output_range_unit_code.set(Value(required_attribute(output, "unit")));
  set_float(analog_output_lower_range_val, number_attribute(output, "minimumOutput"));
  set_float(analog_output_upper_range_val, number_attribute(output, "maximumOutput"));
}

void SigoTelegramAnalogOutputRangeInfo::extract_device_data_old_xml(const XmlDocument& tree) {
  // The channel follows from the output number of this object, so two objects with numbers 1 and 2
  // can read the same tree and pick up different ranges.
  ProjectSource project = output_source(tree, analog_output_nr_code.as_int());
  set_int(analog_output_range_unit_code, project.integer("PARA_OUT_ANA", "OUTMODE", "Unit code"));
  set_float(analog_output_lower_range_val, project.number("PARA_OUT_ANA", "BAA", "Minimum output"));
  set_float(analog_output_upper_range_val, project.number("PARA_OUT_ANA", "BEA", "Maximum output"));
}

// ---- 130/131: failure behaviour --------------------------------------------------------------

SigoTelegramFailureBehavior::SigoTelegramFailureBehavior(const CodeTable& output_modes)
    : hart::HartTelegram("SigoTelegramFailureBehavior", 130, 131),
      output_mode(add<hart::EnumVariable>("output_mode", In::Both, std::int64_t{1}, std::nullopt, std::nullopt,
                                          output_modes)) {}

// The three shared values are written by a temporary that refers to this telegram's variables; the
// two sensor error values go into a child element of their own.
void SigoTelegramFailureBehavior::build_device_data_xml(XmlElement output) {
  OutputFailureValues{output_mode, measuring_range_undershoot, measuring_range_excess}.build_xml(output);
  XmlElement errors = output.append_child("OutputLimitOnErrors");
  errors.set_attribute("shortCircuit", xml_number(float_of(short_circuit)));
  errors.set_attribute("cableBreak", xml_number(float_of(cable_break)));
}

void SigoTelegramFailureBehavior::extract_device_data_xml(const XmlElement& output) {
  OutputFailureValues{output_mode, measuring_range_undershoot, measuring_range_excess}.extract_xml(output);
  // Looked up after the mode and the two range values are set, so a file without this child throws
  // when those three have already been replaced.
  XmlElement errors = required_child(output, "OutputLimitOnErrors");
  set_float(short_circuit, number_attribute(errors, "shortCircuit"));
  set_float(cable_break, number_attribute(errors, "cableBreak"));
}

// The sensor error values stand in a group of their own and not in the one of the output mode, so
// both groups must be present in the project.
void SigoTelegramFailureBehavior::extract_device_data_old_xml(const XmlDocument& tree) {
  ProjectSource project(tree);
  OutputFailureValues{output_mode, measuring_range_undershoot, measuring_range_excess}.extract_old_xml(project);
  set_float(short_circuit, project.number("Output values on sensor errors", "ERR_SENS_SC", "Short-circuit"));
  set_float(cable_break, project.number("Output values on sensor errors", "ERR_SENS_WB", "Wire break"));
}

// ---- 138/139: relays -------------------------------------------------------------------------

namespace {

constexpr const char* kWindowTextToFile =
    "If relay of sigo-device is in mode \"window\",threshold 2 has to be bigger than threshold 1";
constexpr const char* kWindowTextFromFile =
    "Reading of xml-file failed. Reason: If relay of sigo-device is in mode \"window\", threshold 2 has to be bigger "
    "than threshold 1.";

// Whole part of a decimal text ("12.7" gives 12), for the delays of converted projects.
std::int64_t whole_part(double value, const std::string& name) {
  // Must come before the cast, since converting NaN, an infinity or a value beyond the 64-bit
  // range to an integer is undefined in C++. The bound 9.0e18 lies a little below the largest
  // 64-bit value, about 9.22e18.
  if (!std::isfinite(value) || std::fabs(value) > 9.0e18)
    throw ValueError(fmt::format("{} {} cannot be taken as a whole number.", name, format_float(value)));
  // Cuts towards zero and does not round, so 12.9 gives 12 and -0.5 gives 0.
  return static_cast<std::int64_t>(std::trunc(value));
}

}  // namespace

SigoTelegramLimitSwitch::SigoTelegramLimitSwitch(int relay_index)
    : hart::HartTelegram("SigoTelegramLimitSwitch", 138, 139),
      index(add<hart::Uint8>("index", In::Both, std::int64_t{relay_index}, std::nullopt, std::nullopt, codes({0, 1}))),
      switch_behaviour(add<hart::EnumVariable>("switch_behaviour", In::Both, std::int64_t{0}, std::nullopt,
                                               std::nullopt, SWITCHING_BEHAVIOURS)) {
  // Runs in the body because the bit set has to exist before names can be attached to its bits.
  // The names registered here are the ones flag and set_flag look up, and they double as attribute
  // names in the file.
  for (const auto& [name, bit] : FLAGS) add_bit(name, mode_hold_alarm_inversion, bit);
  // One byte holding the index, 00 for the first relay and 01 for the second, fixed at
  // construction.
  request_bytestream = index.to_bytes();
}

// The stored value must be a bool; std::get throws on any other alternative. The name has to be
// one of those in FLAGS.
bool SigoTelegramLimitSwitch::flag(const char* name) const { return std::get<bool>(get(name)); }

// Accepts a Value of either kind in use here: the file loader passes the attribute text, the
// project loader a bool.
void SigoTelegramLimitSwitch::set_flag(const char* name, const Value& value) { set(name, value); }

// Index 0 gives "Relay1", without a space, whereas the project channel for the same relay is
// "Relay 1". Writing and reading share this method, so the element names cannot drift apart.
std::string SigoTelegramLimitSwitch::relay_element_name() const { return "Relay" + std::to_string(index.as_int() + 1); }

// What is written depends on the behaviour: flags go out in every case, delays unless the relay is
// deactivated, and thresholds or tendency values according to the mode. The loader branches on the
// same conditions, so a change here needs its counterpart there.
void SigoTelegramLimitSwitch::build_device_data_xml(XmlElement relays) {
  XmlElement relay = relays.append_child(relay_element_name());
  XmlElement parameter = relay.append_child("Parameter");
  std::int64_t behaviour = switch_behaviour.as_int();
  parameter.set_attribute("switchingBehaviour", switch_behaviour.to_text());
  for (const auto& [name, bit] : FLAGS) parameter.set_attribute(name, xml_flag(flag(name)));
  if (behaviour != DEACTIVATED) {
    parameter.set_attribute("switchOnDelay", std::to_string(switch_on_delay.as_int()));
    parameter.set_attribute("switchOffDelay", std::to_string(switch_off_delay.as_int()));
  }
  // The same two variables serve both branches, and the attribute names tell which meaning
  // applies. Code 48 writes them as tendencyTime and tendencyValue, code 16 as threshold1 and
  // hysteresis1.
  if (is_tendency(behaviour)) {
    parameter.set_attribute("tendencyTime", xml_number(float_of(threshold_1_or_tendency_time)));
    parameter.set_attribute("tendencyValue", xml_number(float_of(hysteresis_1_or_tendency_value)));
  } else if (behaviour == LIMIT || behaviour == WINDOW) {
    XmlElement thresholds = relay.append_child("SwitchingThresholds");
    XmlElement hystereses = relay.append_child("SwitchingHystereses");
    thresholds.set_attribute("threshold1", xml_number(float_of(threshold_1_or_tendency_time)));
    hystereses.set_attribute("hysteresis1", xml_number(float_of(hysteresis_1_or_tendency_value)));
    if (behaviour == WINDOW) {
      thresholds.set_attribute("threshold2", xml_number(float_of(threshold_2)));
      hystereses.set_attribute("hysteresis2", xml_number(float_of(hysteresis_2)));
      // Written as "not >=" so that a NaN threshold fails too.
      if (!(float_of(threshold_2) >= float_of(threshold_1_or_tendency_time))) throw ValueError(kWindowTextToFile);
    }
  }
}

// Reads what the behaviour calls for and nothing more. For a deactivated relay the delays,
// thresholds and hystereses keep the values the object already had.
void SigoTelegramLimitSwitch::extract_device_data_xml(const XmlElement& relays) {
  XmlElement relay = required_child(relays, relay_element_name());
  XmlElement parameter = required_child(relay, "Parameter");
  // Set from text before anything else, because the numeric code read back below selects the
  // branches.
  switch_behaviour.set(Value(required_attribute(parameter, "switchingBehaviour")));
  for (const auto& [name, bit] : FLAGS) set_flag(name, Value(required_attribute(parameter, name)));
  std::int64_t behaviour = switch_behaviour.as_int();
  // The delay attributes are absent from the file of a deactivated relay, so requiring them
  // without this condition would reject files that the build method wrote.
  if (behaviour != DEACTIVATED) {
    set_int(switch_on_delay, integer_attribute(parameter, "switchOnDelay"));
    set_int(switch_off_delay, integer_attribute(parameter, "switchOffDelay"));
  }
  if (is_tendency(behaviour)) {
    set_float(threshold_1_or_tendency_time, number_attribute(parameter, "tendencyTime"));
    set_float(hysteresis_1_or_tendency_value, number_attribute(parameter, "tendencyValue"));
  } else if (behaviour == LIMIT || behaviour == WINDOW) {
    XmlElement thresholds = required_child(relay, "SwitchingThresholds");
    XmlElement hystereses = required_child(relay, "SwitchingHystereses");
    set_float(threshold_1_or_tendency_time, number_attribute(thresholds, "threshold1"));
    set_float(hysteresis_1_or_tendency_value, number_attribute(hystereses, "hysteresis1"));
    if (behaviour == WINDOW) {
      set_float(threshold_2, number_attribute(thresholds, "threshold2"));
      set_float(hysteresis_2, number_attribute(hystereses, "hysteresis2"));
      // With 10.0 and 8.0 as thresholds 1 and 2 the file is refused, after the variables have been
      // set. A NaN on either side makes this comparison false and passes, unlike in the build
      // method, where it fails.
      if (float_of(threshold_2) < float_of(threshold_1_or_tendency_time)) throw FileError(306, kWindowTextFromFile);
    }
  }
}

void SigoTelegramLimitSwitch::extract_device_data_old_xml(const XmlDocument& tree) {
  ProjectSource relay(tree, "Relay " + std::to_string(index.as_int() + 1));
  // Asks for the "string" attribute and not the default "value", since the behaviour is matched by
  // its displayed text.
  std::string behaviour_text = to_lower(relay.text("PARA_RELAY", "", "Switching behaviour", "string"));
  // A tendency is split over two parameters in the project, and the table entry needs both. If the
  // second text were "Xy", the result would be "tendency xy"; for other behaviours the second
  // parameter is not read and may be absent.
  if (behaviour_text == "tendency") behaviour_text += " " + to_lower(relay.text("PARA_RELAY", "", "Tendency", "string"));
  switch_behaviour.set(Value(behaviour_text));
  // Pairs each registered flag name with its label in the project. The first string must match a
  // name in FLAGS, and the values arrive as bools because relay.flag has already interpreted the
  // text.
  for (const auto& [name, label] :
       {std::pair{"inversion", "Inversion"}, {"alarm", "Alarm"}, {"hold", "Hold"}, {"mode", "Mode"}})
    set_flag(name, Value(relay.flag("PARA_RELAY", "", label)));
  // Read as a number and then cut, since project delays can carry decimals. Unlike in the family
  // file, both delays are needed even when the relay is deactivated.
  set_int(switch_on_delay, whole_part(relay.number("PARA_RELAY", "", "Switch-on delay"), "Switch-on delay"));
  set_int(switch_off_delay, whole_part(relay.number("PARA_RELAY", "", "Switch-off delay"), "Switch-off delay"));
  std::int64_t behaviour = switch_behaviour.as_int();
  if (is_tendency(behaviour)) {
    set_float(threshold_1_or_tendency_time, relay.number("PARA_RELAY", "", "Time (Tendency)"));
    set_float(hysteresis_1_or_tendency_value, relay.number("PARA_RELAY", "", "Value (Tendency)"));
  } else if (behaviour == LIMIT || behaviour == WINDOW) {
    // Projects keep thresholds and hystereses in one group, while the family file gives them
    // separate elements.
    set_float(threshold_1_or_tendency_time, relay.number("Switching thresholds", "", "Threshold 1"));
    set_float(hysteresis_1_or_tendency_value, relay.number("Switching thresholds", "", "Hysteresis 1"));
    if (behaviour == WINDOW) {
      set_float(threshold_2, relay.number("Switching thresholds", "", "Threshold 2"));
      set_float(hysteresis_2, relay.number("Switching thresholds", "", "Hysteresis 2"));
      // The same condition and error as for the family file, so a window relay is held to one rule
      // whichever source it comes from.
      if (float_of(threshold_2) < float_of(threshold_1_or_tendency_time)) throw FileError(306, kWindowTextFromFile);
    }
  }
}

// ---- 140: device status ----------------------------------------------------------------------

SigoStatusTelegram::SigoStatusTelegram(std::string class_name, std::initializer_list<Field> fields)
    : hart::HartTelegram(std::move(class_name), 140, std::nullopt) {
  // The references returned by add are not kept, so these values are reached by field name alone.
  // The tables are passed as pointers and must live at least until this loop has read them.
  for (const auto& [name, table] : fields)
    add<hart::EnumVariable>(name, In::Read, std::int64_t{0}, std::nullopt, std::nullopt, *table);
}

// The list order is the byte order of the reply: five device states, then four bytes for each
// relay. Relay 2's alarm is thus byte 5 + 4 + 1 = 10, and inserting or swapping an entry shifts
// the meaning of those after it.
SigoTelegramReadDeviceStatusReply13::SigoTelegramReadDeviceStatusReply13()
    : SigoStatusTelegram("SigoTelegramReadDeviceStatusReply13",
                         {{"measuring_range_undershoot", &STATUS_CODES},
                          {"measuring_range_excess", &STATUS_CODES},
                          {"wire_break", &STATUS_CODES},
                          {"short_circuit", &STATUS_CODES},
                          {"memory_error", &STATUS_CODES},
                          {"relay_1_alarm", &RELAY_STATUS_CODES},
                          {"relay_1_delay", &RELAY_STATUS_CODES},
                          {"relay_1_hold", &RELAY_STATUS_CODES},
                          {"relay_1_switching_state", &RELAY_STATUS_CODES},
                          {"relay_2_alarm", &RELAY_STATUS_CODES},
                          {"relay_2_delay", &RELAY_STATUS_CODES},
                          {"relay_2_hold", &RELAY_STATUS_CODES},
                          {"relay_2_switching_state", &RELAY_STATUS_CODES}}) {}

// The second string of each pair must repeat a field name from the constructor exactly; the
// compiler cannot check this, so a renamed field has to be changed in both places.
const SigoStatusTelegram::MeasuredValues SigoTelegramReadDeviceStatusReply13::MEASURED_VALUES{
    {"Measuring range undershoot", "measuring_range_undershoot"},
    {"Measuring range excess", "measuring_range_excess"},
    {"Wire break", "wire_break"},
    {"Short-circuit", "short_circuit"},
    {"Memory error", "memory_error"},
    {"Relay 1 - Alarm", "relay_1_alarm"},
    {"Relay 1 - Delay", "relay_1_delay"},
    {"Relay 1 - Hold", "relay_1_hold"},
    {"Relay 1 - Switching State", "relay_1_switching_state"},
    {"Relay 2 - Alarm", "relay_2_alarm"},
    {"Relay 2 - Delay", "relay_2_delay"},
    {"Relay 2 - Hold", "relay_2_hold"},
    {"Relay 2 - Switching State", "relay_2_switching_state"},
};

// Three device states come first and four relay states after them, so the relay's switching state
// is the seventh byte. These names differ from those of the 13-value form, so code that looks up
// fields by name has to know which form it holds.
SigoTelegramReadDeviceStatusReply7::SigoTelegramReadDeviceStatusReply7()
    : SigoStatusTelegram("SigoTelegramReadDeviceStatusReply7",
                         {{"measuring_range_undershoot_y", &STATUS_CODES},
                          {"measuring_range_excess_y", &STATUS_CODES},
                          {"memory_error", &STATUS_CODES},
                          {"relay_alarm_measurement_range_x", &RELAY_STATUS_CODES},
                          {"relay_delay", &RELAY_STATUS_CODES},
                          {"relay_hold", &RELAY_STATUS_CODES},
                          {"relay_switching_state", &RELAY_STATUS_CODES}}) {}

// Rows are tied to fields by name and not by position, which is why this order can differ from the
// byte order in the constructor.
const SigoStatusTelegram::MeasuredValues SigoTelegramReadDeviceStatusReply7::MEASURED_VALUES{
    {"Measuring range undershoot y", "measuring_range_undershoot_y"},
    {"Measuring range excess y", "measuring_range_excess_y"},
    {"Relay - Alarm Measurement Range x", "relay_alarm_measurement_range_x"},
    {"Relay - Delay", "relay_delay"},
    {"Relay - Hold", "relay_hold"},
    {"Memory error", "memory_error"},
    {"Relay - Switching State", "relay_switching_state"},
};

}  // namespace velmora::devices::sigo
