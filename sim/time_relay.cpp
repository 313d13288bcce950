#include "sim/time_relay.hpp"

#include "sim/devices.hpp"

namespace velmora::sim {

namespace {

inline constexpr std::uint8_t kDefaultSwRev = 0x40;
inline constexpr std::uint8_t kFirstFw4SwRev = 0x40;

// Output type code of the 28-byte layout for the code of command 151:
// relay, NO/NO, NO/NC, NC/NO, NC/NC.
constexpr std::uint8_t kFw4OutputType[] = {0, 1, 3, 5, 7};

bool is_fw4(std::uint8_t sw_rev) { return sw_rev >= kFirstFw4SwRev; }

}  // namespace

std::uint8_t time_relay_crc8(ByteView bytes) {
  std::uint8_t crc = 0xFF;
  for (std::uint8_t byte : bytes) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool low = ((crc ^ byte) & 1) != 0;
      crc = static_cast<std::uint8_t>(crc >> 1);
      if (low) crc ^= 0x97;
      byte = static_cast<std::uint8_t>(byte >> 1);
    }
  }
  return crc;
}

std::uint8_t time_relay_parameter_crc(ByteView telegram) {
  Bytes without_crc(telegram.begin(), telegram.end());
  if (without_crc.size() > kTimeRelayCrcOffset) {
    without_crc.erase(without_crc.begin() + static_cast<std::ptrdiff_t>(kTimeRelayCrcOffset));
  }
  return time_relay_crc8(without_crc);
}

std::size_t time_relay_parameter_length(std::uint8_t sw_rev) { return is_fw4(sw_rev) ? 28 : 24; }

Bytes time_relay_default_parameters(std::uint8_t sw_rev, std::uint8_t hw_variant) {
  std::uint8_t output_type = hw_variant;
  if (is_fw4(sw_rev) && hw_variant < std::size(kFw4OutputType)) output_type = kFw4OutputType[hw_variant];
  Bytes telegram = {output_type,
                    0,    // signalling: diagnostic output clocked at 1 Hz
                    0,    // supply-voltage monitoring off
                    15,   // threshold, V
                    5,    // hysteresis, V
                    0,    // underload code
                    5,    // overload code: channel 1 & 2, 500 mA
                    0};   // mode: off delay
  for (int time = 0; time < 3; ++time) put_be(telegram, 50, 4);  // t_1 .. t_3, ms
  telegram.insert(telegram.end(), {2,    // diagnostic delay at start-up, s
                                   0,    // parameter-set version, major
                                   0,    // and minor
                                   0});  // CRC, below
  if (is_fw4(sw_rev)) put_be(telegram, 50, 4);  // t_4, ms
  telegram[kTimeRelayCrcOffset] = time_relay_parameter_crc(telegram);
  return telegram;
}

void add_time_relay_commands(DeviceModel& model, const DeviceConfig& config) {
  const std::uint8_t sw_rev = config.sw_rev.value_or(kDefaultSwRev);
  const std::size_t length = time_relay_parameter_length(sw_rev);

  // Command 145 reads the parameter telegram, 144 writes it. The relay takes a telegram only
  // with its CRC right and answers a wrong one with a transmitter-specific error.
  model.add_read(145, time_relay_default_parameters(sw_rev, config.hw_variant));
  const WriteRule parameters{.target = 145, .offset = 0, .length = length};
  model.add_write_handler(144, [parameters](DeviceModel& device, const Request& request) {
    if (request.data.size() >= parameters.length) {
      const ByteView telegram = ByteView(request.data).first(parameters.length);
      if (time_relay_parameter_crc(telegram) != telegram[kTimeRelayCrcOffset]) {
        return Response{kStatusTransmitterSpecificError, device.device_status(), {}};
      }
    }
    return device.apply_write(parameters, request.data);
  });

  // The parameter telegram's fields; a value set into it gets the CRC right again, as the
  // relay's own firmware keeps it.
  for (const StoredField& field : {
           StoredField{145, "output_type", 0},  StoredField{145, "signalling", 1},
           StoredField{145, "voltmon_on", 2},   StoredField{145, "threshold", 3},     // V
           StoredField{145, "hysteresis", 4},   StoredField{145, "underload", 5},
           StoredField{145, "overload", 6},     StoredField{145, "mode", 7},
           StoredField{145, "t_1", 8, 4},       StoredField{145, "t_2", 12, 4},       // ms
           StoredField{145, "t_3", 16, 4},      StoredField{145, "startup", 20},      // s
           StoredField{145, "major_version", 21}, StoredField{145, "minor_version", 22},
           StoredField{145, "crc", kTimeRelayCrcOffset}}) {
    model.add_field(field);
  }
  if (length > 24) model.add_field({145, "t_4", 24, 4});
  model.set_sealer(145, [](Bytes& telegram) {
    if (telegram.size() > kTimeRelayCrcOffset) telegram[kTimeRelayCrcOffset] = time_relay_parameter_crc(telegram);
  });

  // Command 151: output type (0 relay, 1 to 4 semiconductor contact types).
  model.add_read(151, {config.hw_variant});
  model.add_field({151, "hw_variant", 0});

  // Command 155: diagnostic input, then control, supply and the two hall-sensor inputs in
  // hundredths of a volt; a relay variant has no hall sensors.
  const bool semiconductor = config.hw_variant != 0;
  Bytes inputs = {1};
  put_be(inputs, 2400, 2);
  put_be(inputs, 2398, 2);
  put_be(inputs, semiconductor ? 1200 : 0, 2);
  put_be(inputs, semiconductor ? 1210 : 0, 2);
  model.add_read(155, inputs);

  // Command 150 came with the 4.x firmware; the default 4.x relay reports version 4.2.
  if (!is_fw4(sw_rev)) {
    model.remove(150);
  } else if (!config.version) {
    const std::uint8_t major = static_cast<std::uint8_t>(sw_rev >> 4);
    const std::uint8_t minor = major == 4 ? 2 : static_cast<std::uint8_t>(sw_rev & 0x0F);
    Bytes firmware = model.data(150);
    firmware[0] = major;
    firmware[1] = minor;
    firmware[2] = firmware[3] = 0;  // build
    model.set_data(150, firmware);
  }
}

}  // namespace velmora::sim
