// Field dictionaries: which telegram attributes become fields, in which display group and
// position, with which unit, limits, help and display rules. They are data (JSON files below
// web/api/dictionaries), loaded and checked once at start; this header holds their form in
// memory, the tool table, the group-id counters and the lookups every device request starts
// with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/ordered_map.hpp"
#include "common/util.hpp"
#include "devices/class_dict.hpp"
#include "web/api/records.hpp"

namespace velmora::web::api {

// A number of a dictionary entry, or the counter that hands it out.
struct CountedNumber {
  std::int64_t number = 0;
  int counter = -1;  // index into the dictionary set's counters; -1: the number applies
  bool from_counter() const { return counter >= 0; }
};

struct DictionaryEntry {
  CountedNumber group_id;
  CountedNumber subgroup_ranking;
  bool read_only = false;
  // true/false directly, or a device-name prefix: hidden for devices whose name begins with it.
  std::optional<std::variant<bool, std::string>> hidden;
  std::optional<Json> rules;  // as written, conditions included
  // The rules as each device of the tool gets them, filtered once at start; a device for which
  // no rule passes has none.
  std::map<std::string, std::shared_ptr<const FieldRules>, std::less<>> rules_by_device;
  // Present (possibly empty) for a calculated field: the attribute it is worked out from.
  std::optional<std::string> calculate_from;
  std::optional<std::string> var_type;  // value type of a calculated field
  std::optional<CodeTable> choices;     // choices of a calculated enumeration with their labels
  std::optional<std::string> unit;
  std::optional<std::int64_t> step;
  std::optional<CountedNumber> field_group;
  // A help identifier, or one per lower-case device name.
  std::optional<std::variant<std::string, std::map<std::string, std::string, std::less<>>>> group_help;
  std::optional<double> lower_bound;
  std::optional<double> upper_bound;
  std::optional<std::string> reset;  // reset telegram that resets this value
  // A table read only by the value calculator (channel bases of the current monitoring).
  std::optional<std::map<std::int64_t, std::int64_t>> calculate;

  bool calculated() const { return calculate_from.has_value(); }
  // The rules for a device (from the start-up filtering when it knows the device), or none.
  std::shared_ptr<const FieldRules> rules_for(std::string_view device_name) const;
};

// Attribute name to entry; the order is the listing order.
using TelegramDictionary = OrderedMap<DictionaryEntry>;

struct GroupRanking {
  std::int64_t group_ranking = 0;
  std::int64_t group_parent = -1;  // -1: top level
};

// A counter class: hands out base, base + increment, ... up to last, then starts again.
struct CounterClass {
  std::string name;
  std::int64_t base = 0;
  std::int64_t increment = 1;
  std::int64_t last = 0;
};

// The counters of one listing: every listing draws from a set of its own, so two listings,
// also at the same time, give the same numbers.
class GroupCounters {
 public:
  explicit GroupCounters(const std::vector<CounterClass>& classes) : classes_(&classes), offsets_(classes.size(), 0) {}
  // Draws the next number of a counter.
  std::int64_t return_group_id(int counter);
  void reset_group_id(int counter) { offsets_.at(static_cast<std::size_t>(counter)) = 0; }
  // The entry's number, or the next one of its counter.
  std::int64_t number(const CountedNumber& n) { return n.from_counter() ? return_group_id(n.counter) : n.number; }

 private:
  const std::vector<CounterClass>* classes_;
  std::vector<std::int64_t> offsets_;
};

// The dictionary set of a tool.
class DictionarySet {
 public:
  // Dictionaries in the order the data defines them, named like the telegram classes.
  OrderedMap<TelegramDictionary> dictionaries;
  // Where each dictionary was defined, for messages.
  std::map<std::string, std::string, std::less<>> source_file;
  std::map<std::int64_t, GroupRanking> group_rankings;
  std::vector<CounterClass> counters;

  const TelegramDictionary* find(const std::string& telegram_class) const { return dictionaries.find(telegram_class); }
  // The dictionary of a telegram class; none is a failure of the request (400).
  const TelegramDictionary& dictionary(const std::string& telegram_class) const;
  // The ranking and parent of a group id; an unknown id is a lookup-key error carrying it.
  const GroupRanking& group(std::int64_t group_id) const;
  int counter_index(std::string_view name) const;
};

// A device of a tool's device table: the lower-case name used in paths and its class.
struct ToolDevice {
  std::string name;
  const devices::DeviceClass* device_class = nullptr;
};

struct ToolEntry {
  Tool tool;
  std::vector<ToolDevice> devices;
  DictionarySet dictionaries;
  // What the start-up checks went through: device objects in each telegram layout a model can
  // hold, and their telegrams (measurement telegrams included).
  std::size_t checked_layouts = 0;
  std::size_t checked_telegrams = 0;
};

class ToolTable {
 public:
  // Reads tools.json and the dictionary files it names from the dictionaries folder, and runs
  // the start-up checks against every device model of each tool. Any data error is a
  // StartupError whose message names the file, the entry and the fault.
  static std::shared_ptr<const ToolTable> load(const std::filesystem::path& dictionaries_dir);

  const std::vector<ToolEntry>& tools() const { return tools_; }
  // One line of what the start-up checks covered, for the service's start:
  // "INFO: Field dictionaries of tool 100 checked against 15 device layouts (208 telegrams)".
  std::string start_check_summary() const;
  // Lookup-key errors "No tool given" for 0 and "This tool does not exist" for other numbers.
  const ToolEntry& tool(std::int64_t tool_number) const;
  const DictionarySet& get_tool_dicts(std::int64_t tool_number) const { return tool(tool_number).dictionaries; }
  const std::vector<ToolDevice>& get_tool_devices(std::int64_t tool_number) const { return tool(tool_number).devices; }

  // The device table entry of a device name: lookup-key errors for the tool, "No device
  // given" and "This device does not exist".
  const ToolDevice& find_device(std::string_view device_name, std::int64_t tool_number) const;
  // The device object of one request, with a link on `port` when one is given. Lookup-key
  // errors for the tool, "No device given" and "This device does not exist"; any failure
  // while the device class is constructed becomes the serial-port failure "The port is not
  // connected to the specified device".
  std::unique_ptr<devices::HartDevice> get_device(std::string_view device_name, std::int64_t tool_number,
                                                  const std::optional<std::string>& port = std::nullopt,
                                                  const std::optional<std::filesystem::path>& conf_path = std::nullopt) const;

  std::vector<ToolEntry> tools_;
};

// The rules for one device, in their order: a rule with "condition" passes only when the
// device name begins with it, and goes on without that key; nested rules are not filtered.
Json filter_rules(const Json& rules, std::string_view device_name);

// Device objects without a link in every telegram layout a model can hold, for the start-up
// checks: each model as constructed, and the time relay also in its firmware-2 layout.
std::vector<std::unique_ptr<devices::HartDevice>> layout_samples(const devices::DeviceClass& device_class);

}  // namespace velmora::web::api
