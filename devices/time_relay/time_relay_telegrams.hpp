// Telegrams of the time relay: the parameter telegram in its two firmware layouts (with its
// CRC-8), the hardware variant (command 151) and the input measurements (command 155).
#pragma once

#include <array>
#include <string>

#include "common/util.hpp"
#include "common/xml.hpp"
#include "devices/crc_telegram.hpp"
#include "devices/file_values.hpp"
#include "devices/time_relay/time_value.hpp"
#include "hart/telegram.hpp"

namespace velmora::devices {

// Output types of firmware 2.0 and 4.x; the two number the semiconductor types differently.
extern const CodeTable HW_VARIANTS_20;
extern const CodeTable HW_VARIANTS_40;
// Codes that denote a semiconductor variant in either table; 0 is the relay variant.
extern const std::vector<std::int64_t> SEMICONDUCTOR_VALUES;
// Operating modes; every mode also exists with bit 6 (64) set, with the same text.
extern const CodeTable MODES_20;
extern const CodeTable MODES_40;

// The parameter telegram: read with command 145, written with command 144.
class TimeRelayTelegram : public CrcTelegram {
 public:
  static constexpr std::size_t CRC_OFFSET = 23;

  HWVariantVariable& output_type;
  // Diagnostic-output signalling: bit 0 constant (1) or 1 Hz clock (0); bit 1 (4.x) the
  // synchronous channel deactivation.
  hart::Uint8& signalling = add<hart::Uint8>("signalling", hart::In::Both, std::int64_t{0}, std::nullopt, std::nullopt,
                                             std::vector<Value>{std::int64_t{0}, std::int64_t{1}, std::int64_t{2},
                                                                std::int64_t{3}});
  // Supply-voltage monitoring; threshold and hysteresis in volts.
  hart::HartBoolean& voltmon_on = add<hart::HartBoolean>("voltmon_on", hart::In::Both);
  hart::Uint8& threshold = add<hart::Uint8>("threshold", hart::In::Both, std::int64_t{15}, 15, 120);
  hart::Uint8& hysteresis = add<hart::Uint8>("hysteresis", hart::In::Both, std::int64_t{5}, 5, 20);
  // Current monitoring codes: channel bases 0/20/40 (underload) and 0/40/80 (overload) plus
  // steps of 100 mA; overload 128 switches the software overload detection off.
  hart::Uint8& underload = add<hart::Uint8>("underload", hart::In::Both, std::int64_t{0}, 0, 50);
  hart::Uint8& overload = add<hart::Uint8>("overload", hart::In::Both, std::int64_t{5}, 0, 128);
  hart::EnumVariable& mode;
  TimeValue& t_1 = add<TimeValue>("t_1", hart::In::Both, 50, 0);
  TimeValue& t_2 = add<TimeValue>("t_2", hart::In::Both, 50, 0);
  TimeValue& t_3 = add<TimeValue>("t_3", hart::In::Both, 50, 0);
  // Diagnostic delay at start-up in seconds.
  hart::Uint8& startup = add<hart::Uint8>("startup", hart::In::Both, std::int64_t{2}, 2, 250);
  hart::Uint8& major_version = add<hart::Uint8>("major_version", hart::In::Both, std::int64_t{0}, 0, 99);
  hart::Uint8& minor_version = add<hart::Uint8>("minor_version", hart::In::Both, std::int64_t{0}, 0, 99);
  hart::Uint8& crc = add<hart::Uint8>("crc", hart::In::Both);

  // Bit-reflected CRC-8 of polynomial 0xE9, initial value 0xFF, over the byte form without
  // its CRC byte at offset 23.
  static std::uint8_t calc_trdata_crc8(ByteView bytes);
  // Monitored channel of an overload code: 0, 1, 2, or 3 for codes between the ranges.
  static int get_channel(std::int64_t overload);

  const CodeTable& variants() const { return *variants_; }
  const CodeTable& modes() const { return *modes_; }
  bool has_t_4() const { return t_4_ != nullptr; }
  TimeValue* t_4() const { return t_4_; }

  // Fills a DeviceData element; notes are those of t_1 to t_4.
  virtual void build_device_data_xml(XmlElement device_data, const std::array<std::string, 4>& notes);
  // Reads this telegram's part of a parsed file of the given file version.
  void extract_device_data_xml(const XmlDocument& tree, double file_version);

 protected:
  // The layout's own values, read before the output type.
  virtual void extract_layout_data_xml(const XmlDocument&, double) {}
  std::uint8_t telegram_crc(ByteView bytes) const override { return calc_trdata_crc8(bytes); }
  hart::Uint8& crc_field() override { return crc; }
  TimeRelayTelegram(std::string class_name, const CodeTable& variants, const CodeTable& modes);
  TimeValue* t_4_ = nullptr;

 private:
  const CodeTable* variants_;
  const CodeTable* modes_;
};

// Firmware 2.0 layout: 24 bytes.
class TimeRelayTelegram20 : public TimeRelayTelegram {
 public:
  TimeRelayTelegram20();
};

// Firmware 4.x layout: 28 bytes, t_4 behind the CRC byte, mode "Watchdog".
class TimeRelayTelegram40 : public TimeRelayTelegram {
 public:
  TimeRelayTelegram40();
  void build_device_data_xml(XmlElement device_data, const std::array<std::string, 4>& notes) override;

 protected:
  void extract_layout_data_xml(const XmlDocument& tree, double file_version) override;
};

// Command 151: the hardware variant in the 2.0 numbering (0 to 4).
class HartResponse151 : public hart::HartTelegram {
 public:
  HartResponse151();
  HWVariantVariable& hw_variant;
};

// Command 155: the inputs, voltages in hundredths of a volt.
class TimeRelayTelegram155 : public hart::HartTelegram {
 public:
  TimeRelayTelegram155();
  hart::Uint8& diagnostic_input = add<hart::Uint8>("diagnostic_input", hart::In::Read);
  hart::Uint16& control_input = add<hart::Uint16>("control_input", hart::In::Read);
  hart::Uint16& power_measurement_input = add<hart::Uint16>("power_measurement_input", hart::In::Read);
  hart::Uint16& hallsensor_input1 = add<hart::Uint16>("hallsensor_input1", hart::In::Read);
  hart::Uint16& hallsensor_input2 = add<hart::Uint16>("hallsensor_input2", hart::In::Read);
};

}  // namespace velmora::devices
