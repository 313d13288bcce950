#include "hart/hart_protocol.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bitset>
#include <optional>

#include "common/errors.hpp"

namespace velmora::hart {

const std::array<std::pair<int, const char*>, 6> COMMUNICATION_STATUS{{
    {6, "parity error"},
    {5, "overrun error"},
    {4, "framing error"},
    {3, "checksum is wrong"},
    {2, "reserved"},
    {1, "rx buffer overflow"},
}};

// These codes are compared as whole numbers, not as bit positions like the other two tables. A
// code that is not listed, such as 8, passes check_status without an error.
const std::array<std::pair<int, const char*>, 9> COMMAND_STATUS{{
    {2, "invalid selection"},
    {3, "passed parameter too large"},
    {4, "passed parameter too small"},
    {5, "too few data bytes received"},
    {6, "transmitter-specific command error"},
    {7, "in write-protect mode"},
    {16, "access-restricted"},
    {32, "device is busy"},
    {64, "command not implemented"},
}};

const std::array<std::pair<int, const char*>, 7> DEVICE_STATUS{{
    {7, "device malfunction"},
    {6, "configuration changed"},
    {5, "cold start"},
    {3, "output current fixed"},
    {2, "analog output saturated"},
    {1, "variable (not primary) out of limits"},
    {0, "primary variable out of limits"},
}};

namespace {

constexpr std::uint8_t kPreambleByte = 0xFF;
constexpr const char* kTimeoutText = "Could not read from COM-port.";

// Turns a short read into a TimeoutError, so that callers can index the result without checking
// its size.
Bytes read_exactly(const ByteSource& source, std::size_t n) {
  Bytes got = source(n);
  if (got.size() < n) throw TimeoutError(kTimeoutText);
  return got;
}

}  // namespace

std::uint8_t xor_checksum(ByteView bytes) {
  std::uint8_t sum = 0;
  for (auto b : bytes) sum ^= b;
  return sum;
}

Bytes build_frame(std::uint8_t command, ByteView address, ByteView data, std::size_t preamble_length) {
  std::uint8_t delimiter;
  if (address.size() == 1) {
    delimiter = 0x02;
  } else if (address.size() == 5) {
    delimiter = 0x82;
  } else {
    throw ValueError("Address has to be either 1 or 5 bytes long.");
  }
  // The count travels in a single byte; a longer block would be cut by the cast below and announce
  // a wrong length.
  if (data.size() > 255) throw ValueError("A HART request carries at most 255 data bytes.");
  Bytes frame(preamble_length, kPreambleByte);
  frame.reserve(preamble_length + 3 + address.size() + data.size() + 1);
  // The checksum starts at the delimiter, so the preamble has to stay out of it.
  std::size_t start = frame.size();
  frame.push_back(delimiter);
  frame.insert(frame.end(), address.begin(), address.end());
  frame.push_back(command);
  frame.push_back(static_cast<std::uint8_t>(data.size()));
  frame.insert(frame.end(), data.begin(), data.end());
  // For command 0 to the one-byte address 0x80 without data, the bytes 02 80 00 00 give the
  // checksum 0x82.
  frame.push_back(xor_checksum(ByteView(frame).subspan(start)));
  return frame;
}

void check_status(std::uint8_t status) {
  if (status & 0x80) {
    // Communication error: the first set bit from bit 6 down to bit 1 names it. Bit 0 alone
    // is undefined and, like no bit at all, raises nothing.
    for (const auto& [bit, text] : COMMUNICATION_STATUS) {
      // The table order decides when several bits are set: 0xC8 has bits 6 and 3 and is reported
      // as a parity error, 0x88 as a wrong checksum.
      if (status & (1u << bit)) {
        throw CommunicationError("0b" + std::bitset<8>(status).to_string(),
                                 fmt::format("Communication error in HART-transmission: {}", text));
      }
    }
    return;
  }
  for (const auto& [code, text] : COMMAND_STATUS)
    if (status == code) throw CommandError(fmt::format("Command error in HART-transmission: {}", text));
}

namespace {

// One reply frame as it came off the line, not yet checked.
struct RawFrame {
  std::uint8_t delimiter = 0;
  Bytes header;  // address, command, byte count
  Bytes body;    // status bytes, data, checksum

