// Which device answers on a link: the identity a device gives of itself in commands 0, 13 and
// 16, and the model of the device table that it names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hart/hart_protocol.hpp"

namespace velmora::devices {

struct PortIdentity {
  // The model's identifier (ZR, SIGO_TLSA, ...) as the command line's device check finds it;
  // none for a device-type code that the device table lacks.
  std::optional<std::string> identifier;
  // The HART unique ID of command 0: manufacturer, device type, device ID.
  std::int64_t manufacturer = 0;
  std::int64_t device_type = 0;
  std::int64_t dev_id = 0;
  // Configuration change counter of command 0: one up with every change of the configuration.
  std::int64_t config_change_cnt = 0;
  // Command 13, read only from a known model.
  std::optional<std::string> tag;
  // Command 16, read only from a known model: a time relay's type code with another final
  // assembly number is a KORU device.
  std::optional<std::int64_t> assembly_nr;
};

// Commands 0, 13 and 16 at the broadcast address, nothing else: no command of a model, no
// write. A link failure (no answer, a bad reply) passes unchanged.
PortIdentity identify_device(hart::HartProtocol& link);

}  // namespace velmora::devices
