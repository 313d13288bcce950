/*
 * Pairs each telegram with its field dictionary, makes a ParameterField for the entries that
 * qualify and collects them in a FieldMap. The value calculator then reworks that map, and only
 * afterwards is it flattened into the returned list. Both listings begin a record with start_field
 * and end with write_out; between these they differ in which entries qualify and in what an entry
 * may override. One GroupCounters object lives for the whole call, so numbers drawn from it depend
 * on the order of the steps: group ids during the walk, rankings and field groups at the end.
 */
#include "web/api/listings.hpp"

#include "common/util.hpp"
#include "web/api/value_calculator.hpp"
#include "web/api/value_handlers.hpp"

namespace velmora::web::api {

namespace {

// The parts of a record both listings fill alike: names, group, ranking, unit, rules.
ParameterField start_field(const std::string& identifier, const hart::HartTelegram& telegram, const std::string& name,
                           const DictionaryEntry& entry, const DictionarySet& dictionaries, GroupCounters& counters,
                           const std::string& device_name) {
  ParameterField f;
  f.telegram_name = telegram.class_name();
  f.telegram_identifier = identifier;
  f.attribute_name = name;
  f.read_only = entry.read_only;
  // Settled during the walk, not in write_out, because the group lookup below needs the final
  // number.
  f.group_id = counters.number(entry.group_id);
  if (entry.subgroup_ranking.from_counter()) {
    // Only the counter is noted here; write_out draws the number once the calculator has finished
    // with the map.
    f.subgroup_ranking_counter = entry.subgroup_ranking.counter;
  } else {
    f.subgroup_ranking = entry.subgroup_ranking.number;
  }
  const auto& group = dictionaries.group(*f.group_id);
  f.group_ranking = group.group_ranking;
  f.group_parent = group.group_parent;
  f.rules = entry.rules_for(device_name);
  f.unit = entry.unit;
  return f;
}

// Counter-valued rankings and field groups are drawn record by record in list order,
// ranking before field group.
std::vector<ParameterField> write_out(FieldMap&& fields, GroupCounters& counters) {
  auto list = std::move(fields).flatten();
  for (auto& f : list) {
    // A negative counter means there is nothing to draw, so a fixed number set earlier stays as it
    // is.
    if (f.subgroup_ranking_counter >= 0) f.subgroup_ranking = counters.return_group_id(f.subgroup_ranking_counter);
    if (f.field_group_counter >= 0) f.field_group = counters.return_group_id(f.field_group_counter);
    f.subgroup_ranking_counter = f.field_group_counter = -1;
  }
  return list;
}

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of throwing. An empty prefix matches every text.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::vector<ParameterField> get_fields_of_device(devices::HartDevice& device, const DictionarySet& dictionaries,
                                                 const HelpTable& help) {
  FieldMap fields;
  GroupCounters counters(dictionaries.counters);
  // The name is compared exactly with hidden prefixes and group help keys, so the dictionaries
  // must spell device names in lower case.
  const auto device_name = to_lower(device.DEVICE_IDENTIFIER());
  for (const auto& [identifier, telegram] : device.telegram_dict) {
    for (const auto& [name, entry] : dictionaries.dictionary(telegram->class_name())) {
      const auto* attribute = telegram->find_field(name);
      // A calculated entry is listed even when the telegram lacks the attribute; any other entry
      // needs it.
      if (!entry.calculated() && !attribute) continue;
      auto f = start_field(identifier, *telegram, name, entry, dictionaries, counters, device_name);
      if (entry.hidden) {
        // The setting is either a plain flag or a device name prefix: "sigo" would hide the field
        // on a device named "sigo_aals" and show it on others.
        if (auto* flag = std::get_if<bool>(&*entry.hidden)) {
          f.hidden = *flag;
        } else {
          f.hidden = starts_with(device_name, std::get<std::string>(*entry.hidden));
        }
      }
      if (entry.calculated()) {
        // A placeholder that the value calculator replaces.
        f.value = Value(std::int64_t{-1});
        // A calculated entry must bring its own type, since there may be no attribute to take one
        // from.
        f.var_type = *entry.var_type;
        if (entry.choices) {
          f.choices.emplace();
          for (const auto& [number, label] : *entry.choices) f.choices->emplace_back(number);
        }
      } else {
        const auto& handler = handler_of(*attribute);
        f.var_type = handler.type_name;
        f.choices = handler.get_choices(*attribute);
        handler.get_field_with_range(f, *attribute);
      }
      // A calculated entry whose attribute does exist gets the real value instead of the
      // placeholder, but keeps the type and choices of the entry.
      if (attribute) f.value = handler_of(*attribute).get_value(*attribute);
      f.step = entry.step;
      if (entry.field_group) {
        if (entry.field_group->from_counter()) {
          f.field_group_counter = entry.field_group->counter;
        } else {
          f.field_group = entry.field_group->number;
        }
      }
      if (entry.group_help) {
        if (auto* text = std::get_if<std::string>(&*entry.group_help)) {
          f.group_help = *text;
        } else {
          // A device without a key of its own leaves group_help unset.
          const auto& by_device = std::get<1>(*entry.group_help);
          if (auto it = by_device.find(device_name); it != by_device.end()) f.group_help = it->second;
        }
      }
      // An entry's limits replace the data type's; a text field may carry only a length.
      if (entry.lower_bound && (entry.upper_bound || f.var_type == "string")) f.lower_bound = entry.lower_bound;
      // For other types one limit alone is ignored: an entry with only an upper bound of 100
      // changes nothing on a number, but is taken for a string.
      if (entry.upper_bound && (entry.lower_bound || f.var_type == "string")) f.upper_bound = entry.upper_bound;
      if (help.count(name)) f.help = true;
      fields.append(std::move(f));
    }
  }
  // Must come before write_out, so that counters are drawn for the list as the calculator leaves
  // it.
  ValueCalculator::calculate(fields, dictionaries, device);
  return write_out(std::move(fields), counters);
}

std::vector<ParameterField> get_measurements_of_device(const std::vector<std::shared_ptr<hart::HartTelegram>>& telegrams,
                                                       devices::HartDevice& device, const DictionarySet& dictionaries,
                                                       const HelpTable& help) {
  FieldMap fields;
  GroupCounters counters(dictionaries.counters);
  const auto device_name = to_lower(device.DEVICE_IDENTIFIER());
  for (const auto& telegram : telegrams) {
    for (const auto& [name, entry] : dictionaries.dictionary(telegram->class_name())) {
      const auto* attribute = telegram->find_field(name);
      // Unlike the device listing, calculated entries get no exception here: without an attribute
      // there is no record.
      if (!attribute) continue;
      // These telegrams come without a table key, so the class name serves as identifier too.
      auto f = start_field(telegram->class_name(), *telegram, name, entry, dictionaries, counters, device_name);
      const auto& handler = handler_of(*attribute);
      f.var_type = handler.type_name;
      f.choices = handler.get_choices(*attribute);
      handler.get_field_with_range(f, *attribute);
      f.value = handler.get_value(*attribute);
      // Both limits are needed here even for text; a single one leaves the range set by the
      // handler.
      if (entry.lower_bound && entry.upper_bound) {
        f.lower_bound = entry.lower_bound;
        f.upper_bound = entry.upper_bound;
      }
      f.reset = entry.reset;
      // Help under the attribute's name or the name a rule of its own shows it under.
      bool has_help = help.count(name) > 0;
      if (!has_help && f.rules) {
        for (const auto& rule : f.rules->json) {
          // Skips rules about other attributes and rules that do not rename the field.
          if (rule.value("attribute", "") != name || !rule.contains("name")) continue;
          has_help = rule["name"].is_string() && help.count(rule["name"].get<std::string>()) > 0;
          // The first renaming rule decides, even if its name has no help page; later ones are not
          // consulted.
          break;
        }
      }
      if (has_help) f.help = true;
      fields.append(std::move(f));
    }
  }
  ValueCalculator::calculate_measurements(fields, device);
  return write_out(std::move(fields), counters);
}

}  // namespace velmora::web::api
