// Helpers of the device API tests: the delivered dictionaries, and field lists by name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/util.hpp"
#include "web/api/dictionaries.hpp"
#include "web/api/field_input.hpp"
#include "web/api/listings.hpp"

namespace velmora::web::testing {

// The tool table as the source tree delivers it, loaded and checked once per test program.
inline const api::ToolTable& delivered_tools() {
  static auto table = api::ToolTable::load(velmora::root_directory() / "dictionaries");
  return *table;
}
inline const api::DictionarySet& tool100() { return delivered_tools().get_tool_dicts(100); }

// The records of one attribute name, in list order.
inline std::vector<const api::ParameterField*> named(const std::vector<api::ParameterField>& fields,
                                                     const std::string& name) {
  std::vector<const api::ParameterField*> out;
  for (const auto& f : fields)
    if (f.attribute_name == name) out.push_back(&f);
  return out;
}

// The one record of a name; a test failure when there is not exactly one.
inline const api::ParameterField& the(const std::vector<api::ParameterField>& fields, const std::string& name) {
  auto found = named(fields, name);
  EXPECT_EQ(found.size(), 1u) << name;
  static const api::ParameterField none;
  return found.empty() ? none : *found.front();
}

inline std::vector<std::string> attribute_names(const std::vector<api::ParameterField>& fields) {
  std::vector<std::string> out;
  out.reserve(fields.size());
  for (const auto& f : fields) out.push_back(f.attribute_name);
  return out;
}

// The field list as a client gets it and sends it back.
inline api::Json listed_json(devices::HartDevice& device) {
  return api::to_json(api::get_fields_of_device(device, tool100(), {}));
}

// Posts a field list into a device object; the per-field errors, or null on success.
inline api::Json post(devices::HartDevice& device, const api::Json& body) {
  auto identity = [](std::string_view id) { return std::string(id); };
  auto errors = api::post_fields_to_device(device, tool100(), body, identity);
  return errors ? *errors : api::Json();
}

// Sets the "value" of the first object of a field list whose attribute has this name.
inline void set_posted(api::Json& body, const std::string& name, const api::Json& value) {
  for (auto& object : body) {
    if (object["attribute_name"] == name) {
      object["value"] = value;
      return;
    }
  }
  ADD_FAILURE() << "no field " << name;
}

}  // namespace velmora::web::testing
