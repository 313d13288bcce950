// Misbehaviour of the simulated device on request: the faults a HART master has to survive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "sim/frame.hpp"

namespace velmora::sim {

enum class FaultKind {
  silence,             // no reply at all
  wrong_checksum,      // frame checksum inverted
  first_status,        // first status byte replaced by `value`
  second_status,       // second status byte replaced by `value`
  extra_data,          // `value` zero bytes appended to the data, byte count adjusted
  missing_data,        // last `value` data bytes left out, byte count adjusted
  noise,               // one non-0xFF byte `value` between preamble and delimiter
  no_preamble,         // the reply starts with its delimiter
  preamble_only,       // the preamble, then silence
  truncated,           // the last `value` bytes of the frame are not sent
  replace_data,        // the data replaced by `data`, byte count adjusted
  wrong_telegram_crc,  // the reply's telegram CRC byte inverted (byte 23 unless the model names another)
  other_address,       // the last address byte XOR `value` (0 counts as 1): another device's reply
  other_command,       // the command byte XOR `value` (0 counts as 1): the reply to another command
  vanish,              // after this reply the pseudo-terminal goes away, as an unplugged adapter
};

// One fault for the replies to one command. `skip` N > 0 spares the next N replies first.
// `count` 0 keeps it until it is cleared; N > 0 applies it to the next N replies only. For the
// counting kinds (extra_data, missing_data, truncated) and the XOR kinds (other_address,
// other_command) a `value` of 0 counts as 1.
struct Fault {
  FaultKind kind = FaultKind::silence;
  std::uint32_t value = 0;
  Bytes data;
  std::uint32_t count = 0;
  std::uint32_t skip = 0;

  static Fault make(FaultKind kind, std::uint32_t value = 0) {
    Fault fault;
    fault.kind = kind;
    fault.value = value;
    return fault;
  }
  static Fault silence() { return make(FaultKind::silence); }
  static Fault wrong_checksum() { return make(FaultKind::wrong_checksum); }
  static Fault first_status(std::uint8_t status) { return make(FaultKind::first_status, status); }
  static Fault second_status(std::uint8_t status) { return make(FaultKind::second_status, status); }
  static Fault extra_data(std::uint32_t bytes = 1) { return make(FaultKind::extra_data, bytes); }
  static Fault missing_data(std::uint32_t bytes = 1) { return make(FaultKind::missing_data, bytes); }
  static Fault noise(std::uint8_t byte = 0x12) { return make(FaultKind::noise, byte); }
  static Fault no_preamble() { return make(FaultKind::no_preamble); }
  static Fault preamble_only() { return make(FaultKind::preamble_only); }
  static Fault truncated(std::uint32_t bytes = 1) { return make(FaultKind::truncated, bytes); }
  static Fault replace_data(Bytes data) {
    Fault fault = make(FaultKind::replace_data);
    fault.data = std::move(data);
    return fault;
  }
  static Fault wrong_telegram_crc() { return make(FaultKind::wrong_telegram_crc); }
  static Fault other_address(std::uint8_t mask = 1) { return make(FaultKind::other_address, mask); }
  static Fault other_command(std::uint8_t mask = 1) { return make(FaultKind::other_command, mask); }
  static Fault vanish() { return make(FaultKind::vanish); }

  // The same fault for the next n replies only.
  Fault times(std::uint32_t n) const {
    Fault limited = *this;
    limited.count = n;
    return limited;
  }
  // The same fault from the reply after the next n on (the device stops answering in the
  // middle of a sequence: Fault::silence().after(3)).
  Fault after(std::uint32_t n) const {
    Fault later = *this;
    later.skip = n;
    return later;
  }
};

// Names used on the simulator's command line, in declaration order of FaultKind:
// silence, checksum, status1, status2, extra, missing, noise, no-preamble, preamble-only,
// truncated, data, crc, address, command, vanish.
std::string_view fault_kind_name(FaultKind kind);
std::optional<FaultKind> fault_kind_from_name(std::string_view name);
const std::vector<std::string_view>& fault_kind_names();

// A fault given as CMD:KIND[:VALUE][@N]. CMD is 0..255, * (every command) or w (every write
// command: @N then spares the first N write commands, whatever their numbers). VALUE is a
// number (decimal or 0x hex) or, for `data`, the replacement bytes in hex. @N spares the first
// N replies (Fault::after). Throws std::invalid_argument.
struct FaultSetting {
  std::optional<std::uint8_t> command;  // none: every command, or every write command
  bool writes_only = false;
  Fault fault;
};
FaultSetting parse_fault_setting(std::string_view text);

// Whether the fault makes the master see a failed write (no reply, a broken frame, an error
// status, other data than it sent). A device whose write reply is refused this way keeps its
// data unless the simulator stores refused writes (SimulatorOptions). The device's own
// status (second status byte) refuses only with its malfunction bit 7.
bool refuses_write(const Fault& fault, const Response& response);

// The bytes sent for a request under the given faults, applied in list order where it matters
// (a later replace_data wins). Empty: the device stays silent. A vanish fault changes nothing
// here: the simulator acts on it after sending.
Bytes reply_with_faults(const Request& request, Response response, const std::vector<Fault>& faults);

}  // namespace velmora::sim
