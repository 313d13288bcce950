// The device table: identifiers, device-type codes and the model classes, in the order of the
// command line's choices and its help listing.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device.hpp"

namespace velmora::devices {

struct DeviceClass {
  std::string identifier;
  std::string device_type;
  std::uint8_t type_code;
  // Creates the model with a port (or none) and a configuration path (or none); empty while
  // the model is not available in this build.
  std::function<std::unique_ptr<HartDevice>(const std::optional<std::string>& port,
                                            const std::optional<std::filesystem::path>& conf_path)>
      create;
};

const std::vector<DeviceClass>& CLASS_DICT();
// Looked up without regard to case.
const DeviceClass* find_device_class(std::string_view identifier);
// The identifier of a HART device-type code.
std::optional<std::string> identifier_for_type_code(int type_code);
// The identifier of the model whose configuration file `xml_file` is, where the file names one:
// a root element named after a DEVICE_TYPE (the time relay, the buzzer) or a root whose "id" is
// one (the air blower, the SIGO family). None for a file that does not parse or names none.
std::optional<std::string> identifier_of_file(const std::filesystem::path& xml_file);

}  // namespace velmora::devices
