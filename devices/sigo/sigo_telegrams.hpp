// Telegrams of the SIGO family for sensor limits (14/35), the analog output range (63/65),
// the failure behaviour of the output (130/131), the relays (138/139) and the device status
// (140), with the conversions into and out of the family's configuration file and converted
// PACTware projects.
#pragma once

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/util.hpp"
#include "common/xml.hpp"
#include "hart/standard_telegrams.hpp"
#include "hart/telegram.hpp"

namespace velmora::devices::sigo {

// Support points, coefficients and relay thresholds that are not set hold NaN; it goes on the
// wire as the quiet NaN 7F C0 00 00.
inline constexpr double NOT_SET = std::numeric_limits<double>::quiet_NaN();

// ---- Text forms of the family file -------------------------------------------------------

// A decimal number: the shortest form that reads back to the same double (4.0, 1e-05,
// 0.10000000149011612 for 0.1 read from a device), "NaN" for a value that is not set.
std::string xml_number(double value);
std::string xml_flag(bool value);
// Attributes the loader needs, as numbers; a missing one is a ValueError.
double number_attribute(const XmlElement& element, const char* name);
std::int64_t integer_attribute(const XmlElement& element, const char* name);
// The child element the loader needs; a missing one is a ValueError.
XmlElement required_child(const XmlElement& element, const std::string& name);

// Where a telegram finds its parameters in a converted PACTware project: by group, parameter
// id and name, or, inside a channel ("Relay 1", "Output 2"), by group and name alone.
class ProjectSource {
 public:
  explicit ProjectSource(const XmlDocument& tree, std::optional<std::string> channel = std::nullopt)
      : tree_(tree), channel_(std::move(channel)) {}
  // The wanted attribute of the parameter; a parameter that is not there, or lacks the
  // attribute, is the ValueError "Couldn't find the value for {name} in pactware-xml-structure
  // file.".
  std::string text(const std::string& group, const std::string& id, const std::string& name,
                   const std::string& wanted = "value") const;
  double number(const std::string& group, const std::string& id, const std::string& name) const;
  std::int64_t integer(const std::string& group, const std::string& id, const std::string& name) const;
  // A displayed on/off value: true for "1", "true" or "on", false for anything else (any
  // letter case), like the flags of the family file.
  bool flag(const std::string& group, const std::string& id, const std::string& name) const;

 private:
  const XmlDocument& tree_;
  std::optional<std::string> channel_;
};

// Output 0 of a single-output device stands directly in its groups; the two outputs of
// SIGO_AASP in the channels "Output 1" and "Output 2".
ProjectSource output_source(const XmlDocument& tree, std::int64_t output_number);

// The three conversions of a telegram that is part of the family file.
class SigoXmlForm {
 public:
  virtual ~SigoXmlForm() = default;
  // Device to file: the values as attributes (and child elements) of the element handed in.
  virtual void build_device_data_xml(XmlElement element) = 0;
  // File to device: the same places read back.
  virtual void extract_device_data_xml(const XmlElement& element) = 0;
  // Converted project to device.
  virtual void extract_device_data_old_xml(const XmlDocument& tree) = 0;
};

// The output mode and the output values below and above the measuring range, which the
// failure behaviour of 130/131 and that of command 141 share: "mode",
// "measuringRangeUndershoot", "measuringRangeExcess" of the output element, and "STDVAL",
// "ERR_SENS_LOW", "ERR_SENS_HIGH" of group "PARA_OUT_ANA" in projects.
struct OutputFailureValues {
  hart::EnumVariable& output_mode;
  hart::Float32& measuring_range_undershoot;
  hart::Float32& measuring_range_excess;
  void build_xml(XmlElement output) const;
  void extract_xml(const XmlElement& output) const;
  void extract_old_xml(const ProjectSource& project) const;
};

// The data bytes a write of this telegram sends (its write list's byte forms).
Bytes write_list_bytes(const hart::HartTelegram& telegram);

// ---- Telegrams -----------------------------------------------------------------------------

// Sensor limits. The family file keeps the input range (minimum and maximum input) in the two
// limits; the units code goes out as the object holds it.
class SigoTelegram14and35 : public hart::HartTelegram14and35, public SigoXmlForm {
 public:
  SigoTelegram14and35();
  // The device answers command 35 with its own unit code in the first byte: a reply that
  // differs only there is the echo; any other difference only warns.
  Bytes custom_write_reply(ByteView data) const override;
  // "minimum" and "maximum" of the input element.
  void build_device_data_xml(XmlElement input) override;
  void extract_device_data_xml(const XmlElement& input) override;
  void extract_device_data_old_xml(const XmlDocument& tree) override;
};

// Analog output range, HART common-practice commands 63 (read, with the output number as
// request data) and 65 (write). Output 0 on single-output devices, 1 and 2 on SIGO_AASP.
class SigoTelegramAnalogOutputRangeInfo : public hart::HartTelegram, public SigoXmlForm {
 public:
  explicit SigoTelegramAnalogOutputRangeInfo(int output_number = 0);
  hart::Uint8& analog_output_nr_code;
  hart::Uint8& analog_output_alarm_code = add<hart::Uint8>("analog_output_alarm_code", hart::In::Read);
  hart::Uint8& analog_output_transfer_function = add<hart::Uint8>("analog_output_transfer_function", hart::In::Read);
  hart::EnumVariable& analog_output_range_unit_code;
  hart::Float32& analog_output_upper_range_val =
      add<hart::Float32>("analog_output_upper_range_val", hart::In::Both, 0.0, -10.0, 21.0);
  hart::Float32& analog_output_lower_range_val =
      add<hart::Float32>("analog_output_lower_range_val", hart::In::Both, 0.0, -10.0, 21.0);
  // The devices do not damp their output: 0.0 is the only value.
  hart::Float32& damping_val = add<hart::Float32>("damping_val", hart::In::Read, 0.0, std::nullopt, std::nullopt,
                                                  std::vector<Value>{Value(0.0)});

