// Telegrams of the air blower: main parameters (131/141), fan output current limits
// (145/144), one sensor-parameter telegram per temperature input (130/140), the read-only
// message (12), the measurements (132, 133, 134) and the two counter resets (142, 143).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/util.hpp"
#include "common/xml.hpp"
#include "hart/telegram.hpp"

namespace velmora::devices {

// Relay modes of the alarm and the climate relay; the file holds the text, the telegram the code.
extern const CodeTable AIR_BLOWER_RELAY_MODES;

// How a telegram field stands as an attribute of the blower's file.
enum class FileForm {
  Integer,   // decimal integer
  Number,    // shortest text of the 32-bit float, with a decimal point ("35.099998474121094")
  Flag,      // "true" / "false"; loading takes "true" in any letter case, anything else as false
  ModeText,  // the text of a relay mode code, looked up in any letter case when loading
};

// One attribute of the file: below the parent element handed in (by index), the element
// `element` (none: the telegram's own element, Sensor1 to Sensor3), its attribute and the
// telegram field it holds.
struct FileAttribute {
  std::size_t parent;
  const char* element;
  const char* attribute;
  const char* field;
  FileForm form;
};

// A parameter telegram of the blower that contributes attributes to the file.
class AirBlowerFileTelegram : public hart::HartTelegram {
 public:
  // Attributes in file order; elements are created in the order they first appear.
  virtual std::span<const FileAttribute> file_attributes() const = 0;
  // The telegram's own element, for rows without one.
  virtual std::string own_element() const { return ""; }

 protected:
  using hart::HartTelegram::HartTelegram;
  void build_attributes(std::span<XmlElement> parents) const;
  // Each value set with its checks; a missing element or attribute is a ValueError.
  void extract_attributes(std::span<const XmlElement> parents);
};

// Commands 131 (read) and 141 (write): relays, alarm triggers, averaging, maintenance; 25 bytes.
class AirBlowerTelegramMainParameters : public AirBlowerFileTelegram {
 public:
  AirBlowerTelegramMainParameters();
  // Thresholds in °C, hystereses in K.
  hart::Float32& alarm_threshold = add<hart::Float32>("alarm_threshold", hart::In::Both, 45.0, 0.0, 70.0);
  hart::Float32& alarm_hysteresis = add<hart::Float32>("alarm_hysteresis", hart::In::Both, 0.0, -10.0, 0.0);
  hart::EnumVariable& alarm_op_mode;
  hart::Float32& climate_threshold = add<hart::Float32>("climate_threshold", hart::In::Both, 45.0, 0.0, 70.0);
  hart::Float32& climate_hysteresis = add<hart::Float32>("climate_hysteresis", hart::In::Both, 0.0, -10.0, 0.0);
  hart::EnumVariable& climate_op_mode;
  // Which conditions trigger an alarm; each bit is a field of its own.
  hart::BitSet8& alarm_trigger;
  // Averaging time of the temperatures in s.
  hart::Uint16& averaging_time = add<hart::Uint16>("averaging_time", hart::In::Both, std::int64_t{300}, 0, 3600);
  // Maintenance interval of the fan in minutes.
  hart::Uint32& blower_maintenance_interval =
      add<hart::Uint32>("blower_maintenance_interval", hart::In::Both, std::int64_t{600}, 600, 59'999'940);

  std::span<const FileAttribute> file_attributes() const override;
  // Adds AveragingTime and BlowerMaintenanceInterval to GeneralSettings, AlarmRelay,
  // ClimateRelay and AlarmTrigger to OutputSettings.
  void build_device_data_xml(XmlElement general_settings, XmlElement output_settings) const;
  void extract_device_data_xml(const XmlElement& general_settings, const XmlElement& output_settings);
};

// Commands 145 (read) and 144 (write): the fan output current limits in mA.
class AirBlowerTelegramblowerOutputCurrent : public AirBlowerFileTelegram {
 public:
  AirBlowerTelegramblowerOutputCurrent();
  hart::Uint16& blower_output_current_max =
      add<hart::Uint16>("blower_output_current_max", hart::In::Both, std::int64_t{2000}, 500, 2000);
  hart::Uint16& blower_output_current_min =
      add<hart::Uint16>("blower_output_current_min", hart::In::Both, std::int64_t{200}, 100, 1000);

