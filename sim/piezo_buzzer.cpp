#include "sim/piezo_buzzer.hpp"

#include "sim/devices.hpp"
#include "sim/time_relay.hpp"

namespace velmora::sim {

std::uint8_t piezo_buzzer_parameter_crc(ByteView telegram) {
  if (telegram.empty()) return 0;
  return time_relay_crc8(telegram.first(telegram.size() - 1));
}

Bytes piezo_buzzer_default_parameters() {
  Bytes telegram = {2};          // mode: exchange operation
  put_be(telegram, 500, 4);      // t_1, ms
  put_be(telegram, 2000, 4);     // t_2, ms
  put_be(telegram, 0, 4);        // t_3: switched off
  put_be(telegram, 800, 2);      // f_1, Hz
  put_be(telegram, 2400, 2);     // f_2, Hz
  telegram.insert(telegram.end(), {7,    // volume
                                   1,    // parameter-set version, major
                                   0,    // and minor
                                   0});  // CRC, below
  telegram.back() = piezo_buzzer_parameter_crc(telegram);
  return telegram;
}

void add_piezo_buzzer_commands(DeviceModel& model, const DeviceConfig&) {
  // Command 145 reads the parameter telegram, 144 writes it. Like the relay, the buzzer takes
  // a telegram only with its CRC right and answers a wrong one with a transmitter-specific error.
  model.add_read(145, piezo_buzzer_default_parameters());
  model.set_telegram_crc_offset(145, kPiezoBuzzerParameterLength - 1);
  const WriteRule parameters{.target = 145, .offset = 0, .length = kPiezoBuzzerParameterLength};
  model.add_write_handler(144, [parameters](DeviceModel& device, const Request& request) {
    if (request.data.size() >= parameters.length) {
      const ByteView telegram = ByteView(request.data).first(parameters.length);
      if (piezo_buzzer_parameter_crc(telegram) != telegram.back()) {
        return Response{kStatusTransmitterSpecificError, device.device_status(), {}};
      }
    }
    return device.apply_write(parameters, request.data);
  });
  for (const StoredField& field : {
           StoredField{145, "mode", 0},        StoredField{145, "t_1", 1, 4},  // ms
           StoredField{145, "t_2", 5, 4},      StoredField{145, "t_3", 9, 4},
           StoredField{145, "f_1", 13, 2},     StoredField{145, "f_2", 15, 2},  // Hz
           StoredField{145, "volume", 17},     StoredField{145, "major_version", 18},
           StoredField{145, "minor_version", 19}, StoredField{145, "crc", 20}}) {
    model.add_field(field);
  }
  model.set_sealer(145, [](Bytes& telegram) {
    if (!telegram.empty()) telegram.back() = piezo_buzzer_parameter_crc(telegram);
  });
}

}  // namespace velmora::sim
