// HART frames as the simulated field device sees them: master requests in, slave replies out.
//
// Everything here works on bytes only and does no I/O, so a test can feed it any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/bytes.hpp"

namespace velmora::sim {

// Start delimiters.
inline constexpr std::uint8_t kMasterShortFrame = 0x02;  // master to slave, one address byte
inline constexpr std::uint8_t kMasterLongFrame = 0x82;   // master to slave, five address bytes
inline constexpr std::uint8_t kSlaveShortFrame = 0x06;   // slave to master, one address byte
inline constexpr std::uint8_t kSlaveLongFrame = 0x86;    // slave to master, five address bytes
inline constexpr std::uint8_t kPreambleByte = 0xFF;

// Preamble bytes a device needs before a delimiter to take a frame; the master sends five.
inline constexpr std::size_t kMinRequestPreamble = 2;
// Preamble bytes in every reply of the simulated device.
inline constexpr std::size_t kReplyPreamble = 5;

// Exclusive-or of all bytes: the frame checksum over delimiter .. last data byte.
std::uint8_t xor_checksum(ByteView bytes);

// One complete master request frame as received.
struct Request {
  Bytes raw;                      // every byte of the frame: preamble .. checksum
  std::size_t preamble_length = 0;
  std::uint8_t delimiter = 0;     // 0x82 or 0x02
  Bytes address;                  // 5 bytes (long frame) or 1 byte (short frame)
  std::uint8_t command = 0;
  Bytes data;                     // as many bytes as the byte count said
  bool checksum_ok = false;
  bool answered = false;          // whether the device sent anything back
  Bytes reply;                    // the bytes sent back (empty when silent)
};

// Cuts master request frames out of the byte stream read from the line.
//
// Bytes in front of a preamble and preambles followed by anything but a master delimiter are
// line noise and are dropped. A frame is complete when its byte count and checksum arrived;
// frames with a wrong checksum are returned too (checksum_ok false) so that they can be recorded.
class RequestParser {
 public:
  void feed(ByteView bytes);
  // The next complete frame, if the buffered bytes hold one.
  std::optional<Request> next();
  // True while bytes of an incomplete frame are buffered.
  bool pending() const { return !buffer_.empty(); }
  // Drops an incomplete frame (the line went quiet in the middle of it) and returns its bytes.
  Bytes discard_partial();
  // Returns and forgets the noise bytes dropped since the last call.
  Bytes take_dropped();

 private:
  void drop_front(std::size_t n);
  Bytes buffer_;
  Bytes dropped_;
};

// The byte the "crc" fault inverts in replies that name no telegram CRC of their own: where
// the time relay's parameter telegram keeps it.
inline constexpr std::size_t kDefaultTelegramCrcOffset = 23;

// What the device model decided to answer, before framing and fault injection.
struct Response {
  std::uint8_t first_status = 0;   // command response code (or communication error bits)
  std::uint8_t second_status = 0;  // field device status bits
  Bytes data;
  // Where the data hold a telegram CRC of the device's own (the "crc" fault inverts that byte);
  // none: kDefaultTelegramCrcOffset.
  std::optional<std::size_t> telegram_crc_offset{};
};

// Reply frame: 5 x 0xFF, 0x86 (0x06 for a short-frame request), the request's address,
// command, byte count (2 status bytes + data), both status bytes, data, exclusive-or checksum
// over delimiter .. last data byte.
Bytes encode_reply(const Request& request, const Response& response);

}  // namespace velmora::sim
