/*
 * Wraps the base telegram's coding in a checksum step: sending stores the checksum between two
 * serialisations, receiving compares it after decoding.
 */
#include "devices/crc_telegram.hpp"

#include <fmt/format.h>

#include "common/errors.hpp"

namespace velmora::devices {

Bytes CrcTelegram::to_bytes() {
  Bytes data = HartTelegram::to_bytes();
  crc_field().set(Value(std::int64_t{telegram_crc(data)}));
  return HartTelegram::to_bytes();
}

void CrcTelegram::from_bytes(ByteView data) {
  // Decoding comes first because crc_field() holds the received checksum only afterwards; after a
  // mismatch the fields already contain the refused reply's values.
  HartTelegram::from_bytes(data);
  auto calculated = telegram_crc(data);
  auto received = crc_field().as_int();
  if (calculated != received)
    throw TransmissionError(204, fmt::format("CRC check failed. Data corrupted. Calculated checksum: {}, checksum from "
                                             "{}-telegram: {}",
                                             calculated, device_, received));
}

}  // namespace velmora::devices
