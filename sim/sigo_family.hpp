// The SIGO signal converters and the KORU temperature converter at the byte level.
//
// All nine models share one set of commands (sigo_family.cpp); a model is one row of data
// (sigo_models.cpp) that says which of them it answers and with which factory contents:
//
//   3        measured values             130/131  failure behaviour of output 0
//   14/35    sensor limits               132/133  support point 0..9
//   63/65    analog output range         134/135  polynomial coefficient 0..4
//   136/137  input mode (current/voltage)    138/139  relay (limit switch) 0, 1
//   140      device status, 13 or 7 bytes    141      sub-protocol: input mode, failure
//                                                      behaviour per output, DIP switches
//
// Command 141 carries several sub-telegrams told apart by a four-byte header (jn, info-type,
// mt, sp). A read request is the header alone; a write request is its write header and the
// data. Every reply holds 20 data bytes: the request's header with the info-type one less,
// the data, then reserved bytes (sent as 0).
//
// Support points and coefficients: a model with both kinds answers the read command of the
// kind its input mode does not use with data of the kind in use, with 0 in the third byte
// (where its own replies carry the table length, 10 or 5). It refuses writes of the kind not
// in use with "access restricted" and keeps its table.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/device_model.hpp"

namespace velmora::sim {

struct DeviceConfig;

// Where a model keeps its input operation mode.
enum class SigoModeCommand {
  mode_136,  // 2 bytes: mode, filter level
  mode_141,  // 8 bytes: mode, cable resistance, cold-junction compensation, unit, filter level
};

// Where a model keeps the failure behaviour of its analog outputs.
enum class SigoFailureCommand {
  none,
  failure_130,  // 17 bytes for output 0: undershoot, excess, cable break, short circuit, mode
  failure_141,  // 9 bytes per output: undershoot, excess, mode
};

// Input operation mode as the device holds it after delivery.
struct SigoInput {
  std::uint8_t mode;
  float cable_resistance;      // ohms of a two-wire connection (command 141 only)
  std::uint8_t cold_junction;  // 0 nonexistent, 1 on, 2 off (command 141 only)
  std::uint8_t unit;           // HART unit code of the input (command 141 only)
  std::uint8_t filter_level;
};

// Command 14: unit code and limits of the sensor.
struct SigoSensor {
  std::uint8_t unit;
  float upper;
  float lower;
  float min_span;
};

// One analog output: its range (commands 63/65) and failure behaviour.
struct SigoOutput {
  std::uint8_t number;  // selector of commands 63/65 and of the 141 failure sub-telegram
  std::uint8_t unit;    // 39 mA, 58 V
  float upper;
  float lower;
  float undershoot;     // output value below the measuring range
  float excess;         // output value above the measuring range
  float cable_break;    // command 130 only
  float short_circuit;  // command 130 only
  std::uint8_t mode;    // output signal range code
};

// Command 3: loop current and primary variable; the other three variables are the same on
// every model.
struct SigoMeasurement {
  float current;  // mA
  std::uint8_t pv_unit;
  float pv;
};

struct SigoModel {
  std::uint8_t type_code;
  SigoModeCommand mode_command;
  bool coefficients;  // commands 134/135 and the mixed-up replies of 132/134
  SigoFailureCommand failure;
  std::vector<SigoOutput> outputs;
  std::uint8_t relays;         // 0, 1 or 2 limit switches
  std::uint8_t status_length;  // command 140: 13 or 7 bytes
  SigoSensor sensor;
  SigoInput input;
  SigoMeasurement measurement;
};

// The model of this device-type code, or nullptr for a code outside the family.
const SigoModel* sigo_model(std::uint8_t type_code);

// Adds the family's commands, as the model of config.type_code has them, to a model that has
// the universal commands. DIP switches come from config.dip_switches.
void add_sigo_commands(DeviceModel& model, const DeviceConfig& config);

}  // namespace velmora::sim
