#include "devices/class_dict.hpp"

#include "common/util.hpp"
#include "devices/air_blower/air_blower.hpp"
#include "devices/piezo_buzzer/piezo_buzzer.hpp"
#include "devices/time_relay/time_relay.hpp"

namespace velmora::devices {

const std::vector<DeviceClass>& CLASS_DICT() {
  static const std::vector<DeviceClass> table = {
      {"ZR", "TimeRelay", 6,
       [](const std::optional<std::string>& port, const std::optional<std::filesystem::path>& path) {
         return std::make_unique<TimeRelay>(port, path);
       }},
      {"PST", "PiezoBuzzer", 176,
       [](const std::optional<std::string>& port, const std::optional<std::filesystem::path>& path) {
         return std::make_unique<PiezoBuzzer>(port, path);
       }},
      {"ZEPA_AB_I", "ZEPA-AB-I", 160,
       [](const std::optional<std::string>& port, const std::optional<std::filesystem::path>& path) {
         return std::make_unique<AirBlower>(port, path);
       }},
      {"SIGO_AALS", "SIGO_AALS", 4, {}},
      {"SIGO_AA", "SIGO_AA", 1, {}},
      {"SIGO_AASP", "SIGO_AASP", 5, {}},
      {"SIGO_ALS", "SIGO_ALS", 3, {}},
      {"SIGO_ALSA", "SIGO_ALSA", 10, {}},
      {"SIGO_TA", "SIGO_TA", 0, {}},
      {"SIGO_TLS", "SIGO_TLS", 2, {}},
      {"SIGO_TLSA", "SIGO_TLSA", 11, {}},
      {"KORU_TA", "KORU_TA", 8, {}},
  };
  return table;
}

const DeviceClass* find_device_class(std::string_view identifier) {
  auto wanted = to_lower(std::string(identifier));
  for (const auto& entry : CLASS_DICT())
    if (to_lower(entry.identifier) == wanted) return &entry;
  return nullptr;
}

std::optional<std::string> identifier_for_type_code(int type_code) {
  for (const auto& entry : CLASS_DICT())
    if (entry.type_code == type_code) return entry.identifier;
  return std::nullopt;
}

}  // namespace velmora::devices
