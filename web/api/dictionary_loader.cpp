// Loading the tool table and its field dictionaries from their JSON files, with the start-up
// checks. A data error stops the start with a message naming the file, the entry and the fault.
#include <fmt/format.h>

#include <fstream>
#include <set>
#include <sstream>

#include "common/errors.hpp"
#include "web/api/dictionaries.hpp"
#include "web/api/value_handlers.hpp"
#include "web/velmora/settings.hpp"

namespace velmora::web::api {

namespace fs = std::filesystem;

namespace {

// The data files are a few hundred kilobytes; anything far larger is not a dictionary.
constexpr std::uintmax_t kMaxDataFileBytes = std::uintmax_t{8} * 1024 * 1024;

// The only keys an entry may carry. entry() refuses a key outside this set, so a misspelt optional
// key such as "uper_bound" stops the start instead of leaving the bound silently unset. A new key
// has to be listed here and read in entry().
const std::set<std::string, std::less<>> kEntryKeys{
    "group_id", "subgroup_ranking", "read_only",  "hidden",      "rules",       "calculate_from", "var_type", "choices",
    "unit",     "step",             "field_group", "group_help", "lower_bound", "upper_bound",    "reset",    "calculate"};

// Collects the place of a fault ("file: where") and raises it.
class DataErrors {
 public:
  explicit DataErrors(std::string file) : file_(std::move(file)) {}
  // Throws and never returns. Callers rely on this: read_json has no return after its catch, and
  // the readers use a value right after the check that would have refused it.
  [[noreturn]] void fail(const std::string& where, const std::string& fault) const {
    throw StartupError(fmt::format("{}: {}: {}", file_, where, fault));
  }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// A name of a file in the dictionaries folder: a plain name, never a path.
bool plain_file_name(const std::string& name) {
  // A name without separators keeps dir / folder / name inside the dictionaries folder, since an
  // absolute right-hand path would replace what stands left of it. JSON text can hold a NUL
  // character, at which the operating system would cut the path, so that is refused as well.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Turns each failure on the way from file to document into a StartupError naming the file. The
// size is checked before anything is read, so an oversized file is never loaded into memory.
Json read_json(const fs::path& file) {
  DataErrors errors(file.string());
  std::error_code ec;
  // The overload with an error code does not throw for a missing file; the fault is reported
  // through fail() like the others.
  auto size = fs::file_size(file, ec);
  if (ec) errors.fail("file", "cannot be read: " + ec.message());
  if (size > kMaxDataFileBytes) errors.fail("file", "is larger than " + std::to_string(kMaxDataFileBytes) + " bytes");
  std::ifstream in(file, std::ios::binary);
  if (!in) errors.fail("file", "cannot be opened");
  std::stringstream text;
  text << in.rdbuf();
  try {
    return Json::parse(text.str());
  } catch (const Json::parse_error& e) {
    errors.fail("file", std::string("is not valid JSON: ") + e.what());
  }
}

// JSON object keys are texts, so numeric keys are parsed here. The whole key has to be consumed:
// "12a" stops after 2 of 3 characters and is refused. An empty key or one out of range makes stoll
// throw, which leaves used at 0.
std::int64_t parse_key_number(const DataErrors& errors, const std::string& where, const std::string& key) {
  std::size_t used = 0;
  std::int64_t n = 0;
  try {
    n = std::stoll(key, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The test for 0 is needed beside the length test: for an empty key used and key.size() are both
  // 0 and would count as equal.
  if (used == 0 || used != key.size()) errors.fail(where, "the key \"" + key + "\" is not a whole number");
  return n;
}

// Accepts only numbers written as integers: 5 passes, while 5.0 is a floating-point number to the
// parser and is refused, as is the text "5".
std::int64_t whole(const DataErrors& errors, const std::string& where, const Json& v, const char* what) {
  if (!v.is_number_integer()) errors.fail(where, fmt::format("\"{}\" must be a whole number", what));
  return v.get<std::int64_t>();
}

// Reads one dictionary file into the set. It keeps references to the set and to the error
// reporter, so both must outlive it. The group rankings and counters must already be in the set,
// because entries are checked against them while they are read.
class DictionaryReader {
 public:
  DictionaryReader(DictionarySet& set, const DataErrors& errors) : set_(set), errors_(errors) {}

  // A plain 7 becomes {7, -1}; {"counter": name} becomes {0, index}, where the index is the
  // counter's position in set_.counters. Counters must therefore not be reordered or removed once
  // entries have been read.
  CountedNumber counted(const std::string& where, const Json& v, const char* key) {
    if (v.is_object()) {
      auto it = v.find("counter");
      if (v.size() != 1 || it == v.end() || !it->is_string())
        errors_.fail(where, fmt::format(R"("{}" must be a whole number or {{"counter": name}})", key));
      int index = set_.counter_index(it->get<std::string>());
      if (index < 0) errors_.fail(where, fmt::format("the counter {} does not exist", it->get<std::string>()));
      return {0, index};
    }
    return {whole(errors_, where, v, key), -1};
  }

  // Checks each id the entry could ever be given, not just the first. A counter with base 10,
  // increment 5 and last 20 needs 10, 15 and 20 in the group table. The loop ends because
  // read_counters has refused increments below 1.
  void check_group(const std::string& where, const CountedNumber& group) {
    std::vector<std::int64_t> ids;
    if (!group.from_counter()) {
      ids.push_back(group.number);
    } else {
      const auto& c = set_.counters[static_cast<std::size_t>(group.counter)];
      for (auto id = c.base; id <= c.last; id += c.increment) ids.push_back(id);
    }
    for (auto id : ids)
      if (!set_.group_rankings.count(id)) errors_.fail(where, fmt::format("the group id {} is not in the group table", id));
  }

  // Walks the rules and, through "dependent", the rules nested in them at any depth. A "condition"
  // is refused once nested is true, since filter_rules looks at outer rules only and a nested
  // condition would have no effect.
  void check_rules(const std::string& where, const Json& rules, bool nested) {
    if (!rules.is_array()) errors_.fail(where, "\"rules\" must be a list of rules");
    for (const auto& rule : rules) {
      if (!rule.is_object()) errors_.fail(where, "every rule must be an object");
      auto attribute = rule.find("attribute");
      if (attribute == rule.end() || !attribute->is_string())
        errors_.fail(where, "every rule needs a text \"attribute\": " + rule.dump());
      if (auto c = rule.find("condition"); c != rule.end() && (nested || !c->is_string()))
        errors_.fail(where, "\"condition\" must be a text of an outer rule: " + rule.dump());
      if (auto d = rule.find("dependent"); d != rule.end()) check_rules(where, *d, true);
    }
  }

  // Builds one entry from its JSON object, with where ("dictionary.attribute") naming it in
  // messages. Optional keys that are absent leave their fields empty, which later code tells apart
  // from a value given.
  DictionaryEntry entry(const std::string& where, const Json& v) {
    if (!v.is_object()) errors_.fail(where, "an entry must be an object");
    for (const auto& [key, value] : v.items())
      if (!kEntryKeys.count(key)) errors_.fail(where, "unknown key \"" + key + "\"");
    DictionaryEntry e;
    // This has to come before the v["..."] lookups below: on a const JSON object, operator[] with
    // a missing key is undefined behaviour.
    if (!v.contains("group_id") || !v.contains("subgroup_ranking"))
      errors_.fail(where, R"("group_id" and "subgroup_ranking" are required)");
    e.group_id = counted(where, v["group_id"], "group_id");
    check_group(where, e.group_id);
    e.subgroup_ranking = counted(where, v["subgroup_ranking"], "subgroup_ranking");
    if (auto it = v.find("read_only"); it != v.end()) {
      if (!it->is_boolean()) errors_.fail(where, "\"read_only\" must be true or false");
      e.read_only = it->get<bool>();
    }
    if (auto it = v.find("hidden"); it != v.end()) {
      if (it->is_boolean()) {
        e.hidden = it->get<bool>();
      } else if (it->is_string()) {
        e.hidden = it->get<std::string>();
      } else {
        errors_.fail(where, "\"hidden\" must be true, false or a device-name prefix");
      }
    }
    if (auto it = v.find("rules"); it != v.end()) {
      check_rules(where, *it, false);
      e.rules = *it;
    }
    if (auto it = v.find("calculate_from"); it != v.end()) e.calculate_from = text(where, *it, "calculate_from");
    if (auto it = v.find("var_type"); it != v.end()) {
      e.var_type = text(where, *it, "var_type");
      if (!find_handler(*e.var_type)) errors_.fail(where, "the value type \"" + *e.var_type + "\" has no handler");
    }
    // Needs both keys read first. A calculated entry may name an attribute its telegram class
    // lacks, so there may be no field to take a value type from.
    if (e.calculated() && !e.var_type) errors_.fail(where, "a calculated entry needs \"var_type\"");
    if (auto it = v.find("choices"); it != v.end()) {
      if (!it->is_object()) errors_.fail(where, "\"choices\" must map numbers to labels");
      // Created before the loop, so that an empty object gives a table that is present but has no
      // choices, not an absent one. "calculate" below is handled the same way.
      e.choices.emplace();
      for (const auto& [key, label] : it->items()) {
        if (!label.is_string()) errors_.fail(where, "the label of choice " + key + " must be a text");
        e.choices->emplace_back(parse_key_number(errors_, where, key), label.get<std::string>());
      }
    }
    if (auto it = v.find("unit"); it != v.end()) e.unit = text(where, *it, "unit");
    if (auto it = v.find("step"); it != v.end()) e.step = whole(errors_, where, *it, "step");
    if (auto it = v.find("field_group"); it != v.end()) e.field_group = counted(where, *it, "field_group");
    if (auto it = v.find("group_help"); it != v.end()) {
      if (it->is_string()) {
        e.group_help = it->get<std::string>();
      } else if (it->is_object()) {
        std::map<std::string, std::string, std::less<>> by_device;
        for (const auto& [device, help] : it->items()) by_device[device] = text(where, help, "group_help");
        e.group_help = std::move(by_device);
      } else {
        errors_.fail(where, "\"group_help\" must be a text or map device names to texts");
      }
    }
    // Both bounds are stored as double, so a whole number is accepted too: 5 is held as 5.0.
    for (const char* key : {"lower_bound", "upper_bound"}) {
      auto it = v.find(key);
      if (it == v.end()) continue;
      if (!it->is_number()) errors_.fail(where, fmt::format("\"{}\" must be a number", key));
      (std::string_view(key) == "lower_bound" ? e.lower_bound : e.upper_bound) = it->get<double>();
    }
    if (auto it = v.find("reset"); it != v.end()) e.reset = text(where, *it, "reset");
    if (auto it = v.find("calculate"); it != v.end()) {
      if (!it->is_object()) errors_.fail(where, "\"calculate\" must map numbers to numbers");
      e.calculate.emplace();
      for (const auto& [key, number] : it->items())
        (*e.calculate)[parse_key_number(errors_, where, key)] = whole(errors_, where, number, "calculate");
    }
    return e;
  }

  // One file of dictionaries: name to entries, or to the list of dictionaries it unites.
  void read_file(const Json& doc) {
    // Adds the file's dictionaries to those of the files read before. Names must be unique across
    // all files of the tool, and a union may draw on earlier files, so the order of the file list
    // in tools.json matters.
    if (!doc.is_object()) errors_.fail("file", "must be an object of dictionaries");
    for (const auto& [name, body] : doc.items()) {
      if (set_.dictionaries.contains(name))
        errors_.fail(name, "is defined again (first in " + set_.source_file.at(name) + ")");
      TelegramDictionary dictionary;
      if (body.is_array()) {
        // A union: the entries of the named dictionaries, one after the other.
        for (const auto& part : body) {
          // A dictionary enters the set only once its body has been read, so a union that names
          // itself is refused here too.
          if (!part.is_string() || !set_.dictionaries.contains(part.get<std::string>()))
            errors_.fail(name, "unites " + part.dump() + ", which is not a dictionary defined before it");
          for (const auto& [attribute, e] : set_.dictionaries.at(part.get<std::string>())) dictionary.insert(attribute, e);
        }
      } else if (body.is_object()) {
        for (const auto& [attribute, e] : body.items())
          dictionary.insert(attribute, entry(fmt::format("{}.{}", name, attribute), e));
      } else {
        errors_.fail(name, "must be an object of entries or a list of dictionaries");
      }
      // The name goes into both maps together: the message for a repeated name and
      // check_against_devices look it up in source_file with at(), which throws for a missing
      // name.
      set_.dictionaries.insert(name, std::move(dictionary));
      set_.source_file[name] = errors_.file();
    }
  }

 private:
  std::string text(const std::string& where, const Json& v, const char* key) {
    if (!v.is_string()) errors_.fail(where, fmt::format("\"{}\" must be a text", key));
    return v.get<std::string>();
  }

  DictionarySet& set_;
  const DataErrors& errors_;
};

void read_group_rankings(DictionarySet& set, const fs::path& file) {
  DataErrors errors(file.string());
  auto doc = read_json(file);
  if (!doc.is_object()) errors.fail("file", "must map group ids to rankings");
  for (const auto& [key, value] : doc.items()) {
    auto id = parse_key_number(errors, "group " + key, key);
    // Exactly two members with both names present rules out unknown keys without a loop over them.
    if (!value.is_object() || value.size() != 2 || !value.contains("group_ranking") || !value.contains("group_parent"))
      errors.fail("group " + key, R"(must be {"group_ranking": n, "group_parent": n})");
    set.group_rankings[id] = {whole(errors, "group " + key, value["group_ranking"], "group_ranking"),
                              whole(errors, "group " + key, value["group_parent"], "group_parent")};
  }
  // The parents are checked in a second pass, when all ids are known, because a child may be
  // listed before its parent. A parent of -1 marks the top level and needs no group.
  for (const auto& [id, ranking] : set.group_rankings)
    if (ranking.group_parent != -1 && !set.group_rankings.count(ranking.group_parent))
      errors.fail(fmt::format("group {}", id), fmt::format("the parent group {} does not exist", ranking.group_parent));
}

void read_counters(DictionarySet& set, const fs::path& file) {
  DataErrors errors(file.string());
  auto doc = read_json(file);
  if (!doc.is_object()) errors.fail("file", "must map counter names to counters");
  for (const auto& [name, value] : doc.items()) {
    if (!value.is_object()) errors.fail(name, R"(must be {"base": n, "increment": n, "last": n})");
    for (const auto& [key, v] : value.items())
      if (key != "base" && key != "increment" && key != "last") errors.fail(name, "unknown key \"" + key + "\"");
    if (!value.contains("base") || !value.contains("last")) errors.fail(name, R"("base" and "last" are required)");
    // The increment defaults to 1. With base 100 and increment 10, last 130 passes (30 % 10 is 0)
    // and 135 is refused (35 % 10 is 5). The increment is tested for 0 or less first, so the
    // remainder never divides by zero.
    CounterClass c{name, whole(errors, name, value["base"], "base"),
                   value.contains("increment") ? whole(errors, name, value["increment"], "increment") : 1,
                   whole(errors, name, value["last"], "last")};
    // A counter whose last number is never drawn would count on for ever.
    if (c.increment <= 0 || c.last < c.base || (c.last - c.base) % c.increment != 0)
      errors.fail(name, R"("last" must be reached from "base" in steps of "increment")");
    if (set.counter_index(name) >= 0) errors.fail(name, "is defined twice");
    // The position taken here is the index that counted() stores in entries.
    set.counters.push_back(std::move(c));
  }
}

// Every telegram class a model can hold or return as a measurement has a dictionary, every
// entry that is not calculated names a field of its class, and every such field has a value
// handler.
void check_against_devices(ToolEntry& tool, const std::string& tools_file) {
  const auto& set = tool.dictionaries;
  // Checks one telegram against the dictionary of its class. A missing dictionary is reported
  // against tools.json, a faulty entry against the file that defined its dictionary. The count is
  // of checks, so a class met on several devices counts each time.
  auto check_telegram = [&](const std::string& device, const std::string& key, const hart::HartTelegram& telegram) {
    ++tool.checked_telegrams;
    const auto* dictionary = set.find(telegram.class_name());
    if (!dictionary)
      throw StartupError(fmt::format("{}: tool {}, device {}: no dictionary for the telegram class {} (telegram {})",
                                     tools_file, tool.tool.id, device, telegram.class_name(), key));
    DataErrors errors(set.source_file.at(telegram.class_name()));
    for (const auto& [attribute, entry] : *dictionary) {
      auto where = telegram.class_name() + "." + attribute;
      const auto* field = telegram.find_field(attribute);
      if (!field) {
        if (!entry.calculated()) errors.fail(where, "the telegram class has no field " + attribute);
        // A calculated entry without a field of its own has nothing more to check; its value type
        // was checked when it was read. One that does name a field is checked like any other.
        continue;
      }
      if (!find_handler(field->type_name()))
        errors.fail(where, "the data type " + field->type_name() + " has no value handler");
    }
  };
  for (const auto& d : tool.devices) {
    for (const auto& device : layout_samples(*d.device_class)) {
      ++tool.checked_layouts;
      for (const auto& [key, telegram] : device->telegram_dict) check_telegram(d.name, key, *telegram);
      // Only NotImplementedError is caught, so faults of other types found in the measurement
      // telegrams still end the start.
      try {
        for (const auto& telegram : device->get_measured_data(true).telegrams)
          check_telegram(d.name, telegram->class_name(), *telegram);
      } catch (const NotImplementedError&) {
        // A model without measurements.
      }
    }
  }
}

// Every device of the tool gets its rules filtered once, so that a listing only shares them.
void filter_rules_for_devices(ToolEntry& tool) {
  // Runs after all files are read and the devices are listed, so entries copied into unions are
  // filtered as well. A condition "ab" passes for a device "ab12" but not for "xab". A device left
  // with no rules gets no map entry.
  for (auto& [name, dictionary] : tool.dictionaries.dictionaries) {
    for (auto& [attribute, entry] : dictionary) {
      if (!entry.rules) continue;
      for (const auto& device : tool.devices) {
        auto passed = filter_rules(*entry.rules, device.name);
        if (!passed.empty()) entry.rules_by_device[device.name] = std::make_shared<const FieldRules>(std::move(passed));
      }
    }
  }
}

}  // namespace

std::string ToolTable::start_check_summary() const {
  std::string line = "INFO: Field dictionaries";
  // The first tool continues the sentence with " of tool "; each further one is joined with "; of
  // tool ".
  const char* separator = " of tool ";
  for (const auto& t : tools_) {
    line += fmt::format("{}{} checked against {} device layouts ({} telegrams)", separator, t.tool.id, t.checked_layouts,
                        t.checked_telegrams);
    separator = "; of tool ";
  }
  return line;
}

// Works tool by tool: group rankings, counters, dictionary files, device list, rule filtering,
// device checks. Each step uses what the earlier ones stored. The first fault throws, and the
// partly built table is dropped with it.
std::shared_ptr<const ToolTable> ToolTable::load(const fs::path& dir) {
  auto table = std::make_shared<ToolTable>();
  auto tools_file = dir / "tools.json";
  DataErrors errors(tools_file.string());
  auto doc = read_json(tools_file);
  if (!doc.is_object()) errors.fail("file", "must map tool numbers to tools");
  for (const auto& item : doc.items()) {
    const auto& key = item.key();
    const auto& value = item.value();
    auto where = "tool " + key;
    ToolEntry entry;
    entry.tool.id = parse_key_number(errors, where, key);
    if (!value.is_object()) errors.fail(where, "must be an object");
    auto text = [&](const char* name) {
      auto it = value.find(name);
      if (it == value.end() || !it->is_string()) errors.fail(where, fmt::format("needs the text \"{}\"", name));
      return it->get<std::string>();
    };
    entry.tool.name = text("name");
    entry.tool.img_src = text("img_src");
    auto folder = text("folder");
    auto data_file = [&](const std::string& name) {
      if (!plain_file_name(name)) errors.fail(where, "\"" + name + "\" is not a plain file name");
      return dir / folder / name;
    };
    // Must stay ahead of the first data_file call: that lambda checks only the file name and uses
    // the folder as it is.
    if (!plain_file_name(folder)) errors.fail(where, "\"" + folder + "\" is not a plain folder name");
    read_group_rankings(entry.dictionaries, data_file(text("group_rankings")));
    read_counters(entry.dictionaries, data_file(text("counters")));
    auto files = value.find("dictionaries");
    if (files == value.end() || !files->is_array()) errors.fail(where, "needs the list \"dictionaries\"");
    for (const auto& f : *files) {
      if (!f.is_string()) errors.fail(where, "\"dictionaries\" must list file names");
      auto path = data_file(f.get<std::string>());
      // A reporter for this file, so that faults in its entries name it and not tools.json. The
      // reader refers to it and lasts only for the next statement.
      DataErrors file_errors(path.string());
      DictionaryReader(entry.dictionaries, file_errors).read_file(read_json(path));
    }
    // Every tool offers the whole device table, with the identifiers in lower case.
    for (const auto& c : devices::CLASS_DICT()) entry.devices.push_back({to_lower(c.identifier), &c});
    // Needs the device names just added, as the filtered rules are stored under them. The entries
    // keep pointers to the device classes, which must outlive the table.
    filter_rules_for_devices(entry);
    check_against_devices(entry, tools_file.string());
    table->tools_.push_back(std::move(entry));
  }
  return table;
}

}  // namespace velmora::web::api
