// The simulated device models: which device answers, with which commands and stored bytes.
//
// Adding a model: write a function that adds its commands to a DeviceModel (see
// time_relay.cpp; it gets the configuration with the software revision filled in) and name it
// in the model table in devices.cpp. Every model gets the
// universal commands first (0, 12/17, 13/18, 14/35, 16, 150) and may change or remove them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device_model.hpp"

namespace velmora::sim {

// Firmware version of maker-specific command 150.
struct FirmwareVersion {
  std::uint8_t major = 1;
  std::uint8_t minor = 0;
  std::uint16_t build = 1;
};

struct DeviceConfig {
  // Device-type code: second byte of the device's long address, third byte of command 0.
  // A code that is not in the device table gives a device with the universal commands only.
  std::uint8_t type_code = 6;
  // Software revision byte of command 0; the model's own default when absent.
  std::optional<std::uint8_t> sw_rev{};
  // Final assembly number of command 16 (24 bits); 0xFFFFFF on every real device of the
  // range except KORU devices, which answer with the time relay's device-type code.
  std::uint32_t assembly_number = 0xFFFFFF;
  // Device identification number of command 0 (24 bits). A Simulator without one takes a
  // number of its own, different for every simulator (see Simulator); make_model takes 1.
  std::optional<std::uint32_t> device_id{};
  // Start value of command 0's configuration change counter.
  std::uint16_t config_change_count = 0;
  // Version of command 150; the model's own default when absent.
  std::optional<FirmwareVersion> version{};
  // Time relay: output type of command 151 (0 relay, 1..4 semiconductor contact types).
  std::uint8_t hw_variant = 0;
  // Polling address a short-frame request must carry (low six bits of the address byte).
  std::uint8_t polling_address = 0;
  // SIGO/KORU: the two DIP-switch bytes of command 141; any non-zero byte means switches are
  // on and the device is not in DTM mode.
  std::array<std::uint8_t, 2> dip_switches{};
};

// One row of the device table: command-line identifier and device-type code.
struct DeviceTableEntry {
  std::string_view identifier;
  std::uint8_t type_code;
};
// The twelve device models, in the order of the command-line tool's device table.
const std::vector<DeviceTableEntry>& device_table();
std::optional<std::uint8_t> type_code_of(std::string_view identifier);
// The identifier of a type code, or "UNKNOWN" for a code outside the table.
std::string identifier_of(std::uint8_t type_code);
// Configuration of the model with this identifier. Throws std::invalid_argument if unknown.
DeviceConfig config_for(std::string_view identifier);

// The long address the device answers to besides the broadcast address: 202, code, 0, 0, 0.
Bytes long_address(std::uint8_t type_code);

// The model with its command table and default stored bytes.
DeviceModel make_model(const DeviceConfig& config);

}  // namespace velmora::sim
