/*
 * Asks the connected device for its type code, looks up the identifier for it and compares that
 * with the chosen one. The overload taking a port opens a link just for the check and hands over
 * to the overload taking a link. Only type code 6 needs a second telegram, and its answer adds a
 * message without changing the outcome.
 */
#include "cli/device_check.hpp"

#include <fmt/format.h>

#include "common/errors.hpp"
#include "common/unicode.hpp"
#include "devices/class_dict.hpp"
#include "hart/hart_protocol.hpp"
#include "hart/standard_telegrams.hpp"

namespace velmora::cli {

namespace {
// Final assembly number of a genuine time relay; a KORU device answering with the time
// relay's device-type code has another one.
constexpr std::int64_t kTimeRelayAssemblyNumber = 0xFFFFFF;
constexpr int kTimeRelayTypeCode = 6;
}  // namespace

std::string check_connected_device(const std::string& port, const std::string& chosen_identifier, std::ostream& out) {
  hart::HartProtocol link(port);
  return check_connected_device(link, chosen_identifier, out);
}

std::string check_connected_device(hart::HartProtocol& link, const std::string& chosen_identifier, std::ostream& out) {
  hart::HartResponse0 identity;
  link.read_telegram(identity, hart::HART_BROADCAST_ADDRESS);
  auto code = identity.manufacturer_devtype.as_int();
  // A Uint8: 0 to 255 after its own check.
  auto found = devices::identifier_for_type_code(static_cast<int>(code));
  if (!found) throw ArgumentError(102, "Unknown device connected, choose supported device (see help)");
  // Any assembly number other than 0xFFFFFF, say 1234, prints the INFO line, and the comparison
  // below still decides.
  if (code == kTimeRelayTypeCode) {
    hart::HartResponse16 assembly;
    link.read_telegram(assembly, hart::HART_BROADCAST_ADDRESS);
    if (assembly.assembly_nr.as_int() != kTimeRelayAssemblyNumber)
      out << fmt::format("INFO: KORU-Device with assembly-number: {} is connected", assembly.assembly_nr.as_int())
          << std::endl;
  }
  // Letter case does not matter in the comparison, and the caller gets the looked-up spelling
  // back, not its own.
  if (!unicode::equal_ignoring_case(*found, chosen_identifier))
    throw ArgumentError(102, fmt::format("Wrong device connected. Choose the identifier -i {} if you want to use the "
                                         "currently connected device.",
                                         *found));
  return *found;
}

}  // namespace velmora::cli
