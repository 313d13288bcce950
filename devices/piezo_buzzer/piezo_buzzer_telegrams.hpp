// Telegrams of the piezo buzzer: the parameter telegram with its CRC-8 (commands 144/145), its
// time encoding, and the output, input and assembly telegrams of the buzzer's command set.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/util.hpp"
#include "common/xml.hpp"
#include "devices/crc_telegram.hpp"
#include "devices/time_relay/time_value.hpp"
#include "hart/telegram.hpp"

namespace velmora::devices {

// A time of the buzzer: milliseconds on the wire, at most 24 h, and no hour unit. Unit 4 is
// written for a t_3 the user switched off (value 0); from milliseconds it never comes back.
class TimeValuePB : public TimeValue {
 public:
  static constexpr std::int64_t UPPER_BOUND = 86'400'000;  // 24 h in ms
  // Unit of a switched-off t_3 in the file and the file checksum.
  static constexpr std::int64_t UNIT_SWITCHED_OFF = 4;

  explicit TimeValuePB(std::int64_t value = 50, std::int64_t unit = 0) : TimeValue(value, unit, UPPER_BOUND) {}
  const char* type_name() const override { return "TimeValuePB"; }
  // 50-990 ms (unit 0), 1000-9900 ms (1), 10-99 s (2), 100 s to 24 h (3); any other time,
  // whatever unit was set, is (0, -1).
  std::pair<std::int64_t, std::int64_t> _convert_from_ms(std::int64_t ms) const override;
};

// The parameter telegram: read with command 145, written with command 144, 21 bytes.
class PiezoBuzzerTelegram144and145 : public CrcTelegram {
 public:
  explicit PiezoBuzzerTelegram144and145(const CodeTable& modes);

  hart::EnumVariable& mode;
  TimeValuePB& t_1 = add<TimeValuePB>("t_1", hart::In::Both);
  TimeValuePB& t_2 = add<TimeValuePB>("t_2", hart::In::Both);
  TimeValuePB& t_3 = add<TimeValuePB>("t_3", hart::In::Both);
  // Tone frequencies in Hz; 0 switches the tone off.
  hart::Uint16& f_1 = add<hart::Uint16>("f_1", hart::In::Both, std::int64_t{0}, 0, 4000);
  hart::Uint16& f_2 = add<hart::Uint16>("f_2", hart::In::Both, std::int64_t{0}, 0, 4000);
  hart::Uint8& volume = add<hart::Uint8>("volume", hart::In::Both, std::int64_t{0}, 0, 10);
  hart::Uint8& major_version = add<hart::Uint8>("major_version", hart::In::Both);
  hart::Uint8& minor_version = add<hart::Uint8>("minor_version", hart::In::Both);
  hart::Uint8& crc = add<hart::Uint8>("crc", hart::In::Both);

  // CRC-8 over the byte form without its last byte (the CRC): bit-reflected polynomial 0xE9,
  // initial value 0xFF, by table. No bytes at all give 0.
  static std::uint8_t calc_pbdata_crc8(ByteView bytes);
  // The range code of a frequency (number or decimal text): 200-495 Hz 0, 500-990 Hz 1,
  // 1000-1950 Hz 2, 2000-4000 Hz 3, 0 (off) -1; anything else is DataError 401.
  static std::int64_t calculate_range(const Value& frequency);
  // The pair (value, unit) written for t_3: unit 4 for a switched-off time (value 0), which
  // t_3 then remembers.
  std::pair<std::int64_t, std::int64_t> t_3_as_written();

  // Fills a DeviceData element; the notes are those of t_1, t_2, t_3, f_1, f_2.
  void build_device_data_xml(XmlElement device_data, const std::array<std::string, 5>& notes);
  // Reads the DeviceData element and returns the notes of t_1, t_2, t_3, f_1, f_2.
  std::array<std::string, 5> extract_device_data_xml(const XmlElement& device_data);

 protected:
  std::uint8_t telegram_crc(ByteView bytes) const override { return calc_pbdata_crc8(bytes); }
  hart::Uint8& crc_field() override { return crc; }
};

// Command 154: sets the volume, the LEDs and the trigger.
class PiezoBuzzerTelegramWriteOutput154 : public hart::HartTelegram {
 public:
  PiezoBuzzerTelegramWriteOutput154();
  hart::Uint8& volume = add<hart::Uint8>("volume", hart::In::Write, std::int64_t{0}, 0, 10);
  hart::Uint8& leds = add<hart::Uint8>("leds", hart::In::Write);
  hart::Uint8& trigger = add<hart::Uint8>("trigger", hart::In::Write);
};

// Command 155: the inputs.
class PiezoBuzzerTelegramReadInput155 : public hart::HartTelegram {
 public:
  PiezoBuzzerTelegramReadInput155();
  hart::Uint8& diagnostic_input = add<hart::Uint8>("diagnostic_input", hart::In::Read, std::int64_t{0}, 0, 10);
  hart::Uint16& control_input = add<hart::Uint16>("control_input", hart::In::Read);
  hart::Uint16& power_measurement_input = add<hart::Uint16>("power_measurement_input", hart::In::Read);
  hart::Uint16& hallsensor_input1 = add<hart::Uint16>("hallsensor_input1", hart::In::Read);
  hart::Uint16& hallsensor_input2 = add<hart::Uint16>("hallsensor_input2", hart::In::Read);
};

// Command 157 reads article and serial number. Command 156 is the device's write, but the
// numbers are set at assembly: the write list is empty, so a write is refused.
class PiezoBuzzerTelegramAssemblySerial156and157 : public hart::HartTelegram {
 public:
  PiezoBuzzerTelegramAssemblySerial156and157();
  hart::Uint32& article_number = add<hart::Uint32>("article_number", hart::In::Read);
  hart::Uint32& serial_number = add<hart::Uint32>("serial_number", hart::In::Read);
};

}  // namespace velmora::devices
