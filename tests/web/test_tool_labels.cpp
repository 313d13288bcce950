// The "tool100" translation namespace: a label in German and English for every attribute,
// group and choice that the field and measurement listings of any device model can send.
// Choices are labelled per device, telegram class and attribute.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "api_test_support.hpp"
#include "common/errors.hpp"
#include "web/api/value_handlers.hpp"

using namespace velmora;
using namespace velmora::web::api;
using namespace velmora::web::testing;

namespace {

// A file that cannot be opened reads as empty input, on which parse throws, so a missing
// translation fails the test.
Json labels(const std::string& lang) {
  std::ifstream in(velmora::root_directory() / "translations" /
                   ("tool100_" + lang + ".json"));
  return Json::parse(in);
}

// What a listing can send, gathered over every device model and telegram layout.
struct Sent {
  // Sets, because models and layouts repeat many names and each needs checking only once.
  std::set<std::string> attributes;
  std::set<std::int64_t> groups;
  // device, telegram class, attribute, number: one code means different things in different
  // models (operation mode 36 is a PT100 input of SIGO_TA but a 2 A current of SIGO_ALS).
  std::set<std::tuple<std::string, std::string, std::string, std::string>> choices;

  // Rules can name attributes as well, and those names need labels too. A rule without a name adds
  // nothing.
  void rules(const Json& rules) {
    for (const auto& rule : rules)
      if (rule.contains("name")) attributes.insert(rule["name"].get<std::string>());
  }
  void choice_list(const std::string& device, const std::string& telegram, const std::string& attribute,
                   const std::vector<Value>& values) {
    // Stored as text because the labels file uses the choices as object keys, and JSON keys are
    // strings.
    for (const auto& c : values) choices.insert({device, telegram, attribute, to_text(c)});
  }
};

// Walks each device model in each of its sample layouts, first through the field listing and then
// through the measurement telegrams.
Sent sent_by_all_models() {
  Sent sent;
  const auto& dicts = tool100();
  for (const auto& d : delivered_tools().tool(100).devices) {
    for (const auto& device : layout_samples(*d.device_class)) {
      for (const auto& f : get_fields_of_device(*device, dicts, {})) {
        sent.attributes.insert(f.attribute_name);
        sent.groups.insert(*f.group_id);
        if (f.choices) sent.choice_list(d.name, f.telegram_name, f.attribute_name, *f.choices);
        if (f.rules) sent.rules(f.rules->json);
      }
      std::vector<std::shared_ptr<hart::HartTelegram>> measured;
      // A model without measurements throws NotImplementedError; the list then stays empty and the
      // loop below does nothing for it.
      try {
        measured = device->get_measured_data(true).telegrams;
      } catch (const NotImplementedError&) {
      }
      for (const auto& telegram : measured) {
        // Goes through the dictionary, not the telegram, so an entry that this telegram has no
        // field for is skipped.
        for (const auto& [name, entry] : dicts.dictionary(telegram->class_name())) {
          const auto* attribute = telegram->find_field(name);
          if (!attribute) continue;
          sent.attributes.insert(name);
          // A group id taken from a counter has no fixed number to look up here.
          if (!entry.group_id.from_counter()) sent.groups.insert(entry.group_id.number);
          if (auto c = handler_of(*attribute).get_choices(*attribute))
            sent.choice_list(d.name, telegram->class_name(), name, *c);
          if (entry.rules) sent.rules(filter_rules(*entry.rules, d.name));
        }
      }
    }
  }
  // Adds the ranked groups as well, even those that no listed field belongs to.
  for (const auto& [id, ranking] : dicts.group_rankings) sent.groups.insert(id);
  return sent;
}

}  // namespace

TEST(Tool100Labels, EveryListedAttributeGroupAndChoiceHasALabelInBothLanguages) {
  auto sent = sent_by_all_models();
  // With nothing gathered, the loops below would find nothing missing and the test would pass
  // without checking anything.
  ASSERT_FALSE(sent.attributes.empty());
  for (const char* lang : {"en", "de"}) {
    auto doc = labels(lang);
    std::vector<std::string> missing;
    for (const auto& a : sent.attributes)
      if (!doc["attributes"].contains(a)) missing.push_back("attribute " + a);
    for (auto g : sent.groups)
      if (!doc["groups"].contains(std::to_string(g))) missing.push_back("group " + std::to_string(g));
    for (const auto& [device, telegram, attribute, number] : sent.choices) {
      // Each slash starts a new level, so none of the four parts may contain a slash or a tilde
      // unescaped. If a level is missing, contains returns false and does not throw.
      auto path = Json::json_pointer(fmt::format("/choices/{}/{}/{}/{}", device, telegram, attribute, number));
      if (!doc.contains(path)) missing.push_back(fmt::format("choice {} {}.{} {}", device, telegram, attribute, number));
    }
    // The gaps are collected first and reported together, so one run shows all that a language
    // lacks. The text is built only on failure.
    EXPECT_TRUE(missing.empty()) << lang << " lacks labels:\n" << [&] {
      std::string out;
      for (const auto& m : missing) out += "  " + m + "\n";
      return out;
    }();
  }
}

TEST(Tool100Labels, BothLanguagesLabelTheSameThings) {
  auto en = labels("en"), de = labels("de");
  // The key lists are compared in the order in which items() gives them, so a different order
  // fails like a missing key.
  for (const char* part : {"groups", "attributes"}) {
    std::vector<std::string> en_keys, de_keys;
    for (const auto& [k, v] : en[part].items()) en_keys.push_back(k);
    for (const auto& [k, v] : de[part].items()) de_keys.push_back(k);
    EXPECT_EQ(en_keys, de_keys) << part;
  }
  // Looks up each English choice in the German file. Indexing a missing level creates a null
  // there, for which contains is false, so a gap is reported as a failure.
  for (const auto& [device, telegrams] : en["choices"].items())
    for (const auto& [telegram, attributes] : telegrams.items())
      for (const auto& [attribute, numbers] : attributes.items())
        for (const auto& [number, label] : numbers.items())
          EXPECT_TRUE(de["choices"][device][telegram][attribute].contains(number))
              << device << " " << telegram << "." << attribute << " " << number;
}
