// Any bytes from the port: the receive path and the telegram decoders either accept them or
// fail with one of the documented failure kinds; nothing else may happen.
#include <cstddef>
#include <cstdint>

#include "common/errors.hpp"
#include "devices/time_relay/time_relay_telegrams.hpp"
#include "hart/hart_protocol.hpp"
#include "hart/standard_telegrams.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  std::size_t pos = 0;
  try {
    auto reply = hart::receive_reply([&](std::size_t n) {
      std::size_t take = std::min(n, size - pos);
      Bytes out(data + pos, data + pos + take);
      pos += take;
      return out;
    });
    hart::HartResponse0 identity;
    devices::TimeRelayTelegram40 relay;
    hart::HartTelegram13And18 tag;
    for (hart::HartTelegram* t : {static_cast<hart::HartTelegram*>(&identity), static_cast<hart::HartTelegram*>(&relay),
                                  static_cast<hart::HartTelegram*>(&tag)}) {
      try {
        t->from_bytes(reply.data);
      } catch (const Failure&) {
      }
    }
  } catch (const Failure&) {
  }
  return 0;
}
