/*
 * Holds the constant tables that pair the family's numeric codes with their texts, and the code
 * lists that mark which operation modes work with support points or coefficients. A code has a
 * meaning only together with its table: 80 is a potentiometer in one mode table and a current with
 * support points in another. The lists are kept apart from the tables, so both must be changed
 * together.
 */
#include "devices/sigo/sigo_tables.hpp"

#include <algorithm>

namespace velmora::devices::sigo {

// Each code is 16 x sensor + a low part, which is the connection or the thermocouple type: 35 = 16
// x 2 + 3 is PT100 3-wire, 40 = 16 x 2 + 8 is PT100 Automatic, 196 = 16 x 12 + 4 is thermocouple
// type K.
const CodeTable OPERATION_MODES{
    {34, "PT100 2-wire"},
    {35, "PT100 3-wire"},
    {36, "PT100 4-wire"},
    {40, "PT100 Automatic"},
    {50, "PT1000 2-wire"},
    {51, "PT1000 3-wire"},
    {52, "PT1000 4-wire"},
    {56, "PT1000 Automatic"},
    {80, "Potentiometer % (relativ) 3-wire"},
    {96, "Potentiometer (absolut) 3-wire"},
    {114, "Resistance - logarithmic polynomial 2-wire"},
    {115, "Resistance - logarithmic polynomial 3-wire"},
    {116, "Resistance - logarithmic polynomial 4-wire"},
    {120, "Resistance - logarithmic polynomial Automatic"},
    {130, "Resistance 2-wire"},
    {131, "Resistance 3-wire"},
    {132, "Resistance 4-wire"},
    {136, "Resistance Automatic"},
    {162, "Resistance - support points 2-wire"},
    {163, "Resistance - support points 3-wire"},
    {164, "Resistance - support points 4-wire"},
    {168, "Resistance - support points Automatic"},
    {178, "Resistance - polynomial 2-wire"},
    {179, "Resistance - polynomial 3-wire"},
    {180, "Resistance - polynomial 4-wire"},
    {184, "Resistance - polynomial Automatic"},
    {192, "Thermocouple Type B"},
    {193, "Thermocouple Type C"},
    {194, "Thermocouple Type E"},
    {195, "Thermocouple Type J"},
    {196, "Thermocouple Type K"},
    {197, "Thermocouple Type N"},
    {198, "Thermocouple Type R"},
    {199, "Thermocouple Type S"},
    {200, "Thermocouple Type T"},
    {208, "Voltage - support points"},
    {224, "Voltage - polynomial"},
};

const Codes SUPPORT_POINT_VALUES{162, 163, 164, 168, 208};
// Covers the logarithmic polynomials as well as the plain ones; no code is also in
// SUPPORT_POINT_VALUES.
const Codes COEFFICIENT_VALUES{114, 115, 116, 120, 178, 179, 180, 184, 224};

// contains() is false for every code with this list.
const Codes NO_CODES{};

const CodeTable OUTPUT_MODES{
    {1, "0 to 20mA"}, {2, "4 to 20mA"}, {3, "user-defined (mA)"}, {4, "0 to 10V"},         {5, "-10 to 10V"},
    {6, "2 to 10V"},  {7, "0 to 5V"},   {8, "1 to 5V"},           {9, "user-defined (V)"},
};

// The copy is edited inside a lambda called on the spot, so the result can be const. It must stay
// below OUTPUT_MODES, because constants in one source file are initialised in order of definition.
// The remaining codes keep their numbers.
const CodeTable OUTPUT_MODES_WITHOUT_5 = [] {
  CodeTable table = OUTPUT_MODES;
  std::erase_if(table, [](const auto& entry) { return entry.first == 5; });
  return table;
}();

// The support-point variant of a mode is its code + 48: 16 becomes 64, 32 becomes 80, 48 becomes
// 96.
const CodeTable OPERATION_MODES_A{
    {16, "Current (mA)"},
    {32, "Current (A)"},
    {48, "Voltage (V)"},
    {64, "Current (mA) Support points"},
    {80, "Current (A) Support points"},
    {96, "Voltage (V) Support points"},
};
const Codes SUPPORT_POINT_VALUES_A{64, 80, 96};

// "Support Points" with a capital P, unlike table A.
const CodeTable OPERATION_MODES_B{
    {16, "Current (mA)"},
    {48, "Voltage (V)"},
    {64, "Current (mA) Support Points"},
    {96, "Voltage (V) Support Points"},
};
const Codes SUPPORT_POINT_VALUES_B{64, 96};

// The first code, 18, is the default mode.
const CodeTable OPERATION_MODES_C{
    {18, "Current DC (50mA)"},
    {19, "Current AC (50mA)"},
    {36, "Current DC (2A)"},
    {37, "Current AC (2A)"},
    {38, "Current DC (5A)"},
    {39, "Current AC (5A)"},
    {40, "Current DC (10A)"},
    {41, "Current AC (10A)"},
    {42, "Voltage DC (10V)"},
    {51, "Voltage AC (10V)"},
    {52, "Voltage DC (50V)"},
    {53, "Voltage AC (50V)"},
    {54, "Voltage DC (100V)"},
    {55, "Voltage AC (100V)"},
    {56, "Voltage DC (300V)"},
    {57, "Voltage AC (300V)"},
    {66, "Current DC (mA) Support points"},
    {67, "Current AC (mA) Support points"},
    {84, "Current DC (2A) Support points"},
    {85, "Current AC (2A) Support points"},
    {86, "Current DC (5A) Support points"},
    {87, "Current AC (5A) Support points"},
    {88, "Current DC (10A) Support points"},
    {89, "Current AC (10A) Support points"},
    {98, "Voltage DC (10V) Support points"},
    {99, "Voltage AC (10V) Support points"},
    {100, "Voltage DC (50V) Support points"},
    {101, "Voltage AC (50V) Support points"},
    {102, "Voltage DC (100V) Support points"},
    {103, "Voltage AC (100V) Support points"},
    {104, "Voltage DC (300V) Support points"},
    {105, "Voltage AC (300V) Support points"},
};
// A closed range from the first to the last support-point code of the table. It also contains
// numbers without a table entry, such as 68 to 83, so membership does not prove that a mode
// exists.
const Codes SUPPORT_POINT_VALUES_C = [] {
  Codes codes;
  for (std::int64_t code = 66; code <= 105; ++code) codes.push_back(code);
  return codes;
}();

const CodeTable UNIT_CODES_TLS{{32, "°C"}, {33, "F"}, {37, "Ohm"}, {57, "%"}};

// Code 39 serves both mA and A, so the unit alone does not tell them apart.
const CodeTable OUTPUT_RANGE_UNITS{{39, "mA/A"}, {58, "V"}};
// The codes are not booleans: "false" is 2, which would convert to true. The two status tables
// below follow the same pattern.
const CodeTable COLD_JUNCTION_COMPENSATION{{0, "nonexistent"}, {1, "true"}, {2, "false"}};
// The tendency codes have a gap: 50 has no entry.
const CodeTable SWITCHING_BEHAVIOURS{{0, "deactivated"},     {16, "limit"},           {32, "window"},
                                     {48, "tendency rising"}, {49, "tendency falling"}, {51, "tendency both"}};
const CodeTable STATUS_CODES{{0, "deactivated"}, {1, "yes"}, {2, "no"}};
const CodeTable RELAY_STATUS_CODES{{0, "deactivated"}, {1, "on"}, {2, "off"}};

// A linear search, so the lists need not be sorted.
bool contains(const Codes& codes, std::int64_t code) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

}  // namespace velmora::devices::sigo
