// An in-memory SIGO device under the HART link for the family's tests. It answers read
// requests from stored reply data (by command and request data), echoes writes (a 141 write
// with the info-type one less and reserved bytes up to 20, as the devices do), and records
// every request. Its data are written as hex here, apart from the master's encoders.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "hart/hart_protocol.hpp"
#include "hart/serial_port.hpp"

namespace velmora::testing {

inline Bytes h(std::string_view text) { return from_hex(text); }

// IEEE 754 single precision, big-endian.
inline Bytes f32(float value) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct FakeRequest {
  std::uint8_t command;
  Bytes data;
};

class FakeSigoDevice {
 public:
  // Reply data of a read, by command and request data.
  std::map<std::pair<std::uint8_t, Bytes>, Bytes> reads;
  // Replaces the reply data of any request when it returns a value.
  std::function<std::optional<Bytes>(const FakeRequest&)> answer;
  std::vector<FakeRequest> requests;

  // A device of this type code with plausible data for every family command: operation mode
  // `mode` (141) and `mode_136` (136), points x = 0..9, coefficients 1..5, relays in "limit".
  explicit FakeSigoDevice(std::uint8_t type_code, std::uint8_t mode = 35, std::uint8_t mode_136 = 16,
                          std::uint8_t unit = 32);

  void set_read(std::uint8_t command, const Bytes& request, const Bytes& reply) { reads[{command, request}] = reply; }
  // The reply data of one request.
  std::pair<std::uint8_t, Bytes> reply_to(const FakeRequest& request) const;
  std::vector<std::uint8_t> commands() const {
    std::vector<std::uint8_t> out;
    for (const auto& r : requests) out.push_back(r.command);
    return out;
  }

  // A link over this device; the device must outlive it.
  std::unique_ptr<hart::HartProtocol> link();
};

}  // namespace velmora::testing
