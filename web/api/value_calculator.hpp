// The value calculator: converts between the form in which a device stores a value (times in
// milliseconds, current monitoring as one code byte, flags packed into signalling and mode,
// maintenance intervals in minutes, voltages in hundredths of a volt) and the form in which the
// browser form shows it. Every operation works in place on the field map of one request.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "devices/device.hpp"
#include "web/api/dictionaries.hpp"
#include "web/api/field_map.hpp"

namespace velmora::web::api {

class ValueCalculator {
 public:
  // Device form to display form, after the fields of a device were built.
  static void calculate(FieldMap& fields, const DictionarySet& dictionaries, devices::HartDevice& device);
  // Display form to device form, before posted values are set into the telegrams. A missing
  // field that the conversion needs is a lookup-key error carrying the message.
  static void calculate_reverse(FieldMap& fields, const DictionarySet& dictionaries, const devices::HartDevice& device);
  // Display form of measurement fields; the time relay is asked for its hardware variant.
  static void calculate_measurements(FieldMap& fields, devices::HartDevice& device);

  // Lower-case device name to the attributes that are not shown for it.
  static const std::map<std::string, std::vector<std::string>, std::less<>>& calculation_remove_device_fields_dict();
};

}  // namespace velmora::web::api
