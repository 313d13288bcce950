// The simulated piezo buzzer (PST, device-type code 176) at the byte level: the universal
// commands and the 21-byte parameter telegram of commands 144/145 with its CRC-8.
#pragma once

#include <cstddef>

#include "common/bytes.hpp"
#include "sim/device_model.hpp"

namespace velmora::sim {

struct DeviceConfig;

// Length of the parameter telegram; its CRC is the last byte.
inline constexpr std::size_t kPiezoBuzzerParameterLength = 21;

// The CRC of a parameter telegram: the time relay's CRC-8 over every byte but the last.
std::uint8_t piezo_buzzer_parameter_crc(ByteView telegram);
// The buzzer's stored parameters: exchange operation, t_1 500 ms, t_2 2 s, t_3 switched off,
// 800 Hz and 2400 Hz, volume 7, parameter set 1.0.
Bytes piezo_buzzer_default_parameters();

// Adds commands 144 and 145.
void add_piezo_buzzer_commands(DeviceModel& model, const DeviceConfig& config);

}  // namespace velmora::sim
