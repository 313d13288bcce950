// The field listing and the measurement listing: a device object's telegrams, walked through
// the field dictionaries, become the flat list of field records the browser form lays out.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/device.hpp"
#include "web/api/dictionaries.hpp"
#include "web/api/field_map.hpp"

namespace velmora::web::api {

// Help identifier to help page of one tool and device; a field whose name is in it has help.
using HelpTable = std::map<std::string, std::string, std::less<>>;

// Every shown attribute of the device's telegram table, in dictionary order per telegram,
// after the value calculator, grouped attribute by attribute.
std::vector<ParameterField> get_fields_of_device(devices::HartDevice& device, const DictionarySet& dictionaries,
                                                 const HelpTable& help);

// The same for the telegrams a measurement read returned, in their order.
std::vector<ParameterField> get_measurements_of_device(const std::vector<std::shared_ptr<hart::HartTelegram>>& telegrams,
                                                       devices::HartDevice& device, const DictionarySet& dictionaries,
                                                       const HelpTable& help);

}  // namespace velmora::web::api
