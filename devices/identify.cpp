/*
 * Reads command 0, looks up the device type it reports and, only when the device table knows that
 * type, goes on to commands 13 and 16, so a call makes one read or three.
 */
#include "devices/identify.hpp"

#include "devices/class_dict.hpp"
#include "hart/standard_telegrams.hpp"

namespace velmora::devices {

PortIdentity identify_device(hart::HartProtocol& link) {
  PortIdentity identity;
  hart::HartResponse0 unique;
  link.read_telegram(unique, hart::HART_BROADCAST_ADDRESS);
  identity.manufacturer = unique.manufacturer_id.as_int();
  identity.device_type = unique.manufacturer_devtype.as_int();
  identity.dev_id = unique.dev_id.as_int();
  identity.config_change_cnt = unique.config_change_cnt.as_int();
  // A Uint8: 0 to 255 after its own check.
  identity.identifier = identifier_for_type_code(static_cast<int>(identity.device_type));
  if (!identity.identifier) return identity;
  hart::HartTelegram13And18 tag;
  // A failure here or in the next read discards the whole identity, even what command 0 gave.
  link.read_telegram(tag, hart::HART_BROADCAST_ADDRESS);
  identity.tag = tag.tag.text();
  hart::HartResponse16 assembly;
  link.read_telegram(assembly, hart::HART_BROADCAST_ADDRESS);
  identity.assembly_nr = assembly.assembly_nr.as_int();
  return identity;
}

}  // namespace velmora::devices
