#include "sim/fault.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "sim/device_model.hpp"

namespace velmora::sim {

namespace {

struct KindName {
  FaultKind kind;
  std::string_view name;
};

// The one source for both lookups and for fault_kind_names, which keeps this order. A kind without
// a row cannot be parsed and is named "?".
constexpr KindName kKindNames[] = {
    {FaultKind::silence, "silence"},
    {FaultKind::wrong_checksum, "checksum"},
    {FaultKind::first_status, "status1"},
    {FaultKind::second_status, "status2"},
    {FaultKind::extra_data, "extra"},
    {FaultKind::missing_data, "missing"},
    {FaultKind::noise, "noise"},
    {FaultKind::no_preamble, "no-preamble"},
    {FaultKind::preamble_only, "preamble-only"},
    {FaultKind::truncated, "truncated"},
    {FaultKind::replace_data, "data"},
    {FaultKind::wrong_telegram_crc, "crc"},
    {FaultKind::other_address, "address"},
    {FaultKind::other_command, "command"},
    {FaultKind::vanish, "vanish"},
};

std::uint32_t parse_number(std::string_view text, std::uint32_t max, std::string_view what) {
  int base = 10;
  // A bare "0x" is too short to count as a prefix, so it is parsed as decimal and rejected at the
  // x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The end check rejects trailing characters as in "12a", and from_chars itself reports a sign, a
  // blank or a value beyond 32 bits as an error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
    throw std::invalid_argument(std::string(what) + " must be a number from 0 to " + std::to_string(max) +
                                ": " + std::string(text));
  }
  return value;
}

// Keeps a count or XOR mask of 0 from turning the fault into no change at all.
std::size_t at_least_one(std::uint32_t value) { return value == 0 ? 1 : value; }

}  // namespace

