/*
 * Ties each device model's identifier, file type name and HART type code to a function that
 * creates the model. The lookups by identifier, by type code and by configuration file scan the
 * same table from the top and return the first match, or nothing. None of them creates a device or
 * opens a link.
 */
#include "devices/class_dict.hpp"

#include "common/unicode.hpp"
#include "common/xml.hpp"
#include "common/util.hpp"
#include "devices/air_blower/air_blower.hpp"
#include "devices/piezo_buzzer/piezo_buzzer.hpp"
#include "devices/sigo/sigo_devices.hpp"
#include "devices/time_relay/time_relay.hpp"

namespace velmora::devices {

namespace {

// The constructor of a model: a port (or none) and a configuration path (or none).
template <typename Model>
std::unique_ptr<HartDevice> create(const std::optional<std::string>& port,
                                        const std::optional<std::filesystem::path>& path) {
  return std::make_unique<Model>(port, path);
}

}  // namespace

const std::vector<DeviceClass>& CLASS_DICT() {
  // Built on the first call and kept until the program ends, so the pointers that
  // find_device_class hands out stay valid.
  static const std::vector<DeviceClass> table = {
      {"ZR", "TimeRelay", 6, create<TimeRelay>},
      {"PST", "PiezoBuzzer", 176, create<PiezoBuzzer>},
      {"ZEPA_AB_I", "ZEPA-AB-I", 160, create<AirBlower>},
      {"SIGO_AALS", "SIGO_AALS", 4, create<sigo::SigoAals>},
      {"SIGO_AA", "SIGO_AA", 1, create<sigo::SigoAa>},
      {"SIGO_AASP", "SIGO_AASP", 5, create<sigo::SigoAasp>},
      {"SIGO_ALS", "SIGO_ALS", 3, create<sigo::SigoAls>},
      {"SIGO_ALSA", "SIGO_ALSA", 10, create<sigo::SigoAlsa>},
      {"SIGO_TA", "SIGO_TA", 0, create<sigo::SigoTa>},
      {"SIGO_TLS", "SIGO_TLS", 2, create<sigo::SigoTls>},
      {"SIGO_TLSA", "SIGO_TLSA", 11, create<sigo::SigoTlsa>},
      {"KORU_TA", "KORU_TA", 8, create<sigo::KoruTa>},
  };
  return table;
}

const DeviceClass* find_device_class(std::string_view identifier) {
  // Identifiers come from the command line and from request paths; a text that is not UTF-8
  // names no device.
  if (!unicode::is_valid(identifier)) return nullptr;
  for (const auto& entry : CLASS_DICT())
    if (unicode::equal_ignoring_case(entry.identifier, identifier)) return &entry;
  return nullptr;
}

std::optional<std::string> identifier_for_type_code(int type_code) {
  // The table's codes are widened to int here, so a code outside 0 to 255 matches nothing; 160
  // gives "ZEPA_AB_I".
  for (const auto& entry : CLASS_DICT())
    if (entry.type_code == type_code) return entry.identifier;
  return std::nullopt;
}

std::optional<std::string> identifier_of_file(const std::filesystem::path& xml_file) {
  XmlDocument document;
  try {
    document = XmlDocument::parse_file(xml_file);
  } catch (const std::exception&) {
    // A file that fails to parse counts as naming no device, so the caller sees no exception from
    // it.
    return std::nullopt;
  }
  auto root = document.root();
  if (!root) return std::nullopt;
  auto id = root.attribute("id");
  // Compared letter for letter, unlike find_device_class. The result is the identifier, not the
  // text found: a root named TimeRelay gives "ZR", an id of ZEPA-AB-I gives "ZEPA_AB_I".
  for (const auto& entry : CLASS_DICT())
    if (root.name() == entry.device_type || (id && *id == entry.device_type)) return entry.identifier;
  return std::nullopt;
}

}  // namespace velmora::devices
