/*
 * Answers the lookups that begin a device request and builds the device object it works on. The
 * calls chain: get_device goes through find_device and that through tool, so a bad tool number is
 * reported before a bad device name, and both before a failed construction. The loaded tables are
 * only read here; the state that changes is the offset list of a GroupCounters object, which
 * belongs to one listing.
 */
#include "web/api/dictionaries.hpp"

#include <stdexcept>

#include "common/errors.hpp"
#include "devices/time_relay/time_relay.hpp"
#include "web/api/api_messages.hpp"
#include "web/velmora/http.hpp"

namespace velmora::web::api {

// With base 10, increment 5 and last 20 the draws are 10, 15, 20 and then 10 again. The wrap is a
// test for equality, so last must lie exactly on a step, which read_counters makes sure of.
std::int64_t GroupCounters::return_group_id(int counter) {
  const auto& c = classes_->at(static_cast<std::size_t>(counter));
  auto& offset = offsets_[static_cast<std::size_t>(counter)];
  std::int64_t result = c.base + offset;
  offset += c.increment;
  if (result == c.last) offset = 0;
  return result;
}

const TelegramDictionary& DictionarySet::dictionary(const std::string& telegram_class) const {
  if (auto* d = find(telegram_class)) return *d;
  throw std::runtime_error("No field dictionary for the telegram class " + telegram_class);
}

const GroupRanking& DictionarySet::group(std::int64_t group_id) const {
  auto it = group_rankings.find(group_id);
  if (it == group_rankings.end()) throw KeyError(std::to_string(group_id));
  return it->second;
}

// Callers must test for -1 before they store the result, because CountedNumber uses the same value
// to mark a plain number.
int DictionarySet::counter_index(std::string_view name) const {
  for (std::size_t i = 0; i < counters.size(); ++i)
    if (counters[i].name == name) return static_cast<int>(i);
  return -1;
}

const ToolEntry& ToolTable::tool(std::int64_t tool_number) const {
  if (tool_number == 0) throw KeyError(std::string(msg::kNoToolGiven));
  for (const auto& t : tools_)
    if (t.tool.id == tool_number) return t;
  throw KeyError(std::string(msg::kToolDoesNotExist));
}

// Names are compared exactly and the table holds them in lower case, so the caller has to pass a
// lower-case name.
const ToolDevice& ToolTable::find_device(std::string_view device_name, std::int64_t tool_number) const {
  const auto& table = get_tool_devices(tool_number);
  if (device_name.empty()) throw KeyError(std::string(msg::kNoDeviceGiven));
  for (const auto& d : table)
    if (d.name == device_name) return d;
  throw KeyError(std::string(msg::kDeviceDoesNotExist));
}

std::unique_ptr<devices::HartDevice> ToolTable::get_device(std::string_view device_name, std::int64_t tool_number,
                                                           const std::optional<std::string>& port,
                                                           const std::optional<std::filesystem::path>& conf_path) const {
  // This stays outside the try, so an unknown tool or device keeps its own KeyError instead of
  // becoming the serial-port failure.
  const ToolDevice* entry = &find_device(device_name, tool_number);
  // Whatever goes wrong while the model is set up (no such port, no answer, DIP switches
  // on, a model missing from this build) is answered the same way.
  try {
    if (!entry->device_class->create) throw NotImplementedError("model not available");
    return entry->device_class->create(port, conf_path);
  } catch (const std::exception&) {
    throw SerialPortError("The port is not connected to the specified device");
  }
}

std::shared_ptr<const FieldRules> DictionaryEntry::rules_for(std::string_view device_name) const {
  if (!rules) return nullptr;
  // A device for which no rule passed at start is not in the map, so it is filtered again below
  // and ends with nullptr.
  if (auto it = rules_by_device.find(device_name); it != rules_by_device.end()) return it->second;
  auto passed = filter_rules(*rules, device_name);
  return passed.empty() ? nullptr : std::make_shared<const FieldRules>(std::move(passed));
}

Json filter_rules(const Json& rules, std::string_view device_name) {
  Json out = Json::array();
  for (const auto& rule : rules) {
    auto condition = rule.find("condition");
    if (condition == rule.end()) {
      out.push_back(rule);
      continue;
    }
    const auto& prefix = condition->get_ref<const std::string&>();
    // With the prefix "ab" the name "abc" passes, while "a" does not: substr stops at the end of
    // the name and "a" differs from "ab". An empty prefix passes for every name.
    if (device_name.substr(0, prefix.size()) != prefix) continue;
    Json passed = rule;
    passed.erase("condition");
    out.push_back(std::move(passed));
  }
  return out;
}

std::vector<std::unique_ptr<devices::HartDevice>> layout_samples(const devices::DeviceClass& device_class) {
  std::vector<std::unique_ptr<devices::HartDevice>> out;
  if (!device_class.create) return out;
  out.push_back(device_class.create(std::nullopt, std::nullopt));
  // A connected relay with firmware 2.x or 3.x is held in the older parameter layout.
  if (device_class.identifier == devices::TimeRelay::INFO.identifier)
    out.push_back(std::make_unique<devices::TimeRelay>(std::nullopt, std::nullopt, 2.0));
  return out;
}

}  // namespace velmora::web::api
