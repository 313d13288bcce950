/*
 * Keeps the blower's settings in telegram objects and moves them to and from the program's own
 * XML, takes them over from a PACTware project, and reads measured values. The constructor
 * registers the telegrams under string keys, and the accessors and the project table find them by
 * the same keys, so a key has to agree in all three places. For its own XML the class handles the
 * identification itself and leaves the settings to the telegrams. Measuring uses telegrams made
 * for the call and leaves the registered settings alone.
 */
#include "devices/air_blower/air_blower.hpp"

#include <fmt/format.h>

#include "common/dates.hpp"
#include "common/errors.hpp"
#include "devices/file_values.hpp"

namespace velmora::devices {

const DeviceInfo AirBlower::INFO{"ZEPA_AB_I", "ZEPA-AB-I", 160, "tst/ab_config_files/ab_template.xsd"};

namespace {

constexpr const char* kMainParameters = "AirBlowerTelegramMainParameters";
constexpr const char* kOutputCurrent = "AirBlowerTelegramblowerOutputCurrent";
constexpr const char* kInputParameters = "AirBlowerTelegramInputParameters";

// Counts from 0: sensor number 2 gives "AirBlowerTelegramInputParameters2", although files and
// projects call that sensor 3.
std::string input_key(int sensor_number) { return kInputParameters + std::to_string(sensor_number); }

// Projects of devices whose date was never set carry a year before 1900; they get the date of
// the blower's first firmware.
constexpr const char* kProjectDateFallback = "18.04.2019";

// How a project value becomes a telegram value.
enum class ProjectForm { Integer, Number, OneIsTrue, Date, Message };

// One parameter of a converted project: group name, parameter identifier and name as the
// converter writes them, and the telegram field it sets.
struct ProjectValue {
  std::string telegram;
  std::string field;
  std::string group;
  std::string id;
  std::string name;
  ProjectForm form;
};

// Builds the table on the first call and hands out the same one afterwards. It has 16 fixed rows
// plus three per sensor, 25 in all. blower_maintenance_interval and the software revision have no
// row, so importing a project leaves both unchanged.
const std::vector<ProjectValue>& project_values() {
  static const std::vector<ProjectValue> table = [] {
    const std::string trig = "ABI_TRIG@Para";
    std::vector<ProjectValue> rows = {
        {"HartResponse150", "version_date", "Device identification", "DEV_DATE", "Date", ProjectForm::Date},
        {"HartTelegram12", "message", "Device identification", "DEV_MESSAGE", "Message", ProjectForm::Message},
        {kMainParameters, "averaging_time", "ABI_AVER", "AVGTIME", "Averaging (Temperature)", ProjectForm::Integer},
        {kMainParameters, "alarm_op_mode", "ABI_ALARM@Para", "ACT", "Operating mode", ProjectForm::Integer},
        {kMainParameters, "alarm_threshold", "ABI_ALARM@Para", "SCHWELLE", "Switching threshold", ProjectForm::Number},
        {kMainParameters, "alarm_hysteresis", "ABI_ALARM@Para", "HYST", "Hysteresis", ProjectForm::Number},
        {kMainParameters, "climate_op_mode", "ABB_KLIMA@Para", "ACT", "Operating mode", ProjectForm::Integer},
        {kMainParameters, "climate_threshold", "ABB_KLIMA@Para", "SCHWELLE", "Switching threshold", ProjectForm::Number},
        {kMainParameters, "climate_hysteresis", "ABB_KLIMA@Para", "HYST", "Hysteresis", ProjectForm::Number},
        {kMainParameters, "alarm_trigger_under_over_temperature", trig, "OVUNTEMP", "Overtemperature",
         ProjectForm::OneIsTrue},
        {kMainParameters, "alarm_trigger_sensor_error", trig, "SENSFAIL", "Sensor error", ProjectForm::OneIsTrue},
        // The project keeps OVERLOAD with the supply-voltage trigger's name and OVUNVOLT with the
        // fan-output overload's; the name decides the target.
        {kMainParameters, "alarm_trigger_under_over_voltage", trig, "OVERLOAD", "Over-/Undervoltage (Supply voltage)",
         ProjectForm::OneIsTrue},
        {kMainParameters, "alarm_trigger_output_open_circuit", trig, "OUTOPEN", "Open circuit (Fan output)",
         ProjectForm::OneIsTrue},
        {kMainParameters, "alarm_trigger_output_overload", trig, "OVUNVOLT", "Overload/Short circuit (Fan output)",
         ProjectForm::OneIsTrue},
        {kOutputCurrent, "blower_output_current_max", "ABI_FANOUT@Para", "MAX_CURRENT", "Maximum fan output current",
         ProjectForm::Integer},
        {kOutputCurrent, "blower_output_current_min", "ABI_FANOUT@Para", "MIN_CURRENT", "Minimum fan output current",
         ProjectForm::Integer},
    };
    // The telegram key counts from 0 and the project group from 1: n = 0 pairs
    // "AirBlowerTelegramInputParameters0" with "Sensor 1".
    for (int n = 0; n < AirBlower::SENSORS; ++n) {
      std::string group = "Sensor " + std::to_string(n + 1);
      rows.push_back({input_key(n), "input_activation", group, "ACT", "Sensor", ProjectForm::Integer});
      rows.push_back({input_key(n), "input_threshold", group, "SCHWELLE", "Switching threshold", ProjectForm::Number});
      rows.push_back({input_key(n), "input_hysteresis", group, "HYST", "Hysteresis", ProjectForm::Number});
    }
    return rows;
  }();
  return table;
}

// Takes the last four characters as the year, or the whole text when it is no longer than that.
// "01.01.1899" yields 1899, so the fallback date replaces the text; "01.01.1900" is kept, as the
// limit itself passes. A text in which the date parser finds no date ends in a ValueError.
Value project_date(std::string text) {
  std::string year_text = text.size() > 4 ? text.substr(text.size() - 4) : text;
  try {
    if (parse_decimal(year_text) < 1900) text = kProjectDateFallback;
  } catch (const ValueError&) {
    // No year at the end: the date parser decides.
  }
  auto date = parse_lenient_date(text);
  if (!date) throw ValueError(fmt::format("Date \"{}\" of the project is no date.", text));
  return Value(*date);
}

// The row's form, not the look of the text, decides the conversion. Relay modes come as Integer,
// so the project has to carry the code, such as 33, and not its name. For OneIsTrue exactly "1" is
// true; "0", "true" and an empty text all become false without an error.
Value project_value(const ProjectValue& row, const std::string& text) {
  switch (row.form) {
    case ProjectForm::Integer: return Value(parse_decimal(text));
    case ProjectForm::Number: return Value(parse_number(text));
    case ProjectForm::OneIsTrue: return Value(text == "1");
    case ProjectForm::Date: return project_date(text);
    // A HART message holds 32 characters, hence the limit.
    case ProjectForm::Message: return Value(HartDevice::convert_string_to_max_length(Value(text), 32));
  }
  return Value();
}

}  // namespace

AirBlower::AirBlower(const std::optional<std::string>& port, std::optional<std::filesystem::path> conf_path)
    : AirBlower(link_for(port), std::move(conf_path)) {}

AirBlower::AirBlower(std::unique_ptr<HartProtocol> link, std::optional<std::filesystem::path> conf_path)
    : HartPwDevices(INFO, std::move(link), std::move(conf_path)) {
  add_telegram<AirBlowerTelegramMainParameters>(kMainParameters);
  add_telegram<AirBlowerTelegramblowerOutputCurrent>(kOutputCurrent);
  // One class serves all sensors, so each instance needs its own key. The n in the key and the n
  // given to the telegram must be equal, or input_parameters(n) would return another sensor's
  // settings.
  for (int n = 0; n < SENSORS; ++n)
    telegram_dict.insert(input_key(n), std::make_unique<AirBlowerTelegramInputParameters>(n));
  add_telegram<hart::HartResponse0>("HartResponse0");
  add_telegram<HartTelegram12>("HartTelegram12");
  add_telegram<hart::HartResponse150>("HartResponse150");
  // The resets live in a dictionary of their own, so a walk over telegram_dict does not come
  // across a telegram that clears a counter.
  reset_telegram_dict.insert("AirBlowerTelegramWriteResetBlowerOpTime",
                             std::make_unique<AirBlowerTelegramWriteResetBlowerOpTime>());
  reset_telegram_dict.insert("AirBlowerTelegramWriteResetBlowerMainInterval",
                             std::make_unique<AirBlowerTelegramWriteResetBlowerMainInterval>());
}

AirBlowerTelegramMainParameters& AirBlower::main_parameters() const {
  return telegram<AirBlowerTelegramMainParameters>(kMainParameters);
}
AirBlowerTelegramblowerOutputCurrent& AirBlower::output_current() const {
  return telegram<AirBlowerTelegramblowerOutputCurrent>(kOutputCurrent);
}
AirBlowerTelegramInputParameters& AirBlower::input_parameters(int sensor_number) const {
  return telegram<AirBlowerTelegramInputParameters>(input_key(sensor_number));
}
hart::HartResponse0& AirBlower::identity() const { return telegram<hart::HartResponse0>("HartResponse0"); }
HartTelegram12& AirBlower::message() const { return telegram<HartTelegram12>("HartTelegram12"); }
hart::HartResponse150& AirBlower::firmware() const { return telegram<hart::HartResponse150>("HartResponse150"); }

// Writes what the telegrams hold at this moment. Elements stay in the order in which they are
// appended, so the order of the calls fixes the layout of the file; within OutputSettings, Blower
// follows the relay and trigger elements for this reason.
XmlDocument AirBlower::param_to_xml() {
  XmlDocument doc = XmlDocument::with_root("Device");
  XmlElement root = doc.root();
  root.set_attribute("id", INFO.device_type);
  root.set_attribute("fileVersion", "1.0");
  XmlElement identification = root.append_child("DeviceIdentification");
  identification.set_attribute("date", format_long_date(firmware().version_date.date()));
  identification.set_attribute("message", message().message.text());
  identification.set_attribute("protocolVersion", std::to_string(identity().sw_rev.as_int()));
  XmlElement general = root.append_child("GeneralSettings");
  XmlElement output = root.append_child("OutputSettings");
  main_parameters().build_device_data_xml(general, output);
  output_current().build_device_data_xml(output);
  XmlElement temperature = root.append_child("TemperatureSettings");
  for (int n = 0; n < SENSORS; ++n) input_parameters(n).build_device_data_xml(temperature);
  return doc;
}

// Reads back what param_to_xml writes. Values are set one after the other as they are read, so
// when a later one throws, the earlier ones keep their new values.
void AirBlower::xml_to_param(const XmlDocument& tree) {
  XmlElement root = tree.root();
  XmlElement identification = child_path(root, {"DeviceIdentification"});
  std::string date_text = required_attribute(identification, "date");
  auto date = parse_long_date(date_text);
  if (!date) throw ValueError(fmt::format("time data '{}' does not match format '%d %B, %Y'", date_text));
  firmware().version_date.set(Value(*date));
  message().message.set(Value(required_attribute(identification, "message")));
  identity().sw_rev.set(Value(parse_decimal(required_attribute(identification, "protocolVersion"))));

  XmlElement output = child_path(root, {"OutputSettings"});
  main_parameters().extract_device_data_xml(child_path(root, {"GeneralSettings"}), output);
  XmlElement temperature = child_path(root, {"TemperatureSettings"});
  for (int n = 0; n < SENSORS; ++n) input_parameters(n).extract_device_data_xml(temperature);
  output_current().extract_device_data_xml(output);
}

// Works by field name on the base class, so one loop covers telegrams of different types. The row
// for input_key(1) and "input_threshold" fetches SCHWELLE of group "Sensor 2", parses it as a
// number and sets it on the second sensor's telegram. A row without a value stops the import; rows
// handled before it stay set.
void AirBlower::old_xml_to_param(const XmlDocument& tree) {
  for (const auto& row : project_values()) {
    auto text = harvest_single_val(row.group, row.id, row.name, tree);
    if (!text)
      throw TypeError(fmt::format("The parameter {} in pactware-xml-structure file has no value.", row.name));
    telegram<hart::HartTelegram>(row.telegram).set(row.field, project_value(row, *text));
  }
}

// A dry run returns the telegrams unread and the values empty, which tells a caller what would be
// asked without using the link.
MeasuredData AirBlower::get_measured_data(bool dry_run) {
  auto dynamic = std::make_shared<hart::HartResponse3>();
  auto averages = std::make_shared<AirBlowerTelegramReadAvgTemp>();
  auto diagnosis = std::make_shared<AirBlowerTelegramReadDiagVals>();
  auto maintenance = std::make_shared<AirBlowerTelegramReadBlowerMaintenanceTime>();
  MeasuredData result;
  // The result shares these objects with the local pointers, so reading through the list fills the
  // fields used below. The list order is also the order of the requests.
  result.telegrams = {dynamic, averages, diagnosis, maintenance};
  if (dry_run) return result;
  for (const auto& telegram : result.telegrams) link().read_telegram(*telegram, ADDRESS());

  auto& values = result.values;
  values.insert("Current (mA)", dynamic->current_ma.get());
  values.insert("Unit Supply Voltage", Value(_get_unit_code_and_str(dynamic->pv_units_code.as_int())));
  values.insert("Supply Voltage", dynamic->primary_var.get());
  values.insert("Blower Operation Time", diagnosis->operation_time.get());
  values.insert("Blower Maintenance Time", maintenance->blower_maintenance_time.get());
  // Command 3 delivers four variables: the first is the supply voltage, the second to fourth are
  // the temperatures. The three arrays run in parallel, so index 0 stands for the second variable
  // and is listed as "Temperature 1".
  const hart::Uint8* unit_codes[] = {&dynamic->sv_units_code, &dynamic->tv_unit_code, &dynamic->fv_units_code};
  const hart::Float32* temperatures[] = {&dynamic->second_var, &dynamic->third_var, &dynamic->fourth_var};
  const hart::Float32* average_temperatures[] = {&averages->average_temp_1, &averages->average_temp_2,
                                                 &averages->average_temp_3};
  for (int n = 0; n < SENSORS; ++n) {
    auto i = static_cast<std::size_t>(n);
    std::string number = std::to_string(n + 1);
    values.insert("Unit Temperature " + number, Value(_get_unit_code_and_str(unit_codes[i]->as_int())));
    values.insert("Temperature " + number, temperatures[i]->get());
    values.insert("Average Temperature " + number, average_temperatures[i]->get());
  }
  // The labels go by position and must follow the order of the flag names in
  // AirBlowerTelegramReadDiagVals: index 2 is alarm_overload_at_outlet there and "Alarm Overload
  // at Outlet" here.
  const char* alarms[] = {"Alarm Under/Over-Temperature",      "Alarm Sensor Malfunction",
                          "Alarm Overload at Outlet",          "Alarm Outlet open Electric Circuit",
                          "Alarm Under/Over-Voltage",          "Alarm Exceeding Maintenancedate Blower"};
  auto flags = diagnosis->alarm_message.flags();
  for (std::size_t bit = 0; bit < std::size(alarms); ++bit) values.insert(alarms[bit], Value(bool{flags[bit]}));
  return result;
}

}  // namespace velmora::devices
