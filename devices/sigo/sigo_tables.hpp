// Code tables of the SIGO family: operation modes, output modes, units and status codes.
// The family tables hold for every model unless the model replaces them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/util.hpp"

namespace velmora::devices::sigo {

using Codes = std::vector<std::int64_t>;

// Input operation modes: 16 x sensor kind + variant (2, 3, 4 wires, 8 automatic wire
// detection; for thermocouples the type B = 0 ... T = 8).
extern const CodeTable OPERATION_MODES;
// Modes whose characteristic is given by support points, and by polynomial coefficients.
extern const Codes SUPPORT_POINT_VALUES;
extern const Codes COEFFICIENT_VALUES;

// Analog output modes, and the same without 5 "-10 to 10V" for the outputs that cannot
// drive negative voltages.
extern const CodeTable OUTPUT_MODES;
extern const CodeTable OUTPUT_MODES_WITHOUT_5;

// For the tables of models without coefficient modes.
extern const Codes NO_CODES;

// Six-mode table A (SIGO_AA, SIGO_ALS) and four-mode table B (SIGO_AALS, SIGO_AASP) of the
// analog inputs, with their support-point modes.
extern const CodeTable OPERATION_MODES_A;
extern const Codes SUPPORT_POINT_VALUES_A;
extern const CodeTable OPERATION_MODES_B;
extern const Codes SUPPORT_POINT_VALUES_B;
// Table C of the AC/DC input of SIGO_ALSA: 16 modes and the same with support points
// (every code from 66 to 105).
extern const CodeTable OPERATION_MODES_C;
extern const Codes SUPPORT_POINT_VALUES_C;

// The temperature threshold switch shows no current or voltage units.
extern const CodeTable UNIT_CODES_TLS;

// Analog output range units (commands 63/65).
extern const CodeTable OUTPUT_RANGE_UNITS;
// Cold-junction compensation of thermocouple inputs.
extern const CodeTable COLD_JUNCTION_COMPENSATION;
// Relay switching behaviours (commands 138/139); 48, 49, 51 are the tendencies.
extern const CodeTable SWITCHING_BEHAVIOURS;
// Device status codes (command 140).
extern const CodeTable STATUS_CODES;
extern const CodeTable RELAY_STATUS_CODES;

bool contains(const Codes& codes, std::int64_t code);

}  // namespace velmora::devices::sigo
