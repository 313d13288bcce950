// The simulated time relay (ZR, device-type code 6) at the byte level.
//
// Two firmware generations, told apart by the software revision byte of command 0: below
// 0x40 the 24-byte parameter telegram, from 0x40 on the 28-byte one with a fourth time behind
// the CRC byte. Command 150 exists from 0x40 on only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.hpp"
#include "sim/device_model.hpp"

namespace velmora::sim {

struct DeviceConfig;

// Byte offset of the telegram CRC in both parameter telegram layouts.
inline constexpr std::size_t kTimeRelayCrcOffset = kDefaultTelegramCrcOffset;

// CRC-8 of the relay's telegrams: bit-reflected polynomial 0xE9 (0x97 shifted right), start
// value 0xFF, no final inversion.
std::uint8_t time_relay_crc8(ByteView bytes);
// The CRC of a parameter telegram: over every byte except the CRC byte itself.
std::uint8_t time_relay_parameter_crc(ByteView telegram);

// Length of the parameter telegram (commands 144/145) for a software revision byte.
std::size_t time_relay_parameter_length(std::uint8_t sw_rev);
// The factory parameter telegram with its CRC. `hw_variant` is the output type as command
// 151 numbers it; the 28-byte layout numbers the semiconductor contact types differently.
Bytes time_relay_default_parameters(std::uint8_t sw_rev, std::uint8_t hw_variant);

// Adds commands 144, 145, 151 and 155 and the generation's command 150 to a model that has
// the universal commands.
void add_time_relay_commands(DeviceModel& model, const DeviceConfig& config);

}  // namespace velmora::sim