  // "unit", "minimumOutput", "maximumOutput" of the output element.
  void build_device_data_xml(XmlElement output) override;
  void extract_device_data_xml(const XmlElement& output) override;
  // Group "PARA_OUT_ANA"; the outputs of a two-output device inside "Output 1" / "Output 2".
  void extract_device_data_old_xml(const XmlDocument& tree) override;
};

// Failure behaviour of the analog output (130/131): output values when the input leaves the
// measuring range or the sensor wire breaks or shorts, and the output signal range.
class SigoTelegramFailureBehavior : public hart::HartTelegram, public SigoXmlForm {
 public:
  explicit SigoTelegramFailureBehavior(const CodeTable& output_modes);
  hart::Float32& measuring_range_undershoot = add<hart::Float32>("measuring_range_undershoot", hart::In::Both);
  hart::Float32& measuring_range_excess = add<hart::Float32>("measuring_range_excess", hart::In::Both);
  hart::Float32& cable_break = add<hart::Float32>("cable_break", hart::In::Both);
  hart::Float32& short_circuit = add<hart::Float32>("short_circuit", hart::In::Both);
  hart::EnumVariable& output_mode;

  // "mode", "measuringRangeUndershoot", "measuringRangeExcess" of the output element and its
  // child "OutputLimitOnErrors" with "shortCircuit" and "cableBreak".
  void build_device_data_xml(XmlElement output) override;
  void extract_device_data_xml(const XmlElement& output) override;
  void extract_device_data_old_xml(const XmlDocument& tree) override;
};

// One relay (limit switch), commands 138/139 with the relay index as request data. Delays in
// tenths of a second; in the tendency behaviours threshold 1 and hysteresis 1 carry the
// tendency time and value.
class SigoTelegramLimitSwitch : public hart::HartTelegram, public SigoXmlForm {
 public:
  static constexpr std::int64_t DEACTIVATED = 0, LIMIT = 16, WINDOW = 32;
  static bool is_tendency(std::int64_t behaviour) { return behaviour == 48 || behaviour == 49 || behaviour == 51; }

  explicit SigoTelegramLimitSwitch(int relay_index);
  hart::Uint8& index;
  hart::EnumVariable& switch_behaviour;
  // Bit 6 mode, bit 4 hold, bit 2 alarm, bit 0 inversion; the odd bits carry nothing.
  hart::BitSet8& mode_hold_alarm_inversion = add<hart::BitSet8>("mode_hold_alarm_inversion", hart::In::Both);
  hart::Uint16& switch_on_delay = add<hart::Uint16>("switch_on_delay", hart::In::Both, std::int64_t{0}, 0, 60000);
  hart::Uint16& switch_off_delay = add<hart::Uint16>("switch_off_delay", hart::In::Both, std::int64_t{0}, 0, 60000);
  hart::Float32& threshold_1_or_tendency_time = add<hart::Float32>("threshold_1_or_tendency_time", hart::In::Both, NOT_SET);
  hart::Float32& hysteresis_1_or_tendency_value =
      add<hart::Float32>("hysteresis_1_or_tendency_value", hart::In::Both, NOT_SET);
  hart::Float32& threshold_2 = add<hart::Float32>("threshold_2", hart::In::Both, NOT_SET);
  hart::Float32& hysteresis_2 = add<hart::Float32>("hysteresis_2", hart::In::Both, NOT_SET);

  // The four flags by name.
  static constexpr std::pair<const char*, int> FLAGS[] = {{"inversion", 0}, {"alarm", 2}, {"hold", 4}, {"mode", 6}};
  bool flag(const char* name) const;
  void set_flag(const char* name, const Value& value);

  // Appends "Relay{index + 1}" to the "Relays" element handed in.
  void build_device_data_xml(XmlElement relays) override;
  void extract_device_data_xml(const XmlElement& relays) override;
  // Channel "Relay {index + 1}".
  void extract_device_data_old_xml(const XmlDocument& tree) override;

 private:
  std::string relay_element_name() const;
};

// Device status, command 140 (read only, empty request): one enum byte per status, with the
// status codes (deactivated / yes / no) or the relay codes (deactivated / on / off). The
// models answer in one of two forms, each a class of its own.
class SigoStatusTelegram : public hart::HartTelegram {
 public:
  using Field = std::pair<const char*, const CodeTable*>;
  // Label of the measured data and field name, in display order.
  using MeasuredValues = std::vector<std::pair<std::string, std::string>>;

 protected:
  SigoStatusTelegram(std::string class_name, std::initializer_list<Field> fields);
};

// The 13-value form of most models.
class SigoTelegramReadDeviceStatusReply13 : public SigoStatusTelegram {
 public:
  SigoTelegramReadDeviceStatusReply13();
  static const MeasuredValues MEASURED_VALUES;
};

// The 7-value form of SIGO_AALS and SIGO_AASP.
class SigoTelegramReadDeviceStatusReply7 : public SigoStatusTelegram {
 public:
  SigoTelegramReadDeviceStatusReply7();
  // "Memory error" comes after "Relay - Hold", though it is the third byte.
  static const MeasuredValues MEASURED_VALUES;
};

}  // namespace velmora::devices::sigo
