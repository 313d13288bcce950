// Input operation modes of the SIGO family: the mode telegram 136/137 of the models with the
// six-mode current/voltage table, and the command-141 sub-protocol, in which several
// sub-telegrams share command 141 and are told apart by a four-byte header (input operation
// mode, failure behaviour of one output, DIP switches).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "devices/sigo/sigo_telegrams.hpp"
#include "devices/sigo/sigo_variables.hpp"

namespace velmora::devices::sigo {

// Commands 136/137 (SIGO_AA, SIGO_ALS): the mode from the model's table and a filter level.
class SigoTelegramInputAnalogOperationmode : public hart::HartTelegram, public SigoXmlForm {
 public:
  SigoTelegramInputAnalogOperationmode(const CodeTable& operation_modes, const Codes& support_point_values);
  OpModeVariable& sensor_mode;
  hart::Uint8& filter_lvl = add<hart::Uint8>("filter_lvl", hart::In::Both, std::int64_t{1}, 0, 4);

  // "mode" and "filterLevel" of the input element.
  void build_device_data_xml(XmlElement input) override;
  void extract_device_data_xml(const XmlElement& input) override;
  // The mode by the text of "PARA_IN"/"SENSOR", the filter level by its value.
  void extract_device_data_old_xml(const XmlDocument& tree) override;
};

// The four header bytes of a command-141 sub-telegram.
struct Header141 {
  std::uint8_t jn_adr, it_adr, mt_adr, sp_adr;
};

// Base of the command-141 sub-telegrams. A read request is the read header alone; a write
// request the write header and the data fields. Every reply has 20 data bytes: the header
// with the info-type one less than in the request, the data fields, and reserved bytes.
class SigoTelegram141 : public hart::HartTelegram {
 public:
  struct Layout {
    std::string class_name;
    Header141 read;
    std::uint8_t read_reply_info_type;
    std::optional<Header141> write;  // none: read only
    std::uint8_t write_reply_info_type = 0;
    std::size_t reserved_bytes;
    std::vector<std::int64_t> sp_adr_values;
  };

  hart::Uint8& jn_adr;
  // The info-type address.
  hart::Uint8& it_adr;
  hart::Uint8& mt_adr;
  hart::Uint8& sp_adr;

  // Sets the header to the write values (they stay there), then serialises the write list.
  Bytes to_bytes() override;
  // Decodes the reply, then refuses an info-type other than the read reply's (TransmissionError
  // 202).
  void from_bytes(ByteView data) override;
  // Refuses an info-type other than the write reply's (TransmissionError 202), puts the
  // request's info-type in its place and drops the reserved bytes, so that header, data and
  // length must match what was sent.
  Bytes custom_write_reply(ByteView data) const override;

 protected:
  // `sp_adr` replaces the layout's fourth header byte (the output number of the failure
  // behaviour).
  explicit SigoTelegram141(const Layout& layout, std::optional<std::uint8_t> sp_adr = std::nullopt);

 private:
  const Layout& layout_;
  Header141 read_header_;
  std::optional<Header141> write_header_;
};

// How a model takes the operation mode from a converted project.
enum class ModeInProject {
  // Sensor, connection, thermocouple type and 3-wire connection give the code; unit, filter,
  // cable resistance and cold-junction compensation as they are (SIGO_TA, SIGO_TLS,
  // SIGO_TLSA).
  SensorFields,
  // The code is 16 x the value of "SENSOR"; unit and filter level (SIGO_AALS, SIGO_AASP).
  SensorCode,
  // The mode by the text of "SENSOR" (or of "Sensor" where there is no "SENSOR"); unit and
  // filter level (SIGO_ALSA).
  SensorText,
};

// Input operation mode, cable resistance of two-wire connections, cold-junction
// compensation, unit and filter level.
class SigoTelegram141InputOperationMode : public SigoTelegram141, public SigoXmlForm {
 public:
  static const Layout LAYOUT;
  SigoTelegram141InputOperationMode(const CodeTable& operation_modes, const Codes& support_point_values,
                                    const Codes& coefficient_values, const CodeTable& unit_codes,
                                    ModeInProject mode_in_project = ModeInProject::SensorFields);
  OpModeVariable& operation_mode;
  hart::Float32& resistivity = add<hart::Float32>("resistivity", hart::In::Both);
  hart::EnumVariable& cjc;
  hart::EnumVariable& unit_code;
  hart::Uint8& filter_level = add<hart::Uint8>("filter_level", hart::In::Both, std::int64_t{0}, 0, 5);

  // The mode code of a converted project's sensor fields: 16 x sensor + connection mode; the
  // thermocouple type for thermocouples (sensor 12), the 3-wire connection for the absolute
  // potentiometer (sensor 6).
  static std::int64_t calculate_operation_mode_code(std::int64_t sensor, std::int64_t connection_mode = 0,
                                                    std::int64_t thermocouple_type = 0,
                                                    std::int64_t connection_mode_3 = 0);

  // "mode", "unit", "filterLevel", "cableResistanceTwoWire", "coldJunctionCompensation" (the
  // code) of the input element.
  void build_device_data_xml(XmlElement input) override;
  void extract_device_data_xml(const XmlElement& input) override;
  void extract_device_data_old_xml(const XmlDocument& tree) override;

  const ModeInProject mode_in_project;
};

// Failure behaviour of one output through command 141 (SIGO_AALS output 0, SIGO_AASP outputs
// 1 and 2).
class SigoTelegram141FailureBehavior : public SigoTelegram141, public SigoXmlForm {
 public:
  static const Layout LAYOUT;
  SigoTelegram141FailureBehavior(int output_number, const CodeTable& output_modes);
  hart::Float32& measuring_range_undershoot = add<hart::Float32>("measuring_range_undershoot", hart::In::Both);
  hart::Float32& measuring_range_excess = add<hart::Float32>("measuring_range_excess", hart::In::Both);
  hart::EnumVariable& output_mode;

  // "mode", "measuringRangeUndershoot", "measuringRangeExcess" of the output element.
  void build_device_data_xml(XmlElement output) override;
  void extract_device_data_xml(const XmlElement& output) override;
  // Group "PARA_OUT_ANA"; the outputs of a two-output device inside "Output 1" / "Output 2".
  void extract_device_data_old_xml(const XmlDocument& tree) override;

 private:
  OutputFailureValues failure_values();
};

// The DIP switches: any switch on means that the device is not in DTM mode.
class SigoTelegram141ReadDipSwitches : public SigoTelegram141 {
 public:
  static const Layout LAYOUT;
  SigoTelegram141ReadDipSwitches();
  hart::Uint8& s_1 = add<hart::Uint8>("s_1", hart::In::Read);
  hart::Uint8& s_2 = add<hart::Uint8>("s_2", hart::In::Read);
};

}  // namespace velmora::devices::sigo
