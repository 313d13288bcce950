// A submitted field list: its conversion, its check against the dictionaries and the device
// object of the request, and its application to that object's telegrams.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "devices/device.hpp"
#include "web/api/dictionaries.hpp"
#include "web/api/records.hpp"

namespace velmora::web::api {

struct CheckedFields {
  // One record per submitted object, in body order, values converted by their handlers.
  std::vector<ParameterField> records;
  // One entry per submitted object: {} for a good field, {attribute: [message]} for a failed one.
  Json errors = Json::array();
  bool valid = true;
};

// Converts and checks a field list. A body that is not a list, a value type that names no
// handler (lookup-key error), a value that cannot be converted, a choice outside its
// dictionary and a telegram name without a dictionary stop the request at once; failed
// dictionary or device checks are collected per field, with translated messages.
CheckedFields check_field_list(const Json& body, const DictionarySet& dictionaries, const devices::HartDevice& device,
                               const Translate& tr);

// Turns the displayed values of a checked list back into device values and sets them into the
// device object's telegrams. A variable refusing a value stops with its own failure; values set
// before it stay set on the object.
//
// With `posted`, records for which it is false are values the device was read to hold, merged
// in for the calculator: such a record is set only where its device value differs from what the
// attribute holds, and one the variable refuses leaves the attribute as it is (a device value
// outside its range stays readable and unwritten).
void apply_fields(devices::HartDevice& device, const DictionarySet& dictionaries, std::vector<ParameterField> records,
                  const std::function<bool(const ParameterField&)>& posted = {});

// Checks the list, turns displayed values back into device values and sets them into the
// device object's telegrams. Returns the per-field error list when the check failed; then
// nothing is applied. A variable refusing a value stops with its own failure; values set
// before it stay set on the object.
std::optional<Json> post_fields_to_device(devices::HartDevice& device, const DictionarySet& dictionaries,
                                          const Json& body, const Translate& tr);

}  // namespace velmora::web::api
