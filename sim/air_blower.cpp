#include "sim/air_blower.hpp"

#include <algorithm>

#include "sim/devices.hpp"

namespace velmora::sim {

namespace {

// Relay mode codes of command 131.
constexpr std::uint8_t kOvertemperatureNc = 32;
constexpr std::uint8_t kUndertemperatureNo = 49;
// HART unit codes.
constexpr std::uint8_t kDegreesCelsius = 32;
constexpr std::uint8_t kVolt = 58;
// Command response code for a reset byte other than 0.
constexpr std::uint8_t kStatusParameterTooLarge = 3;

Bytes main_parameters() {
  Bytes data;
  put_float(data, 45.0f);  // alarm relay: threshold, °C
  put_float(data, -2.5f);  // hysteresis, K
  data.push_back(kOvertemperatureNc);
  put_float(data, 35.1f);  // climate relay: threshold (no exact binary form), °C
  put_float(data, -1.0f);  // hysteresis, K
  data.push_back(kUndertemperatureNo);
  data.push_back(0x13);        // alarm triggers: temperature, sensor error, supply voltage
  put_be(data, 300, 2);        // averaging time, s
  put_be(data, 525'600, 4);    // maintenance interval, min (one year)
  return data;
}

Bytes sensor(std::uint8_t number, float threshold, bool active) {
  Bytes data = {number};
  put_float(data, threshold);  // °C
  put_float(data, -5.0f);      // hysteresis, K
  data.push_back(active ? 1 : 0);
  return data;
}

// A reset: one data byte that must be 0, echoed; then the counter is 0 from `first` on.
Handler reset(std::uint8_t counter_command, std::size_t first) {
  return [counter_command, first](DeviceModel& device, const Request& request) {
    if (request.data.empty()) return Response{kStatusTooFewDataBytes, device.device_status(), {}};
    if (request.data[0] != 0) return Response{kStatusParameterTooLarge, device.device_status(), {}};
    Bytes counter = device.data(counter_command);
    std::fill(counter.begin() + static_cast<std::ptrdiff_t>(first), counter.end(), 0);
    device.set_data(counter_command, counter);
    return Response{0, device.device_status(), {0}};
  };
}

}  // namespace

void add_air_blower_commands(DeviceModel& model, const DeviceConfig&) {
  // The message is set at the factory.
  model.remove(17);
  model.set_data(12, pack_ascii("AIR BLOWER HALL 3", 24));

  model.add_read(131, main_parameters());
  model.add_write(141, {.target = 131, .offset = 0, .length = 25});

  Bytes currents;
  put_be(currents, 1800, 2);  // maximum fan output current, mA
  put_be(currents, 250, 2);   // minimum, mA
  model.add_read(145, currents);
  model.add_write(144, {.target = 145, .offset = 0, .length = 4});

  // Command 130 reads the input chosen by its request byte; 140 writes one, the input number
  // being its first byte.
  model.add_read(130, {}, 1);
  model.add_record(130, {0}, sensor(0, 35.0f, true));
  model.add_record(130, {1}, sensor(1, 40.0f, true));
  model.add_record(130, {2}, sensor(2, 35.0f, false));
  model.add_write(140, {.target = 130, .offset = 0, .length = 10, .selector_length = 1});

  // Command 3: loop current, then supply voltage and the three temperatures with their units.
  Bytes dynamic;
  put_float(dynamic, 4.0f);
  dynamic.push_back(kVolt);
  put_float(dynamic, 24.0f);
  for (float temperature : {23.5f, 24.25f, 22.75f}) {
    dynamic.push_back(kDegreesCelsius);
    put_float(dynamic, temperature);
  }
  model.add_read(3, dynamic);

  // Command 132: the averaged temperatures.
  Bytes averages;
  for (float temperature : {23.0f, 24.0f, 22.5f}) {
    averages.push_back(kDegreesCelsius);
    put_float(averages, temperature);
  }
  model.add_read(132, averages);

  // Command 133: active alarms (bit 5: maintenance date exceeded), then the operation time,
  // least significant byte first.
  model.add_read(133, {0x20, 0x67, 0x12, 0x00, 0x00});
  // Command 134: the maintenance time, most significant byte first.
  Bytes maintenance;
  put_be(maintenance, 4711, 4);
  model.add_read(134, maintenance);

  model.add_handler(142, reset(133, 1));
  model.add_handler(143, reset(134, 0));
}

}  // namespace velmora::sim
