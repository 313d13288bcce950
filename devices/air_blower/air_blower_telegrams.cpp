/*
 * Describes the blower's telegrams and ties their fields to attributes of the program's XML file.
 * Each parameter telegram supplies a table of rows, and the same rows drive both directions:
 * build_attributes writes fields through attribute_text, extract_attributes reads them back
 * through set_from_text. The telegrams' own build and extract methods pass on the parent elements
 * in the order that the rows' parent index expects. The measurement and reset telegrams have no
 * file attributes.
 */
#include "devices/air_blower/air_blower_telegrams.hpp"

#include <fmt/format.h>

#include "common/errors.hpp"
#include "common/unicode.hpp"
#include "devices/file_values.hpp"

namespace velmora::devices {

// Links the code in the telegram to the text in the file for both relays: 33 is written as
// "overtemperature_no" and read back as 33. Files already written contain these texts, so a
// renamed one would no longer be found.
const CodeTable AIR_BLOWER_RELAY_MODES{
    {16, "open"},
    {17, "closed"},
    {32, "overtemperature_nc"},
    {33, "overtemperature_no"},
    {48, "undertemperature_nc"},
    {49, "undertemperature_no"},
};

namespace {

// The first child of this name, appended when there is none yet.
XmlElement child_or_new(XmlElement parent, const std::string& name) {
  // Rows that name the same element have to share it: the first AlarmRelay row creates the element
  // and the next two add their attributes to it. Appending each time would give three AlarmRelay
  // elements with one attribute each.
  if (XmlElement existing = parent.child(name)) return existing;
  return parent.append_child(name);
}

// A bit of a bit set holds a bool, a flag stored as a number an integer; in the latter case
// anything but 0 counts as true.
bool flag_of(const Value& value) { return is_bool(value) ? std::get<bool>(value) : std::get<std::int64_t>(value) != 0; }

// The form in a row has to fit the field's type: Number expects a double and ModeText an
// EnumVariable. A row that pairs them wrongly ends in an exception from std::get or dynamic_cast,
// not in a wrong text.
std::string attribute_text(const hart::TelegramField& field, FileForm form) {
  switch (form) {
    case FileForm::Integer: return to_text(field.get());
    case FileForm::Number: return format_float(std::get<double>(field.get()));
    case FileForm::Flag: return flag_of(field.get()) ? "true" : "false";
    case FileForm::ModeText: return dynamic_cast<const hart::EnumVariable&>(field.variable()).to_text();
  }
  return "";
}

void set_from_text(const hart::TelegramField& field, FileForm form, const std::string& text) {
  switch (form) {
    case FileForm::Integer: field.set(Value(parse_decimal(text))); break;
    case FileForm::Number: field.set(Value(parse_number(text))); break;
    case FileForm::Flag: {
      // A flag is "true" or "false" in any letter case; any other text is refused rather than
      // read as false, which would switch off an alarm trigger or a sensor unasked.
      bool on = is_true_text(text);
      if (!on && unicode::lower(text) != "false")
        throw ValueError(fmt::format(R"(Value "{}" has to be "true" or "false".)", text));
      // A bit takes a bool, a numeric flag takes 1 or 0, matching the two cases in flag_of.
      field.set(field.is_bit() ? Value(on) : Value(std::int64_t{on}));
      break;
    }
    // The variable looks the text up in its code table without regard to case.
    case FileForm::ModeText: field.set(Value(text)); break;
  }
}

Value zero() { return Value(std::int64_t{0}); }

}  // namespace

// ---- File attributes ----------------------------------------------------------------------------

void AirBlowerFileTelegram::build_attributes(std::span<XmlElement> parents) const {
  // A row without an element name uses own_element(). Rows are handled in table order and new
  // attributes go behind existing ones, so the table also fixes the attribute order in the file.
  for (const auto& a : file_attributes()) {
    XmlElement element = child_or_new(parents[a.parent], a.element ? a.element : own_element());
    element.set_attribute(a.attribute, attribute_text(field(a.field), a.form));
  }
}

void AirBlowerFileTelegram::extract_attributes(std::span<const XmlElement> parents) {
  // Each listed attribute is fetched as a required one; there is no default here. Fields are set
  // row by row, so those before a failing row keep their new values.
  for (const auto& a : file_attributes()) {
    // Held in a variable because child_path gets a pointer into it through c_str().
    std::string element_name = a.element ? a.element : own_element();
    XmlElement element = child_path(parents[a.parent], {element_name.c_str()});
    set_from_text(field(a.field), a.form, required_attribute(element, a.attribute));
  }
}

// ---- Parameter telegrams -------------------------------------------------------------------------

AirBlowerTelegramMainParameters::AirBlowerTelegramMainParameters()
    : AirBlowerFileTelegram("AirBlowerTelegramMainParameters", 131, 141),
      alarm_op_mode(add<hart::EnumVariable>("alarm_op_mode", hart::In::Both, std::int64_t{16}, std::nullopt,
                                            std::nullopt, AIR_BLOWER_RELAY_MODES)),
      climate_op_mode(add<hart::EnumVariable>("climate_op_mode", hart::In::Both, std::int64_t{16}, std::nullopt,
                                              std::nullopt, AIR_BLOWER_RELAY_MODES)),
      alarm_trigger(add_bit_set("alarm_trigger", hart::In::Both,
                                {"alarm_trigger_under_over_temperature", "alarm_trigger_sensor_error",
                                 "alarm_trigger_output_overload", "alarm_trigger_output_open_circuit",
                                 "alarm_trigger_under_over_voltage"})) {}

// Parent 0 is GeneralSettings and 1 is OutputSettings, the order in which the two methods below
// fill their arrays. The table is static because the returned span refers to it without owning it.
std::span<const FileAttribute> AirBlowerTelegramMainParameters::file_attributes() const {
  constexpr std::size_t general = 0, output = 1;
  static const FileAttribute table[] = {
      {general, "AveragingTime", "value", "averaging_time", FileForm::Integer},
      {general, "BlowerMaintenanceInterval", "value", "blower_maintenance_interval", FileForm::Integer},
      {output, "AlarmRelay", "operationMode", "alarm_op_mode", FileForm::ModeText},
      {output, "AlarmRelay", "switchingThreshold", "alarm_threshold", FileForm::Number},
      {output, "AlarmRelay", "hysteresis", "alarm_hysteresis", FileForm::Number},
      {output, "ClimateRelay", "operationMode", "climate_op_mode", FileForm::ModeText},
      {output, "ClimateRelay", "switchingThreshold", "climate_threshold", FileForm::Number},
      {output, "ClimateRelay", "hysteresis", "climate_hysteresis", FileForm::Number},
      {output, "AlarmTrigger", "underOverTemperature", "alarm_trigger_under_over_temperature", FileForm::Flag},
      {output, "AlarmTrigger", "sensorError", "alarm_trigger_sensor_error", FileForm::Flag},
      {output, "AlarmTrigger", "underOverVoltage", "alarm_trigger_under_over_voltage", FileForm::Flag},
      {output, "AlarmTrigger", "outputOpenCircuit", "alarm_trigger_output_open_circuit", FileForm::Flag},
      {output, "AlarmTrigger", "outputOverload", "alarm_trigger_output_overload", FileForm::Flag},
  };
  return table;
}

void AirBlowerTelegramMainParameters::build_device_data_xml(XmlElement general_settings,
                                                            XmlElement output_settings) const {
  XmlElement parents[] = {general_settings, output_settings};
  build_attributes(parents);
}

void AirBlowerTelegramMainParameters::extract_device_data_xml(const XmlElement& general_settings,
                                                              const XmlElement& output_settings) {
  const XmlElement parents[] = {general_settings, output_settings};
  extract_attributes(parents);
}

// The read command comes first, the write command second. Here 145 reads and 144 writes, so the
// larger number is the reading one, unlike in the other two parameter telegrams.
AirBlowerTelegramblowerOutputCurrent::AirBlowerTelegramblowerOutputCurrent()
    : AirBlowerFileTelegram("AirBlowerTelegramblowerOutputCurrent", 145, 144) {}

// Parent 0 is OutputSettings here, as it is the sole parent passed; the main parameters reach the
// same element as parent 1.
std::span<const FileAttribute> AirBlowerTelegramblowerOutputCurrent::file_attributes() const {
  static const FileAttribute table[] = {
      {0, "Blower", "currentMax", "blower_output_current_max", FileForm::Integer},
      {0, "Blower", "currentMin", "blower_output_current_min", FileForm::Integer},
  };
  return table;
}

void AirBlowerTelegramblowerOutputCurrent::build_device_data_xml(XmlElement output_settings) const {
  build_attributes({&output_settings, 1});
}

void AirBlowerTelegramblowerOutputCurrent::extract_device_data_xml(const XmlElement& output_settings) {
  extract_attributes({&output_settings, 1});
}

// All three sensors use the commands 130 and 140, and input_number, part of both directions, tells
// them apart. It starts as the given sensor number, 0 to 2.
AirBlowerTelegramInputParameters::AirBlowerTelegramInputParameters(std::int64_t sensor_number)
    : AirBlowerFileTelegram("AirBlowerTelegramInputParameters", 130, 140),
      input_number(add<hart::Uint8>("input_number", hart::In::Both, sensor_number, std::nullopt, std::nullopt,
                                    std::vector<Value>{std::int64_t{0}, std::int64_t{1}, std::int64_t{2}})) {}

// The null element name lets one static table serve all sensors, since own_element() supplies the
// name for each instance.
std::span<const FileAttribute> AirBlowerTelegramInputParameters::file_attributes() const {
  static const FileAttribute table[] = {
      {0, nullptr, "active", "input_activation", FileForm::Flag},
      {0, nullptr, "threshold", "input_threshold", FileForm::Number},
      {0, nullptr, "hysteresis", "input_hysteresis", FileForm::Number},
  };
  return table;
}

// Counts from 1 in the file: input_number 0 gives "Sensor1".
std::string AirBlowerTelegramInputParameters::own_element() const {
  return "Sensor" + std::to_string(input_number.as_int() + 1);
}

void AirBlowerTelegramInputParameters::build_device_data_xml(XmlElement temperature_settings) const {
  build_attributes({&temperature_settings, 1});
}

void AirBlowerTelegramInputParameters::extract_device_data_xml(const XmlElement& temperature_settings) {
  extract_attributes({&temperature_settings, 1});
}

// Has a read command but no write command, so a message loaded from a file is not sent to the
// device.
HartTelegram12::HartTelegram12() : hart::HartTelegram("HartTelegram12", 12, std::nullopt) {}

// ---- Measurements -------------------------------------------------------------------------------

AirBlowerTelegramReadAvgTemp::AirBlowerTelegramReadAvgTemp()
    : hart::HartTelegram("AirBlowerTelegramReadAvgTemp", 132, std::nullopt) {}

// AirBlower::get_measured_data labels these flags by position, so inserting or moving a name needs
// the same change in its list of labels.
AirBlowerTelegramReadDiagVals::AirBlowerTelegramReadDiagVals()
    : hart::HartTelegram("AirBlowerTelegramReadDiagVals", 133, std::nullopt),
      alarm_message(add_bit_set("alarm_message", hart::In::Read,
                                {"alarm_over_under_temperature", "alarm_sensor_malfunction", "alarm_overload_at_outlet",
                                 "alarm_outlet_open_electric_circuit", "alarm_under_over_voltage",
                                 "alarm_exceeding_maintenance_date_blower"})) {}

AirBlowerTelegramReadBlowerMaintenanceTime::AirBlowerTelegramReadBlowerMaintenanceTime()
    : hart::HartTelegram("AirBlowerTelegramReadBlowerMaintenanceTime", 134, std::nullopt) {}

// ---- Resets -------------------------------------------------------------------------------------

AirBlowerTelegramWriteResetBlowerOpTime::AirBlowerTelegramWriteResetBlowerOpTime()
    : hart::HartTelegram("AirBlowerTelegramWriteResetBlowerOpTime", std::nullopt, 142),
      reset_blower_operation_time(add<hart::Uint8>("reset_blower_operation_time", hart::In::Write, zero(),
                                                   std::nullopt, std::nullopt, std::vector<Value>{zero()})) {}

// Has just a write command, 143. Zero is both the default and the sole listed value, so a caller
// has nothing to set before sending.
AirBlowerTelegramWriteResetBlowerMainInterval::AirBlowerTelegramWriteResetBlowerMainInterval()
    : hart::HartTelegram("AirBlowerTelegramWriteResetBlowerMainInterval", std::nullopt, 143),
      reset_blower_maintenance_interval(add<hart::Uint8>("reset_blower_maintenance_interval", hart::In::Write, zero(),
                                                         std::nullopt, std::nullopt, std::vector<Value>{zero()})) {}

}  // namespace velmora::devices