  std::uint8_t command() const { return header[header.size() - 2]; }
  std::size_t byte_count() const { return header.back(); }
  std::uint8_t computed_checksum() const {
    return delimiter ^ xor_checksum(header) ^ xor_checksum(ByteView(body).first(byte_count()));
  }
  bool intact() const { return byte_count() >= 2 && computed_checksum() == body.back(); }
};

RawFrame read_frame(const ByteSource& source) {
  RawFrame frame;
  // Preamble: every 0xFF is skipped; the first other byte is the delimiter.
  frame.delimiter = read_exactly(source, 1)[0];
  while (frame.delimiter == kPreambleByte) frame.delimiter = read_exactly(source, 1)[0];

  std::size_t header_length;
  if (frame.delimiter == 0x06) {
    header_length = 3;  // address, command, byte count
  } else if (frame.delimiter == 0x86) {
    header_length = 7;  // five address bytes, command, byte count
  } else {
    throw NotImplementedError("start-character wrong or not implemented.");
  }
  frame.header = read_exactly(source, header_length);
  // Status bytes, data and checksum.
  frame.body = read_exactly(source, frame.byte_count() + 1);
  return frame;
}

HartReply checked_reply(const RawFrame& frame) {
  if (frame.byte_count() < 2)
    throw LengthError(fmt::format("Reply byte count {} leaves no room for the two status bytes.", frame.byte_count()));

  check_status(frame.body[0]);

  std::uint8_t computed = frame.computed_checksum();
  std::uint8_t received = frame.body.back();
  if (computed != received)
    throw ChecksumError(fmt::format("Received Checksum shall be {}, but is {}", computed, received));

  HartReply reply;
  reply.address.assign(frame.header.begin(), frame.header.end() - 2);
  reply.command = frame.command();
  reply.status = frame.body[0];
  reply.device_status = frame.body[1];
  reply.data.assign(frame.body.begin() + 2, frame.body.end() - 1);
  return reply;
}

}  // namespace

HartReply receive_reply(const ByteSource& source) { return checked_reply(read_frame(source)); }

HartProtocol::HartProtocol(const std::string& port, int baudrate, double timeout, int preamble_length)
    : HartProtocol(std::make_unique<PosixSerialPort>(
                       port, baudrate, std::chrono::milliseconds(static_cast<long>(timeout * 1000.0))),
                   preamble_length) {
  serial_connection_->open();
  serial_connection_->close();
}

HartProtocol::HartProtocol(std::unique_ptr<SerialPort> port, int preamble_length, Clock clock)
    : serial_connection_(std::move(port)),
      preamble_length_(static_cast<std::size_t>(preamble_length)),
      clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)) {}

std::chrono::microseconds wire_time(std::size_t bytes, int baudrate) {
  // Multiplying first keeps the precision and needs 64 bits: 284 bytes at 9600 baud are 3124000000
  // / 9600 = 325416 microseconds, rounded down.
  return std::chrono::microseconds(static_cast<std::int64_t>(bytes) * 11 * 1'000'000 / baudrate);
}

// A 10-byte request at 9600 baud with a time-out of 1 s gives 11458 + 1000000 + 325416 = 1336874
// microseconds.
std::chrono::microseconds HartProtocol::reply_time_limit(std::size_t request_bytes) const {
  int baud = serial_connection_->baudrate();
  return wire_time(request_bytes, baud) + serial_connection_->timeout() + wire_time(kLongestReplyBytes, baud);
}

std::chrono::milliseconds HartProtocol::drain_quiet_time() const {
  return std::max(std::chrono::milliseconds(20),
                  std::chrono::ceil<std::chrono::milliseconds>(wire_time(16, serial_connection_->baudrate())));
}

