// The HART master on a serial line: framing, sending, receiving and validating replies.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/bytes.hpp"
#include "hart/serial_port.hpp"
#include "hart/telegram.hpp"

namespace velmora::hart {

// Bit texts of the first status byte when bit 7 is set, bit 6 first.
extern const std::array<std::pair<int, const char*>, 6> COMMUNICATION_STATUS;
// Command response codes of the first status byte (bit 7 clear) that are errors.
extern const std::array<std::pair<int, const char*>, 9> COMMAND_STATUS;
// Meanings of the bits of the second status byte (stored, not evaluated).
extern const std::array<std::pair<int, const char*>, 7> DEVICE_STATUS;

struct HartReply {
  Bytes address;
  std::uint8_t command = 0;
  Bytes data;
  std::uint8_t status = 0;         // first status byte
  std::uint8_t device_status = 0;  // second status byte
};

// Reads up to n bytes; fewer when the read time-out ends first.
using ByteSource = std::function<Bytes(std::size_t)>;

// The receive path as a byte-level state machine without I/O of its own: skip preamble,
// delimiter, header, byte count, status, data, checksum, each step asking `source` for exactly
// the bytes it still needs. Failures, in this order: time-out, wrong delimiter, status errors,
// checksum.
HartReply receive_reply(const ByteSource& source);

// Raises the HART error that the first status byte signals, if any.
void check_status(std::uint8_t status);

// A request frame: preamble, delimiter (0x02 short, 0x82 long), address, command, byte count,
// data, XOR checksum from the delimiter through the last data byte.
Bytes build_frame(std::uint8_t command, ByteView address, ByteView data, std::size_t preamble_length = 5);

std::uint8_t xor_checksum(ByteView bytes);

// HART allows at most 20 preamble bytes in front of a frame.
inline constexpr std::size_t kMaxPreambleBytes = 20;
// The longest legal reply frame: preamble, delimiter, five address bytes, command, byte
// count, 255 bytes of status and data, checksum.
inline constexpr std::size_t kLongestReplyBytes = kMaxPreambleBytes + 1 + 5 + 1 + 1 + 255 + 1;

// The time `bytes` take on the line: 11 bits each (start bit, 8 data bits, parity, stop bit).
std::chrono::microseconds wire_time(std::size_t bytes, int baudrate);

class HartProtocol {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Opens the port once to check it (a missing or taken port fails here) and closes it.
  explicit HartProtocol(const std::string& port, int baudrate = 9600, double timeout = 1.0, int preamble_length = 5);
  // Over any port (an in-memory fake in tests), with the clock that times the replies.
  explicit HartProtocol(std::unique_ptr<SerialPort> port, int preamble_length = 5, Clock clock = {});

  // An exchange never takes a reply to another command: taken as the answer, it would fill the
  // telegram with another telegram's data. An intact one is passed over while the exchange
  // waits for its own reply (it is a late answer to a request made before the exchange); if
  // the own reply does not come in time, TransmissionError 202 names it. The reply's address is
  // not compared: a device may answer a broadcast request, or a request with the primary
  // master's bit, under an address of its own.
  //
  // One read exchange; the result lands in the telegram.
  void read_telegram(HartTelegram& telegram, ByteView address);
  // One write exchange with echo comparison.
  void write_telegram(HartTelegram& telegram, ByteView address);

  // The first exchange of a session first drains the line: what it still delivers until it
  // has been quiet this long (at least 20 ms, 16 characters on a slow line), for at most the
  // read time-out. A program that ended in the middle of an exchange leaves the rest of its
  // reply on the line, and the next session would take it for the start of its own. (Each
  // link asks for it at its first exchange; the port drains once per session on the line.)
  std::chrono::milliseconds drain_quiet_time() const;

  // Once `*flag` is set, every further exchange fails at once with InterruptedError, so that a
  // device session ends between two telegrams (a service that is stopping). None: never.
  void set_stop_flag(const std::atomic<bool>* flag) { stop_flag_ = flag; }
  // The same for one request that its client called off: every further exchange fails with
  // InterruptedError. None: never.
  void set_cancel_flag(const std::atomic<bool>* flag) { cancel_flag_ = flag; }
  // Counts every exchange that ended in a valid reply into `*counter` (how far a long session
  // got, read by another thread). None: not counted.
  void set_exchange_counter(std::atomic<std::size_t>* counter) { exchange_counter_ = counter; }
  // Write exchanges that ended in a valid reply, since the link was made.
  std::size_t writes_done() const { return writes_done_; }
  // The data of the last valid reply to command 0 (read unique identifier) on this link, with
  // writes_done() as it was then; none before the first.
  struct IdentityReply {
    Bytes data;
    std::size_t writes_done = 0;
  };
  const std::optional<IdentityReply>& last_identity_reply() const { return last_identity_; }
  // The configuration change counter of the last command-0 reply (the device counts every
  // accepted write command in it); none before the first or once a write went in after it.
  std::optional<std::uint16_t> config_change_cnt() const;

  const std::string& port_name() const { return serial_connection_->name(); }
  std::size_t preamble_length() const { return preamble_length_; }

  // How long a reply may take in all, from the moment the request is handed to the port: the
  // request's own time on the line, the read time-out and the time of the longest legal reply.
  // A line that keeps sending (0xFF without end, noise) fails with the time-out after it.
  std::chrono::microseconds reply_time_limit(std::size_t request_bytes) const;

 private:
  HartReply exchange(std::uint8_t command, ByteView address, ByteView data);

  std::unique_ptr<SerialPort> serial_connection_;
  std::size_t preamble_length_;
  bool line_drained_ = false;
  Clock clock_;
  const std::atomic<bool>* stop_flag_ = nullptr;
  const std::atomic<bool>* cancel_flag_ = nullptr;
  std::atomic<std::size_t>* exchange_counter_ = nullptr;
  std::size_t writes_done_ = 0;
  std::optional<IdentityReply> last_identity_;
};

inline constexpr std::array<std::uint8_t, 5> HART_BROADCAST_ADDRESS{0, 0, 0, 0, 0};

}  // namespace velmora::hart
