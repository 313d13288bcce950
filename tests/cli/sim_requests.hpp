// What the simulator received, as the command-line tests count it.
#pragma once

#include <cstddef>

#include "sim/simulator.hpp"

// How many requests of this command the simulator received.
inline std::size_t count_command(const velmora::sim::Simulator& sim, int command) {
  std::size_t n = 0;
  for (const auto& r : sim.requests())
    if (r.command == command) ++n;
  return n;
}
