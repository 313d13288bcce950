// Starting a simulated device with a given value in its stored data: --set on the command
// line, Simulator::set_field in a test. Values are not checked against any range, so a device
// can hold what a real one holds after a firmware fault or a foreign tool's write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "sim/device_model.hpp"

namespace velmora::sim {

// CMD[/SELECTOR]:FIELD=VALUE. CMD is the read command whose data hold the field (0..255),
// SELECTOR the record's selector bytes in hex for an indexed command (138/01: relay 1).
// FIELD is a field name of the model (DeviceModel::fields) or @N, the data from byte N on;
// VALUE is a number (decimal or 0x hex) for a number field, a decimal number for a float, a
// text for packed ASCII, hex bytes for @N. Throws std::invalid_argument.
struct FieldSetting {
  std::uint8_t command = 0;
  Bytes selector;
  std::string field;  // a name, or empty with `offset` set
  std::optional<std::size_t> offset;
  std::string value;
};
FieldSetting parse_field_setting(std::string_view text);

// Sets the value into the model's stored data and runs the command's sealer (unless the
// setting names the byte the sealer computes: then the value stays as given). Throws
// std::invalid_argument for an unknown command, record or field, or a value that does not fit.
void apply_field_setting(DeviceModel& model, const FieldSetting& setting);

}  // namespace velmora::sim
