/*
 * Implements the telegrams for input mode, failure behaviour and DIP switches, most of them on top
 * of command 141, where a four-byte header selects what is read or written. A Layout describes
 * each 141 telegram: its read and write headers, the information type expected in each reply and
 * the number of reserved bytes. The base class sends the read header, swaps in the write header
 * before writing and checks replies, while the derived classes add fields and move them to and
 * from XML. The header fields are shared by both directions, so their content depends on the last
 * transfer.
 */
#include "devices/sigo/sigo_operation_modes.hpp"

#include <fmt/format.h>

#include "common/errors.hpp"
#include "devices/file_values.hpp"
#include "devices/hart_pw_devices.hpp"

namespace velmora::devices::sigo {

using hart::In;

namespace {

// Wraps plain integers as Value objects, the form in which a field takes its list of allowed
// values.
std::vector<Value> values_of(const std::vector<std::int64_t>& list) {
  std::vector<Value> out;
  out.reserve(list.size());
  for (auto v : list) out.emplace_back(v);
  return out;
}

// The allowed values of a header byte: those of the read and write requests and replies.
std::vector<Value> header_values(std::uint8_t read, std::uint8_t read_reply, const std::optional<Header141>& write,
                                 std::uint8_t write_value, std::uint8_t write_reply) {
  // Equal reply values are not listed twice. For the input mode, information types 70, 69, 66 and
  // 65 are all allowed, while the first header byte gives just 5 and 160. A telegram without a
  // write header, such as the DIP switches, allows 110 and 109.
  std::vector<std::int64_t> out{read};
  if (read_reply != read) out.push_back(read_reply);
  if (write) {
    out.push_back(write_value);
    if (write_reply != write_value) out.push_back(write_reply);
  }
  return values_of(out);
}

}  // namespace

// ---- 136/137 ---------------------------------------------------------------------------------

SigoTelegramInputAnalogOperationmode::SigoTelegramInputAnalogOperationmode(const CodeTable& operation_modes,
                                                                           const Codes& support_point_values)
    : hart::HartTelegram("SigoTelegramInputAnalogOperationmode", 136, 137),
      sensor_mode(add<OpModeVariable>("sensor_mode", In::Both, std::int64_t{16}, std::nullopt, std::nullopt,
                                      operation_modes, support_point_values)) {}

// The mode is written as text and the filter level as a number; extract_device_data_xml expects
// the same two forms.
void SigoTelegramInputAnalogOperationmode::build_device_data_xml(XmlElement input) {
  input.set_attribute("mode", sensor_mode.to_text());
  input.set_attribute("filterLevel", std::to_string(filter_lvl.as_int()));
}

void SigoTelegramInputAnalogOperationmode::extract_device_data_xml(const XmlElement& input) {
  sensor_mode.set(Value(required_attribute(input, "mode")));
  filter_lvl.set(Value(integer_attribute(input, "filterLevel")));
}

void SigoTelegramInputAnalogOperationmode::extract_device_data_old_xml(const XmlDocument& tree) {
  ProjectSource project(tree);
  // The project gives the mode as text here, so it goes through the same text conversion as the
  // mode attribute of the file.
  sensor_mode.set(Value(project.text("PARA_IN", "SENSOR", "Sensor", "string")));
  filter_lvl.set(Value(project.integer("PARA_IN", "FILTER", "Filter level")));
}

// ---- The 141 sub-protocol --------------------------------------------------------------------

SigoTelegram141::SigoTelegram141(const Layout& layout, std::optional<std::uint8_t> sp)
    : hart::HartTelegram(layout.class_name, 141,
                         layout.write ? std::optional<std::uint8_t>(141) : std::optional<std::uint8_t>()),
      jn_adr(add<hart::Uint8>("jn_adr", In::Both, std::int64_t{layout.read.jn_adr}, std::nullopt, std::nullopt,
                              header_values(layout.read.jn_adr, layout.read.jn_adr, layout.write,
                                            layout.write ? layout.write->jn_adr : 0,
                                            layout.write ? layout.write->jn_adr : 0))),
      it_adr(add<hart::Uint8>("it_adr", In::Both, std::int64_t{layout.read.it_adr}, std::nullopt, std::nullopt,
                              header_values(layout.read.it_adr, layout.read_reply_info_type, layout.write,
                                            layout.write ? layout.write->it_adr : 0, layout.write_reply_info_type))),
      mt_adr(add<hart::Uint8>("mt_adr", In::Both, std::int64_t{layout.read.mt_adr}, std::nullopt, std::nullopt,
                              values_of({layout.read.mt_adr}))),
      sp_adr(add<hart::Uint8>("sp_adr", In::Both, std::int64_t{sp.value_or(layout.read.sp_adr)}, std::nullopt,
                              std::nullopt, values_of(layout.sp_adr_values))),
      layout_(layout),
      read_header_(layout.read),
      write_header_(layout.write) {
  // The caller's sp replaces the one in the layout, so one layout serves several outputs: output 2
  // turns the failure behaviour header 21, 166, 70, 0 into 21, 166, 70, 2.
  read_header_.sp_adr = sp.value_or(layout.read.sp_adr);
  // Reading and writing have to address the same sp, so the write header takes over the value just
  // chosen.
  if (write_header_) write_header_->sp_adr = read_header_.sp_adr;
  additional_bytes = layout.reserved_bytes;
  // The body of a read request is the header alone, for example 5, 70, 70, 43 for the input mode.
  request_bytestream = {read_header_.jn_adr, read_header_.it_adr, read_header_.mt_adr, read_header_.sp_adr};
}

// A preceding read leaves the header of its reply in the fields, for instance information type 69.
// The write header has to replace it, giving 66 in that case, or the telegram would go out with
// the wrong address. The call therefore changes the object, not just its byte form.
Bytes SigoTelegram141::to_bytes() {
  if (write_header_) {
    jn_adr.set(Value(std::int64_t{write_header_->jn_adr}));
    it_adr.set(Value(std::int64_t{write_header_->it_adr}));
    // mt_adr allows only the value from the read header, so a layout needs the same one in its
    // write header; those in this file use 70 for both.
    mt_adr.set(Value(std::int64_t{write_header_->mt_adr}));
    sp_adr.set(Value(std::int64_t{write_header_->sp_adr}));
  }
  return hart::HartTelegram::to_bytes();
}

void SigoTelegram141::from_bytes(ByteView data) {
  // The base class has to fill the fields first, because the test below looks at the decoded
  // it_adr. When the test fails, the fields already contain the rejected reply.
  hart::HartTelegram::from_bytes(data);
  if (it_adr.as_int() != layout_.read_reply_info_type)
    throw TransmissionError(202, fmt::format("Telegram transmission failed. Expected infotype-address {} in response "
                                             "of read-telegram 141",
                                             layout_.read_reply_info_type));
}

// Brings a write reply into the shape of the data that was written. For the failure behaviour, a
// 20-byte reply must carry 161 in its second byte; that byte becomes 162 and the 7 reserved bytes
// at the end are cut off, leaving 13.
Bytes SigoTelegram141::custom_write_reply(ByteView data) const {
  // The length is tested first, so the second byte is never read from a reply that is too short.
  if (data.size() < 2 || data[1] != layout_.write_reply_info_type)
    throw TransmissionError(202, fmt::format("Telegram transmission failed. Expected infotype-address {} in response "
                                             "of write-telegram 141",
                                             layout_.write_reply_info_type));
  // The changes are made on a copy, since data is only a view of the received bytes.
  Bytes reply(data.begin(), data.end());
  reply[1] = write_header_ ? write_header_->it_adr : reply[1];
  // The sizes are unsigned, so subtracting 8 from 5 would wrap round to a huge number. A reply no
  // longer than the reserved part becomes empty instead.
  reply.resize(reply.size() > layout_.reserved_bytes ? reply.size() - layout_.reserved_bytes : 0);
  return reply;
}

// ---- Input operation mode --------------------------------------------------------------------

const SigoTelegram141::Layout SigoTelegram141InputOperationMode::LAYOUT{
    .class_name = "SigoTelegram141InputOperationMode",
    .read = {5, 70, 70, 43},
    .read_reply_info_type = 69,
    .write = Header141{160, 66, 70, 43},
    .write_reply_info_type = 65,
    .reserved_bytes = 8,
    .sp_adr_values = {43},
};

// The mode starts with the first entry of the model's table, so that table must not be empty.
// project_form affects only how a converted project is read, not the telegram or the file.
SigoTelegram141InputOperationMode::SigoTelegram141InputOperationMode(const CodeTable& operation_modes,
                                                                     const Codes& support_point_values,
                                                                     const Codes& coefficient_values,
                                                                     const CodeTable& unit_codes,
                                                                     ModeInProject project_form)
    : SigoTelegram141(LAYOUT),
      operation_mode(add<OpModeVariable>("operation_mode", In::Both, Value(operation_modes.front().first),
                                         std::nullopt, std::nullopt, operation_modes, support_point_values,
                                         coefficient_values)),
      cjc(add<hart::EnumVariable>("cjc", In::Both, std::int64_t{0}, std::nullopt, std::nullopt,
                                  COLD_JUNCTION_COMPENSATION)),
      unit_code(add<hart::EnumVariable>("unit_code", In::Both, std::int64_t{32}, std::nullopt, std::nullopt, unit_codes)),
      mode_in_project(project_form) {}

// Packs two numbers into one code: the sensor counts sixteens and the remainder gives its variant.
// Sensor 12 with thermocouple type 5 gives 197, sensor 6 with connection_mode_3 of 2 gives 98, and
// sensor 1 with connection_mode 3 gives 19. A variant above 15 would run into the sensor part.
std::int64_t SigoTelegram141InputOperationMode::calculate_operation_mode_code(std::int64_t sensor,
                                                                              std::int64_t connection_mode,
                                                                              std::int64_t thermocouple_type,
                                                                              std::int64_t connection_mode_3) {
  if (sensor == 12) return std::int64_t{16} * 12 + thermocouple_type;
  if (sensor == 6) return std::int64_t{16} * 6 + connection_mode_3;
  return 16 * sensor + connection_mode;
}

// Mode and unit are written as text, cold-junction compensation as its numeric code. The reading
// side has to expect the same mixture.
void SigoTelegram141InputOperationMode::build_device_data_xml(XmlElement input) {
  input.set_attribute("mode", operation_mode.to_text());
  input.set_attribute("unit", unit_code.to_text());
  input.set_attribute("filterLevel", std::to_string(filter_level.as_int()));
  input.set_attribute("cableResistanceTwoWire", xml_number(resistivity.as_double()));
  input.set_attribute("coldJunctionCompensation", std::to_string(cjc.as_int()));
}

// Each value is set as soon as it is read, so an error in a later attribute leaves the earlier
// fields changed.
void SigoTelegram141InputOperationMode::extract_device_data_xml(const XmlElement& input) {
  operation_mode.set(Value(required_attribute(input, "mode")));
  unit_code.set(Value(required_attribute(input, "unit")));
  filter_level.set(Value(integer_attribute(input, "filterLevel")));
  resistivity.set(Value(number_attribute(input, "cableResistanceTwoWire")));
  cjc.set(Value(integer_attribute(input, "coldJunctionCompensation")));
}

void SigoTelegram141InputOperationMode::extract_device_data_old_xml(const XmlDocument& tree) {
  ProjectSource project(tree);
  switch (mode_in_project) {
    case ModeInProject::SensorFields: {
      // All four parameters are read before the sensor is known to need them;
      // calculate_operation_mode_code then uses the sensor and one of the other three.
      std::int64_t sensor = project.integer("PARA_IN", "Sensor", "Sensor");
      std::int64_t connection = project.integer("PARA_IN", "SE_CONN", "Mode of connection");
      std::int64_t thermocouple = project.integer("PARA_IN", "TE_TYPE", "Type of thermocouple");
      std::int64_t connection_3 = project.integer("PARA_IN", "SE_CONN3", "Mode of connection");
      operation_mode.set(Value(calculate_operation_mode_code(sensor, connection, thermocouple, connection_3)));
      break;
    }
    case ModeInProject::SensorCode:
      // Only the sensor number comes from the project; the other parts of the code take their
      // declared default arguments.
      operation_mode.set(Value(calculate_operation_mode_code(project.integer("PARA_IN", "SENSOR", "Sensor"))));
      break;
    case ModeInProject::SensorText: {
      // Older projects name the parameter "Sensor"; it counts only where "SENSOR" is missing
      // altogether: a "SENSOR" without its text fails like any parameter without a value.
      const char* id = HartPwDevices::has_single_parameter("PARA_IN", "SENSOR", "Sensor", tree) ? "SENSOR" : "Sensor";
      // This form already carries the text of the mode, so no code has to be calculated.
      operation_mode.set(Value(project.text("PARA_IN", id, "Sensor", "string")));
      break;
    }
  }
  // Unit and filter level are common to all three project forms. The unit arrives as a code here,
  // whereas the file stores its text.
  unit_code.set(Value(project.integer("PARA_IN", "UNIT", "Unit code")));
  filter_level.set(Value(project.integer("PARA_IN", "FILTER", "Filter level")));
  // Devices without cold-junction compensation and two-wire cable resistance keep what the
  // object holds.
  if (mode_in_project != ModeInProject::SensorFields) return;
  // Only the SensorFields form gets this far, so projects of the other two forms need not contain
  // these parameters.
  resistivity.set(Value(project.number("PARA_IN", "RESISTOR_2W", "Cable resistor 2-wire")));
  cjc.set(Value(project.integer("PARA_IN", "COLD_JUNC", "Reference point compensation")));
}

// ---- Failure behaviour -----------------------------------------------------------------------

const SigoTelegram141::Layout SigoTelegram141FailureBehavior::LAYOUT{
    .class_name = "SigoTelegram141FailureBehavior",
    .read = {21, 166, 70, 0},
    .read_reply_info_type = 165,
    .write = Header141{22, 162, 70, 0},
    .write_reply_info_type = 161,
    .reserved_bytes = 7,
    .sp_adr_values = {0, 1, 2},
};

// The output number becomes the sp of both headers, so output 1 reads with 21, 166, 70, 1 and
// writes with 22, 162, 70, 1. It has to be one of the sp values the layout allows: 0, 1 or 2.
SigoTelegram141FailureBehavior::SigoTelegram141FailureBehavior(int output_number, const CodeTable& output_modes)
    : SigoTelegram141(LAYOUT, static_cast<std::uint8_t>(output_number)),
      output_mode(add<hart::EnumVariable>("output_mode", In::Both, std::int64_t{1}, std::nullopt, std::nullopt,
                                          output_modes)) {}

// Groups the output mode with the two range values so that file and project handling can be shared
// through OutputFailureValues.
OutputFailureValues SigoTelegram141FailureBehavior::failure_values() {
  return {output_mode, measuring_range_undershoot, measuring_range_excess};
}

void SigoTelegram141FailureBehavior::build_device_data_xml(XmlElement output) { failure_values().build_xml(output); }

void SigoTelegram141FailureBehavior::extract_device_data_xml(const XmlElement& output) {
  failure_values().extract_xml(output);
}

void SigoTelegram141FailureBehavior::extract_device_data_old_xml(const XmlDocument& tree) {
  // sp_adr holds the output number and so selects the part of the project that belongs to this
  // output.
  failure_values().extract_old_xml(output_source(tree, sp_adr.as_int()));
}

// ---- DIP switches ----------------------------------------------------------------------------

const SigoTelegram141::Layout SigoTelegram141ReadDipSwitches::LAYOUT{
    .class_name = "SigoTelegram141ReadDipSwitches",
    .read = {25, 110, 70, 42},
    .read_reply_info_type = 109,
    .write = std::nullopt,
    .reserved_bytes = 14,
    .sp_adr_values = {42},
};

// The layout has no write header, so the telegram is created without a write command and to_bytes
// leaves its header fields alone.
SigoTelegram141ReadDipSwitches::SigoTelegram141ReadDipSwitches() : SigoTelegram141(LAYOUT) {}

}  // namespace velmora::devices::sigo
