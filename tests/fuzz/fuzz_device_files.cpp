// Any configuration file of the buzzer or the blower, and any converted project of the blower:
// loading either takes it or fails with a documented failure kind. The first byte chooses.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string_view>

#include "common/errors.hpp"
#include "devices/air_blower/air_blower.hpp"
#include "devices/piezo_buzzer/piezo_buzzer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  if (size == 0) return 0;
  static auto* buzzer = [] {
    std::cout.setstate(std::ios::failbit);  // the no-link notices
    return new devices::PiezoBuzzer(std::nullopt);
  }();
  static auto* blower = new devices::AirBlower(std::nullopt);
  try {
    auto doc = XmlDocument::parse_string(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    if (!doc.root()) return 0;
    switch (data[0] % 3) {
      case 0: buzzer->xml_to_param(doc); break;
      case 1: blower->xml_to_param(doc); break;
      default: blower->old_xml_to_param(doc); break;
    }
  } catch (const Failure&) {
  }
  return 0;
}
