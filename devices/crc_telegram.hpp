// A parameter telegram that carries a CRC-8 of its own byte form: the device checks it on every
// write and sends it with every read (time relay, piezo buzzer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hart/telegram.hpp"

namespace velmora::devices {

class CrcTelegram : public hart::HartTelegram {
 public:
  // Serialises, stores the CRC over the byte form in the CRC field, serialises again: what the
  // field held before does not count, because the CRC excludes its own byte.
  Bytes to_bytes() override;
  // Decodes and refuses a reply whose CRC does not match: TransmissionError 204 "... checksum
  // from {device}-telegram: {received}".
  void from_bytes(ByteView data) override;

 protected:
  // `device` names the device in the CRC failure ("ZR", "PST").
  CrcTelegram(std::string class_name, std::optional<std::uint8_t> read, std::optional<std::uint8_t> write,
              std::string device)
      : hart::HartTelegram(std::move(class_name), read, write), device_(std::move(device)) {}
  // The CRC of a byte form, and the field that holds it.
  virtual std::uint8_t telegram_crc(ByteView bytes) const = 0;
  virtual hart::Uint8& crc_field() = 0;

 private:
  std::string device_;
};

}  // namespace velmora::devices
