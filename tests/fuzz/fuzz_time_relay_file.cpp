// Any configuration file: loading either takes it or fails with a documented failure kind.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string_view>

#include "common/errors.hpp"
#include "devices/time_relay/time_relay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  static devices::TimeRelay* relay = [] {
    std::cout.setstate(std::ios::failbit);  // the no-link notice
    std::cerr.setstate(std::ios::failbit);  // version warnings
    return new devices::TimeRelay(std::nullopt);
  }();
  try {
    auto doc = XmlDocument::parse_string(std::string_view(reinterpret_cast<const char*>(data), size));
    if (doc.root()) relay->xml_to_param(doc);
  } catch (const Failure&) {
  }
  return 0;
}
