// What the program sent to a simulated device.
#pragma once

#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "sim/simulator.hpp"

// How many requests carried this command.
inline std::size_t count_command(const velmora::sim::Simulator& sim, int command) {
  std::size_t n = 0;
  for (const auto& r : sim.requests())
    if (r.command == command) ++n;
  return n;
}

// "command:data" of every request, in order.
inline std::vector<std::string> request_list(const velmora::sim::Simulator& sim) {
  std::vector<std::string> out;
  for (const auto& r : sim.requests()) out.push_back(std::to_string(r.command) + ":" + velmora::hex(r.data));
  return out;
}
