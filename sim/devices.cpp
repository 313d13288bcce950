#include "sim/devices.hpp"

#include <stdexcept>

#include "sim/air_blower.hpp"
#include "sim/piezo_buzzer.hpp"
#include "sim/sigo_family.hpp"
#include "sim/time_relay.hpp"

namespace velmora::sim {

namespace {

inline constexpr std::uint8_t kManufacturer = 202;

// Adds a model's own commands after the universal ones.
using ModelExtension = void (*)(DeviceModel& model, const DeviceConfig& config);

struct ModelDefinition {
  std::string_view identifier;
  std::uint8_t type_code;
  std::uint8_t sw_rev;  // default software revision byte of command 0
  ModelExtension extend;
};

// The model table. Order and codes follow the command-line tool's device table.
const std::vector<ModelDefinition>& models() {
  static const std::vector<ModelDefinition> table = {
      {"ZR", 6, 0x40, add_time_relay_commands},
      {"PST", 176, 0x10, add_piezo_buzzer_commands},
      {"ZEPA_AB_I", 160, 0x10, add_air_blower_commands},
      {"SIGO_AALS", 4, 0x10, add_sigo_commands},
      {"SIGO_AA", 1, 0x10, add_sigo_commands},
      {"SIGO_AASP", 5, 0x10, add_sigo_commands},
      {"SIGO_ALS", 3, 0x10, add_sigo_commands},
      {"SIGO_ALSA", 10, 0x10, add_sigo_commands},
      {"SIGO_TA", 0, 0x10, add_sigo_commands},
      {"SIGO_TLS", 2, 0x10, add_sigo_commands},
      {"SIGO_TLSA", 11, 0x10, add_sigo_commands},
      {"KORU_TA", 8, 0x10, add_sigo_commands},
  };
  return table;
}

const ModelDefinition* definition_of(std::uint8_t type_code) {
  for (const auto& model : models()) {
    if (model.type_code == type_code) return &model;
  }
  return nullptr;
}

// Commands every device of the range answers, with neutral default contents.
void add_universal_commands(DeviceModel& model, const DeviceConfig& config, std::uint8_t sw_rev) {
  // Command 0, read unique identifier: 17 bytes.
  Bytes identity = {254, kManufacturer, config.type_code,
                    5,       // preambles the device wants in requests
                    5,       // universal command revision
                    1,       // transmitter-specific command revision
                    sw_rev,  // software revision
                    1,       // hardware revision
                    0};      // device function flags
  put_be(identity, config.device_id.value_or(1) & 0xFFFFFF, 3);
  identity.push_back(5);  // preambles in replies
  identity.push_back(4);  // number of device variables
  put_be(identity, config.config_change_count, 2);  // configuration change counter
  identity.push_back(0);  // extended field device status
  model.add_read(0, identity);

  // Command 16: final assembly number, 3 bytes.
  Bytes assembly;
  put_be(assembly, config.assembly_number & 0xFFFFFF, 3);
  model.add_read(16, assembly);

  // Command 12 / 17: message, 24 bytes of packed ASCII (32 characters).
  model.add_read(12, pack_ascii("SIMULATED " + std::string(model.identifier()), 24));
  model.add_write(17, {.target = 12, .offset = 0, .length = 24});

  // Command 13 / 18: tag (6 bytes), descriptor (12 bytes), date (day, month, year - 1900).
  Bytes tag_descriptor_date = pack_ascii(model.identifier().substr(0, 8), 6);
  const Bytes descriptor = pack_ascii("VELMORA SIM", 12);
  tag_descriptor_date.insert(tag_descriptor_date.end(), descriptor.begin(), descriptor.end());
  tag_descriptor_date.insert(tag_descriptor_date.end(), {1, 1, 2040 - 1900});
  model.add_read(13, tag_descriptor_date);
  model.add_write(18, {.target = 13, .offset = 0, .length = 21});

  // Command 14: sensor serial number (3), unit code (1), upper and lower sensor limit and
  // minimum span (floats). Command 35 writes unit code and the two limits: bytes 3 .. 11.
  Bytes sensor;
  put_be(sensor, 1, 3);
  sensor.push_back(32);  // degrees Celsius
  put_float(sensor, 100.0f);
  put_float(sensor, 0.0f);
  put_float(sensor, 1.0f);
  model.add_read(14, sensor);
  model.add_write(35, {.target = 14, .offset = 3, .length = 9});

  // Command 150: firmware version major, minor, build (16 bits), date.
  const FirmwareVersion version = config.version.value_or(FirmwareVersion{});
  Bytes firmware = {version.major, version.minor};
  put_be(firmware, version.build, 2);
  firmware.insert(firmware.end(), {5, 4, 2019 - 1900});
  model.add_read(150, firmware);

  for (const StoredField& field : {
           StoredField{0, "expansion", 0},
           StoredField{0, "manufacturer_id", 1},
           StoredField{0, "manufacturer_devtype", 2},
           StoredField{0, "number_of_preambles", 3},
           StoredField{0, "universal_command_rev", 4},
           StoredField{0, "transmitter_specific_command_rev", 5},
           StoredField{0, "sw_rev", 6},
           StoredField{0, "hw_rev", 7},
           StoredField{0, "dev_function_flags", 8},
           StoredField{0, "dev_id", 9, 3},
           StoredField{0, "min_resp_preamble", 12},
           StoredField{0, "max_number_xmtrvar", 13},
           StoredField{0, "config_change_cnt", 14, 2},
           StoredField{0, "ext_dev_status", 16},
           StoredField{12, "message", 0, 24, FieldType::packed_ascii},
           StoredField{13, "tag", 0, 6, FieldType::packed_ascii},
           StoredField{13, "descriptor", 6, 12, FieldType::packed_ascii},
           StoredField{13, "day", 18},
           StoredField{13, "month", 19},
           StoredField{13, "year", 20},  // years since 1900
           StoredField{14, "sens_ser_nr", 0, 3},
           StoredField{14, "range_units_code", 3},
           StoredField{14, "up_sens_limit", 4, 4, FieldType::float32},
           StoredField{14, "low_sens_limit", 8, 4, FieldType::float32},
           StoredField{14, "min_span", 12, 4, FieldType::float32},
           StoredField{16, "assembly_nr", 0, 3},
           StoredField{150, "fw_major", 0},
           StoredField{150, "fw_minor", 1},
           StoredField{150, "fw_build", 2, 2},
       }) {
    model.add_field(field);
  }
}

}  // namespace

const std::vector<DeviceTableEntry>& device_table() {
  static const std::vector<DeviceTableEntry> table = [] {
    std::vector<DeviceTableEntry> out;
    for (const auto& model : models()) out.push_back({model.identifier, model.type_code});
    return out;
  }();
  return table;
}

std::optional<std::uint8_t> type_code_of(std::string_view identifier) {
  for (const auto& model : models()) {
    if (model.identifier == identifier) return model.type_code;
  }
  return std::nullopt;
}

std::string identifier_of(std::uint8_t type_code) {
  const auto* definition = definition_of(type_code);
  return definition ? std::string(definition->identifier) : std::string("UNKNOWN");
}

DeviceConfig config_for(std::string_view identifier) {
  const auto code = type_code_of(identifier);
  if (!code) throw std::invalid_argument("unknown device identifier: " + std::string(identifier));
  DeviceConfig config;
  config.type_code = *code;
  return config;
}

Bytes long_address(std::uint8_t type_code) { return {kManufacturer, type_code, 0, 0, 0}; }

DeviceModel make_model(const DeviceConfig& config) {
  const auto* definition = definition_of(config.type_code);
  DeviceModel model(identifier_of(config.type_code), config.type_code);
  DeviceConfig effective = config;
  effective.sw_rev = config.sw_rev.value_or(definition ? definition->sw_rev : 0x10);
  add_universal_commands(model, effective, *effective.sw_rev);
  if (definition && definition->extend) definition->extend(model, effective);
  return model;
}

}  // namespace velmora::sim