HartReply HartProtocol::exchange(std::uint8_t command, ByteView address, ByteView data) {
  if (stop_flag_ && stop_flag_->load())
    throw InterruptedError(fmt::format("Stopped before command {}: the program is ending.", command));
  if (cancel_flag_ && cancel_flag_->load())
    throw InterruptedError(fmt::format("Stopped before command {}: the request was cancelled.", command));
  Bytes frame = build_frame(command, address, data, preamble_length_);
  struct Closer {
    SerialPort& port;
    ~Closer() { port.close(); }
  };
  serial_connection_->open();
  Closer closer{*serial_connection_};
  if (line_drained_) {
    serial_connection_->discard_input();
  } else {
    serial_connection_->drain_input(drain_quiet_time(), serial_connection_->timeout());
    line_drained_ = true;
  }
  auto deadline = clock_() + reply_time_limit(frame.size());
  if (serial_connection_->write(frame) < frame.size()) throw SerialPortError("Sent Telegram is too short.");
  // Each read waits at most the read time-out, and never past the deadline of the whole reply.
  ByteSource source = [this, deadline](std::size_t n) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_());
    if (left.count() <= 0) throw TimeoutError(kTimeoutText);
    return serial_connection_->read(n, std::min(left, serial_connection_->timeout()));
  };
  // An intact frame that answers another command is not this exchange's reply: the answer to a
  // request of a program that held the line before and ended in the middle of its exchange, sent
  // after the input was discarded. It is passed over and the reply is awaited until the
  // deadline; if none comes, the frame passed over is what the line gave.
  std::optional<std::uint8_t> other_command;
  for (;;) {
    RawFrame frame;
    try {
      frame = read_frame(source);
    } catch (const TimeoutError&) {
      if (!other_command) throw;
      throw TransmissionError(202, fmt::format("Telegram transmission failed. Expected command {} in the reply, "
                                               "got command {}.",
                                               command, *other_command));
    }
    if (frame.intact() && frame.command() != command) {
      other_command = frame.command();
      continue;
    }
    HartReply reply = checked_reply(frame);
    if (exchange_counter_) exchange_counter_->fetch_add(1);
    return reply;
  }
}

void HartProtocol::read_telegram(HartTelegram& telegram, ByteView address) {
  if (!telegram.COMMAND_CODE_READ)
    throw ValueError(fmt::format("COMMAND_CODE_READ of telegram_object {} is None,check if it is set wrong.",
                                 telegram.class_name()));
  Bytes request = telegram.get_request_bytestream();
  HartReply reply = exchange(*telegram.COMMAND_CODE_READ, address, request);
  telegram.device_status = reply.device_status;
  telegram.from_bytes(reply.data);
  if (*telegram.COMMAND_CODE_READ == 0) last_identity_ = IdentityReply{reply.data, writes_done_};
}

// The one record of command 0 on this link (last_identity_) also answers for the counter.
std::optional<std::uint16_t> HartProtocol::config_change_cnt() const {
  if (!last_identity_ || last_identity_->writes_done != writes_done_ || last_identity_->data.size() != 17)
    return std::nullopt;
  // Command 0 (read unique identifier): bytes 14 and 15 of its 17 are the configuration change
  // counter.
  return static_cast<std::uint16_t>(last_identity_->data[14] << 8 | last_identity_->data[15]);
}

void HartProtocol::write_telegram(HartTelegram& telegram, ByteView address) {
  if (!telegram.COMMAND_CODE_WRITE)
    throw ValueError(fmt::format("COMMAND_CODE_WRITE of telegram {} is None,check if it is set wrong.",
                                 telegram.class_name()));
  // Computed before the port is opened: an invalid or empty write list sends nothing.
  Bytes data = telegram.to_bytes();
  HartReply reply = exchange(*telegram.COMMAND_CODE_WRITE, address, data);
  Bytes echoed = telegram.custom_write_reply(reply.data);
  telegram.device_status = reply.device_status;
  // Counted before the echo is compared: a mismatch still raises an error, but the device has
  // answered the write.
  ++writes_done_;
  if (echoed != data)
    throw ValueError(fmt::format("data_in_reply {} of telegram {} is different than data_to_write {}.Check if device "
                                 "works correctly.",
                                 python_bytes(echoed), telegram.class_name(), python_bytes(data)));
}

}  // namespace velmora::hart
