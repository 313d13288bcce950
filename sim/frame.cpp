/*
 * Cuts master request frames out of a byte stream and builds the reply frames. feed appends to one
 * buffer and next cuts from its front, so a caller repeats next until it yields nothing, since one
 * feed can complete several frames. Rejected bytes move to a second buffer, which take_dropped
 * empties, while an unfinished frame stays in the first until more bytes arrive or discard_partial
 * takes it. One checksum routine serves both directions.
 */
#include "sim/frame.hpp"

#include <algorithm>

namespace velmora::sim {

std::uint8_t xor_checksum(ByteView bytes) {
  std::uint8_t sum = 0;
  for (auto b : bytes) sum ^= b;
  return sum;
}

void RequestParser::feed(ByteView bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }

// n must not exceed the buffered size, which both calls in next ensure. Dropped bytes keep their
// order of arrival.
void RequestParser::drop_front(std::size_t n) {
  dropped_.insert(dropped_.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
}

std::optional<Request> RequestParser::next() {
  for (;;) {
    // Anything in front of a preamble is noise.
    auto first_ff = std::find(buffer_.begin(), buffer_.end(), kPreambleByte);
    drop_front(static_cast<std::size_t>(first_ff - buffer_.begin()));
    if (buffer_.empty()) return std::nullopt;

    std::size_t preamble = 0;
    while (preamble < buffer_.size() && buffer_[preamble] == kPreambleByte) ++preamble;
    if (preamble == buffer_.size()) return std::nullopt;  // delimiter still to come

    const std::uint8_t delimiter = buffer_[preamble];
    if (preamble < kMinRequestPreamble ||
        (delimiter != kMasterLongFrame && delimiter != kMasterShortFrame)) {
      // The byte after the run is not 0xFF, so dropping it as well cannot cost the start of a
      // later preamble. FF 02, for instance, has too short a preamble: both bytes go and the scan
      // restarts behind them.
      drop_front(preamble + 1);
      continue;
    }

    const std::size_t address_length = delimiter == kMasterLongFrame ? 5 : 1;
    // Five preamble bytes and a long frame give 5 + 1 + 5 + 2 = 13: command at index 11, byte
    // count at 12. With a byte count of 0 the checksum is at index 13 and frame_end is 14.
    const std::size_t header_end = preamble + 1 + address_length + 2;  // .. command, byte count
    if (buffer_.size() < header_end) return std::nullopt;
    const std::size_t byte_count = buffer_[header_end - 1];
    const std::size_t frame_end = header_end + byte_count + 1;  // .. checksum
    if (buffer_.size() < frame_end) return std::nullopt;

    Request request;
    request.raw.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(frame_end));
    request.preamble_length = preamble;
    request.delimiter = delimiter;
    request.address.assign(request.raw.begin() + static_cast<std::ptrdiff_t>(preamble + 1),
                           request.raw.begin() + static_cast<std::ptrdiff_t>(preamble + 1 + address_length));
    request.command = request.raw[header_end - 2];
    request.data.assign(request.raw.begin() + static_cast<std::ptrdiff_t>(header_end),
                        request.raw.begin() + static_cast<std::ptrdiff_t>(frame_end - 1));
    const ByteView summed(request.raw.data() + preamble, frame_end - 1 - preamble);
    request.checksum_ok = xor_checksum(summed) == request.raw[frame_end - 1];
    // Erased directly and not through drop_front, which would report an accepted frame as noise.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(frame_end));
    return request;
  }
}

Bytes RequestParser::discard_partial() {
  Bytes partial;
  partial.swap(buffer_);
  return partial;
}

Bytes RequestParser::take_dropped() {
  Bytes dropped;
  dropped.swap(dropped_);
  return dropped;
}

Bytes encode_reply(const Request& request, const Response& response) {
  // The byte count is one byte and holds the two status bytes as well.
  const std::size_t data_length = std::min<std::size_t>(response.data.size(), 253);
  Bytes frame(kReplyPreamble, kPreambleByte);
  frame.push_back(request.address.size() == 1 ? kSlaveShortFrame : kSlaveLongFrame);
  frame.insert(frame.end(), request.address.begin(), request.address.end());
  frame.push_back(request.command);
  // At most 253 + 2 = 255, so the cast cannot wrap.
  frame.push_back(static_cast<std::uint8_t>(data_length + 2));
  frame.push_back(response.first_status);
  frame.push_back(response.second_status);
  frame.insert(frame.end(), response.data.begin(),
               response.data.begin() + static_cast<std::ptrdiff_t>(data_length));
  frame.push_back(xor_checksum(ByteView(frame).subspan(kReplyPreamble)));
  return frame;
}

}  // namespace velmora::sim