std::string_view fault_kind_name(FaultKind kind) {
  for (const auto& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "?";
}

std::optional<FaultKind> fault_kind_from_name(std::string_view name) {
  for (const auto& entry : kKindNames) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

const std::vector<std::string_view>& fault_kind_names() {
  // The views refer to string literals, so they stay valid for the whole run.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& entry : kKindNames) out.push_back(entry.name);
    return out;
  }();
  return names;
}

FaultSetting parse_fault_setting(std::string_view text) {
  std::uint32_t skip = 0;
  if (const auto at = text.rfind('@'); at != std::string_view::npos) {
    skip = parse_number(text.substr(at + 1), 0xFFFF, "replies to spare");
    text = text.substr(0, at);
  }
  const auto first = text.find(':');
  if (first == std::string_view::npos) throw std::invalid_argument("fault must be CMD:KIND[:VALUE]: " + std::string(text));
  const std::string_view command_text = text.substr(0, first);
  std::string_view rest = text.substr(first + 1);
  const auto second = rest.find(':');
  const std::string_view kind_text = rest.substr(0, second);
  const std::optional<std::string_view> value_text =
      second == std::string_view::npos ? std::nullopt : std::optional(rest.substr(second + 1));

  FaultSetting setting;
  if (command_text == "w") {
    setting.writes_only = true;
  } else if (command_text != "*") {
    setting.command = static_cast<std::uint8_t>(parse_number(command_text, 255, "command"));
  }
  const auto kind = fault_kind_from_name(kind_text);
  if (!kind) throw std::invalid_argument("unknown fault kind: " + std::string(kind_text));
  setting.fault.kind = *kind;

  switch (*kind) {
    case FaultKind::first_status:
    case FaultKind::second_status:
      if (!value_text) throw std::invalid_argument(std::string(kind_text) + " needs a status byte value");
      setting.fault.value = parse_number(*value_text, 255, "status byte");
      break;
    case FaultKind::noise:
      setting.fault.value = value_text ? parse_number(*value_text, 254, "noise byte") : 0x12;
      break;
    case FaultKind::extra_data:
    case FaultKind::missing_data:
    case FaultKind::truncated:
      setting.fault.value = value_text ? parse_number(*value_text, 255, "byte number") : 1;
      break;
    case FaultKind::other_address:
    case FaultKind::other_command:
      setting.fault.value = value_text ? parse_number(*value_text, 255, "XOR mask") : 1;
      break;
    case FaultKind::replace_data:
      if (!value_text) throw std::invalid_argument("data needs the replacement bytes in hex");
      try {
        setting.fault.data = from_hex(*value_text);
      } catch (const std::exception& error) {
        throw std::invalid_argument("replacement data is not hex: " + std::string(*value_text));
      }
      break;
    default:
      if (value_text) throw std::invalid_argument(std::string(kind_text) + " takes no value");
      break;
  }
  setting.fault.skip = skip;
  return setting;
}

bool refuses_write(const Fault& fault, const Response& response) {
  switch (fault.kind) {
    case FaultKind::first_status:
      return is_error_status(static_cast<std::uint8_t>(fault.value));
    case FaultKind::second_status:
      return (fault.value & 0x80) != 0;
    case FaultKind::wrong_telegram_crc:
      return response.telegram_crc_offset.value_or(kDefaultTelegramCrcOffset) < response.data.size();
    case FaultKind::no_preamble:
    case FaultKind::vanish:
      return false;  // the master gets the whole reply
    default:
      return true;
  }
}

// Neither the skip count nor the vanish kind is looked at here; the caller decides which faults
// are due for this reply.
Bytes reply_with_faults(const Request& request, Response response, const std::vector<Fault>& faults) {
  auto has = [&](FaultKind kind) {
    return std::any_of(faults.begin(), faults.end(), [&](const Fault& f) { return f.kind == kind; });
  };
  if (has(FaultKind::silence)) return {};

  // Data and status first, so that the frame built from them is consistent in itself.
  for (const auto& fault : faults) {
    switch (fault.kind) {
      case FaultKind::replace_data:
        // With several replacements the last one in the list wins.
        response.data = fault.data;
        break;
      case FaultKind::first_status:
        response.first_status = static_cast<std::uint8_t>(fault.value);
        break;
      case FaultKind::second_status:
        response.second_status = static_cast<std::uint8_t>(fault.value);
        break;
      default:
        break;
    }
  }
  // A second pass, so that the CRC flip and the length changes act on replaced data too. Among
  // themselves these faults run in list order: one byte added and then one removed cancel out.
  for (const auto& fault : faults) {
    switch (fault.kind) {
      case FaultKind::wrong_telegram_crc:
        // If the offset lies outside the data, the fault changes nothing.
        if (std::size_t at = response.telegram_crc_offset.value_or(kDefaultTelegramCrcOffset); at < response.data.size())
          response.data[at] ^= 0xFF;
        break;
      case FaultKind::extra_data:
        response.data.insert(response.data.end(), at_least_one(fault.value), 0x00);
        break;
      case FaultKind::missing_data:
        // The minimum keeps the subtraction from wrapping below zero: removing 5 bytes from 3
        // leaves none.
        response.data.resize(response.data.size() - std::min(response.data.size(), at_least_one(fault.value)));
        break;
      default:
        break;
    }
  }

  // The checksum is computed over the changed data, so the faults applied so far still give a
  // frame that passes the checksum test.
  Bytes frame = encode_reply(request, response);
  // Another device's address or another command: a frame consistent in itself.
  const std::size_t address_end = kReplyPreamble + 1 + request.address.size();
  for (const auto& fault : faults) {
    const auto mask = static_cast<std::uint8_t>(at_least_one(fault.value));
    // address_end counts the preamble, one delimiter byte and the address, so it is the index of
    // the command byte, and the byte before it is the last of the address. Mask 1 turns command
    // 131 into 130.
    if (fault.kind == FaultKind::other_address) frame[address_end - 1] ^= mask;
    if (fault.kind == FaultKind::other_command) frame[address_end] ^= mask;
    // The checksum covers everything from the delimiter up to the byte before it, so it has to be
    // renewed after either change.
    if (fault.kind == FaultKind::other_address || fault.kind == FaultKind::other_command)
      frame.back() = xor_checksum(ByteView(frame).subspan(kReplyPreamble, frame.size() - kReplyPreamble - 1));
  }
  std::size_t preamble = kReplyPreamble;
  if (has(FaultKind::preamble_only)) return Bytes(preamble, kPreambleByte);
  for (const auto& fault : faults) {
    // This must follow the renewal above, which would undo it, and precede truncation, after which
    // the last byte may no longer be the checksum.
    if (fault.kind == FaultKind::wrong_checksum) frame.back() ^= 0xFF;
  }
  if (has(FaultKind::no_preamble)) {
    frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(preamble));
    // Noise is inserted at this index, so without a preamble it becomes the first byte of the
    // frame.
    preamble = 0;
  }
  for (const auto& fault : faults) {
    if (fault.kind == FaultKind::noise) {
      // The byte goes between preamble and delimiter without a new checksum. Several noise bytes
      // end up in reverse list order, as each is inserted at the same place.
      frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(preamble), static_cast<std::uint8_t>(fault.value));
    }
  }
  for (const auto& fault : faults) {
    if (fault.kind == FaultKind::truncated) {
      // Truncation comes last and counts from the end of the finished frame, so the checksum goes
      // first; a large count leaves an empty reply.
      frame.resize(frame.size() - std::min(frame.size(), at_least_one(fault.value)));
    }
  }
  return frame;
}

}  // namespace velmora::sim
