// The configurations and events of the history benchmarks: configurations like a SIGO
// device's (120 fields in 12 groups, a 7 KB XML file) and the events that record them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "web/velmora/history_store.hpp"

namespace velmora::web::history::bench {

inline constexpr int kFields = 120;

// Configuration number `n` of a device: every field's value depends on n a little, as a real
// device's do when a few values change between versions.
inline Configuration configuration(int device, int n) {
  Configuration c;
  c.model = "SIGO_TA";
  c.tag = "TT" + std::to_string(device % 100000);
  c.xml = "<?xml version=\"1.0\" ?>\n<SigoDevice device=\"SIGO_TA\" version=\"1.0\">\n";
  for (int f = 0; f < kFields; ++f) {
    const std::string value = std::to_string((f * 37 + (f % 10 == 0 ? n : 0) + device) % 1000) + ".25";
    c.fields.push_back({"SigoTelegram" + std::to_string(130 + f / 10), "parameter_" + std::to_string(f), value,
                        f % 3 == 0 ? "mA" : "", f / 10, f / 10, -1, f % 10});
    c.xml += "    <parameter_" + std::to_string(f) + " telegram=\"SigoTelegram" + std::to_string(130 + f / 10) +
             "\" unit=\"" + (f % 3 == 0 ? "mA" : "") + "\">" + value + "</parameter_" + std::to_string(f) + ">\n";
  }
  c.xml += "</SigoDevice>\n";
  c.hash = configuration_hash(c.xml);
  return c;
}

inline Event event(int device, const Configuration& c, std::int64_t ms, Action action = Action::kRead) {
  Event e;
  e.event_id = new_event_id();
  e.time = std::chrono::system_clock::time_point{} + std::chrono::milliseconds{ms};
  e.device = UniqueId{0xCA, 0x2C, static_cast<std::uint32_t>(device)};
  e.model = c.model;
  e.account = "engineer1";
  e.station = "station-7";
  e.port = "/dev/ttyUSB0";
  e.action = action;
  e.config_change_counter = static_cast<int>(ms % 65536);
  e.configuration_hash = c.hash;
  e.tag = c.tag;
  return e;
}

}  // namespace velmora::web::history::bench
