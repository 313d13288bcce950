// The simulated air blower (ZEPA_AB_I, device-type code 160) at the byte level: main
// parameters (131/141), fan output current limits (145/144), three temperature inputs
// (130/140, chosen by the first request byte), the measurements (3, 132, 133, 134) and the
// resets of the operation time (142) and the maintenance time (143). Its message (command 12)
// can be read but not written.
#pragma once

#include "sim/device_model.hpp"

namespace velmora::sim {

struct DeviceConfig;

// Adds the blower's commands to a model that has the universal commands.
void add_air_blower_commands(DeviceModel& model, const DeviceConfig& config);

}  // namespace velmora::sim