  std::span<const FileAttribute> file_attributes() const override;
  // Adds Blower to OutputSettings.
  void build_device_data_xml(XmlElement output_settings) const;
  void extract_device_data_xml(const XmlElement& output_settings);
};

// Commands 130 (read) and 140 (write): the parameters of one temperature input. The read
// request carries the sensor number; the reply and the write carry all ten bytes.
class AirBlowerTelegramInputParameters : public AirBlowerFileTelegram {
 public:
  // Sensor number 0, 1 or 2.
  explicit AirBlowerTelegramInputParameters(std::int64_t sensor_number);
  hart::Uint8& input_number;
  // Threshold in °C, hysteresis in K.
  hart::Float32& input_threshold = add<hart::Float32>("input_threshold", hart::In::Both, 35.0, 20.0, 60.0);
  hart::Float32& input_hysteresis = add<hart::Float32>("input_hysteresis", hart::In::Both, -5.0, -10.0, 0.0);
  hart::HartBoolean& input_activation = add<hart::HartBoolean>("input_activation", hart::In::Both, std::int64_t{1});

  // The byte form of input_number.
  Bytes get_request_bytestream() const override { return input_number.to_bytes(); }
  std::span<const FileAttribute> file_attributes() const override;
  // "Sensor1" for sensor number 0, and so on.
  std::string own_element() const override;
  // Adds the sensor's element to TemperatureSettings.
  void build_device_data_xml(XmlElement temperature_settings) const;
  void extract_device_data_xml(const XmlElement& temperature_settings);
};

// Command 12: the message (32 characters of packed ASCII). The blower's message is read only.
class HartTelegram12 : public hart::HartTelegram {
 public:
  HartTelegram12();
  hart::HartString& message = add<hart::HartString>("message", hart::In::Read, std::string(), 24);
};

// ---- Measurements -------------------------------------------------------------------------------

// Command 132: the temperatures averaged over `averaging_time`, each behind its unit code.
class AirBlowerTelegramReadAvgTemp : public hart::HartTelegram {
 public:
  AirBlowerTelegramReadAvgTemp();
  hart::Uint8& unit_code_temp_1 = add<hart::Uint8>("unit_code_temp_1", hart::In::Read);
  hart::Float32& average_temp_1 = add<hart::Float32>("average_temp_1", hart::In::Read);
  hart::Uint8& unit_code_temp_2 = add<hart::Uint8>("unit_code_temp_2", hart::In::Read);
  hart::Float32& average_temp_2 = add<hart::Float32>("average_temp_2", hart::In::Read);
  hart::Uint8& unit_code_temp_3 = add<hart::Uint8>("unit_code_temp_3", hart::In::Read);
  hart::Float32& average_temp_3 = add<hart::Float32>("average_temp_3", hart::In::Read);
};

// Command 133: the active alarms and the fan's operation time.
class AirBlowerTelegramReadDiagVals : public hart::HartTelegram {
 public:
  AirBlowerTelegramReadDiagVals();
  hart::BitSet8& alarm_message;
  // The only little-endian value the devices send.
  hart::Uint32& operation_time =
      add<hart::Uint32>("operation_time", hart::In::Read, std::int64_t{0}, std::nullopt, std::nullopt,
                        std::nullopt, false, "little");
};

// Command 134: the time since the fan's last maintenance (big-endian, unlike command 133).
class AirBlowerTelegramReadBlowerMaintenanceTime : public hart::HartTelegram {
 public:
  AirBlowerTelegramReadBlowerMaintenanceTime();
  hart::Uint32& blower_maintenance_time = add<hart::Uint32>("blower_maintenance_time", hart::In::Read);
};

// ---- Resets (one byte, always 0; the device echoes it) -----------------------------------------

// Command 142 clears the operation time.
class AirBlowerTelegramWriteResetBlowerOpTime : public hart::HartTelegram {
 public:
  AirBlowerTelegramWriteResetBlowerOpTime();
  hart::Uint8& reset_blower_operation_time;
};

// Command 143 clears the maintenance time.
class AirBlowerTelegramWriteResetBlowerMainInterval : public hart::HartTelegram {
 public:
  AirBlowerTelegramWriteResetBlowerMainInterval();
  hart::Uint8& reset_blower_maintenance_interval;
};

}  // namespace velmora::devices
