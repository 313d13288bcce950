// The nine models of the SIGO/KORU family as data: what each one answers and what it holds
// after delivery.
#include <algorithm>

#include "sim/sigo_family.hpp"

namespace velmora::sim {

namespace {

using enum SigoModeCommand;
using enum SigoFailureCommand;

// Sensor limits: resistance thermometer (PT100, degrees Celsius), thermocouple type K,
// current (mA) and voltage (V) inputs.
constexpr SigoSensor kPt100{.unit = 32, .upper = 850.0f, .lower = -200.0f, .min_span = 10.0f};
// Used by the row with type code 8 alone. Its measured value of 600 has to stay inside these
// limits when either is edited, because nothing here checks one against the other.
constexpr SigoSensor kThermocoupleK{.unit = 32, .upper = 1372.0f, .lower = -270.0f, .min_span = 50.0f};
// The unit code is repeated by hand in each row that uses a sensor: sensor.unit, input.unit and
// measurement.pv_unit agree, here 39 in all three. Changing a row's sensor means changing the
// other two as well.
constexpr SigoSensor kCurrent{.unit = 39, .upper = 20.0f, .lower = 0.0f, .min_span = 1.0f};
// Differs from kCurrent in the upper limit alone. Type code 10 needs it: its measured 25 mA would
// lie above a limit of 20, and as half of 50 it matches the loop current of 12 mA, the middle of 4
// to 20.
constexpr SigoSensor kCurrent50mA{.unit = 39, .upper = 50.0f, .lower = 0.0f, .min_span = 1.0f};
constexpr SigoSensor kVoltage{.unit = 58, .upper = 10.0f, .lower = 0.0f, .min_span = 1.0f};

// A 4 to 20 mA output (mode 2) that goes to 3.6 mA below and 21 mA above the measuring range
// or on a sensor fault; a 0 to 10 V output (mode 4).
constexpr SigoOutput current_output(std::uint8_t number) {
  // Only the selector differs between current outputs. The cable break and short circuit values go
  // out with command 130 (four floats and the mode, 4 * 4 + 1 = 17 bytes); for a model with
  // failure_141 they are filled in but have no place in its 9 bytes (2 * 4 + 1).
  return {.number = number, .unit = 39, .upper = 20.0f, .lower = 4.0f, .undershoot = 3.6f, .excess = 21.0f,
          .cable_break = 21.0f, .short_circuit = 3.6f, .mode = 2};
}
// Selector 2, because it shares a device with current_output(1) and selectors must differ within
// one row. Undershoot equals the lower limit, so this output shows a value below the range as 0 V,
// the same as the start of the range.
constexpr SigoOutput kVoltageOutput2{.number = 2, .unit = 58, .upper = 10.0f, .lower = 0.0f, .undershoot = 0.0f,
                                     .excess = 10.5f, .cable_break = 10.5f, .short_circuit = 0.0f, .mode = 4};

// Input modes: 35 PT100 3-wire, 196 thermocouple type K, 16 current (mA), 48 voltage (V),
// 18 current DC (50 mA). SIGO_ALSA and SIGO_TLSA take filter levels above 5.
const std::vector<SigoModel>& models() {
  // Built on the first call and constant afterwards, so its elements never move and pointers to
  // them stay valid until the program ends. Being local, it is also ready for a caller that runs
  // during static initialization. In a new row the fields must follow the declaration order of
  // SigoModel, and the type code must be unique, since the lookup stops at the first match. Rows
  // without analog outputs pair failure none with a loop current of 0.
  static const std::vector<SigoModel> table = {
      {.type_code = 0,  // SIGO_TA
       .mode_command = mode_141, .coefficients = true, .failure = failure_130, .outputs = {current_output(0)},
       .relays = 0, .status_length = 13, .sensor = kPt100,
       .input = {.mode = 35, .cable_resistance = 0.0f, .cold_junction = 0, .unit = 32, .filter_level = 1},
       .measurement = {.current = 9.5f, .pv_unit = 32, .pv = 150.0f}},
      {.type_code = 1,  // SIGO_AA
       .mode_command = mode_136, .coefficients = false, .failure = failure_130, .outputs = {current_output(0)},
       .relays = 0, .status_length = 13, .sensor = kCurrent,
       .input = {.mode = 16, .cable_resistance = 0.0f, .cold_junction = 0, .unit = 39, .filter_level = 1},
       .measurement = {.current = 12.0f, .pv_unit = 39, .pv = 12.0f}},
      {.type_code = 2,  // SIGO_TLS
       .mode_command = mode_141, .coefficients = true, .failure = none, .outputs = {},
       .relays = 2, .status_length = 13, .sensor = kPt100,
       .input = {.mode = 35, .cable_resistance = 0.0f, .cold_junction = 0, .unit = 32, .filter_level = 1},
       .measurement = {.current = 0.0f, .pv_unit = 32, .pv = 150.0f}},
      {.type_code = 3,  // SIGO_ALS
       .mode_command = mode_136, .coefficients = false, .failure = none, .outputs = {},
       .relays = 2, .status_length = 13, .sensor = kCurrent,
       .input = {.mode = 16, .cable_resistance = 0.0f, .cold_junction = 0, .unit = 39, .filter_level = 1},
       .measurement = {.current = 0.0f, .pv_unit = 39, .pv = 12.0f}},
      {.type_code = 4,  // SIGO_AALS
       .mode_command = mode_141, .coefficients = false, .failure = failure_141, .outputs = {current_output(0)},
       .relays = 1, .status_length = 7, .sensor = kCurrent,
       .input = {.mode = 16, .cable_resistance = 0.0f, .cold_junction = 0, .unit = 39, .filter_level = 1},
       .measurement = {.current = 12.0f, .pv_unit = 39, .pv = 12.0f}},
      {.type_code = 5,  // SIGO_AASP
       .mode_command = mode_141, .coefficients = false, .failure = failure_141,
       .outputs = {current_output(1), kVoltageOutput2}, .relays = 0, .status_length = 7, .sensor = kVoltage,
       .input = {.mode = 48, .cable_resistance = 0.0f, .cold_junction = 0, .unit = 58, .filter_level = 1},
       .measurement = {.current = 12.0f, .pv_unit = 58, .pv = 5.0f}},
      {.type_code = 8,  // KORU_TA
       .mode_command = mode_141, .coefficients = false, .failure = failure_130, .outputs = {current_output(0)},
       .relays = 0, .status_length = 13, .sensor = kThermocoupleK,
       .input = {.mode = 196, .cable_resistance = 0.0f, .cold_junction = 1, .unit = 32, .filter_level = 1},
       .measurement = {.current = 10.0f, .pv_unit = 32, .pv = 600.0f}},
      {.type_code = 10,  // SIGO_ALSA
       .mode_command = mode_141, .coefficients = false, .failure = failure_130, .outputs = {current_output(0)},
       .relays = 2, .status_length = 13, .sensor = kCurrent50mA,
       .input = {.mode = 18, .cable_resistance = 0.0f, .cold_junction = 0, .unit = 39, .filter_level = 8},
       .measurement = {.current = 12.0f, .pv_unit = 39, .pv = 25.0f}},
      {.type_code = 11,  // SIGO_TLSA
       .mode_command = mode_141, .coefficients = true, .failure = failure_130, .outputs = {current_output(0)},
       .relays = 2, .status_length = 13, .sensor = kPt100,
       .input = {.mode = 35, .cable_resistance = 0.0f, .cold_junction = 0, .unit = 32, .filter_level = 6},
       .measurement = {.current = 9.5f, .pv_unit = 32, .pv = 150.0f}},
  };
  // Returned by reference: sigo_model hands out addresses of these elements, which would dangle if
  // they came from a copy.
  return table;
}

}  // namespace

// Searches by code because the codes have gaps (6, 7 and 9 are missing) and cannot serve as an
// index: code 8 is found at index 6, while code 6 gives nullptr. The table keeps ownership of the
// result.
const SigoModel* sigo_model(std::uint8_t type_code) {
  const auto& table = models();
  auto it = std::find_if(table.begin(), table.end(), [&](const SigoModel& m) { return m.type_code == type_code; });
  // The end check comes first, since dereferencing the end iterator is undefined.
  return it == table.end() ? nullptr : &*it;
}

}  // namespace velmora::sim
