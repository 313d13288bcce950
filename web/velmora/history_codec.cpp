/*
 * Turns fields and changes into JSON arrays and back by position alone, so the order of the
 * elements is the stored format: writer and reader must change together, and rows already stored
 * keep the old order. A row that is too short, or has a number where a text belongs, makes the
 * readers throw a nlohmann::json exception instead of returning part of the list.
 */
#include "web/velmora/history_codec.hpp"

namespace velmora::web::history {

using Json = nlohmann::json;

Json fields_to_json(const std::vector<ConfigField>& fields) {
  // Made an array at once, so that an empty list gives [] and not null.
  Json out = Json::array();
  for (const auto& f : fields) {
    out.push_back(Json::array({f.telegram_identifier, f.attribute_name, f.value, f.unit, f.group_id,
                               f.group_ranking, f.group_parent, f.subgroup_ranking}));
  }
  return out;
}

std::vector<ConfigField> fields_from_json(const Json& json) {
  std::vector<ConfigField> fields;
  fields.reserve(json.size());
  for (const auto& f : json) {
    fields.push_back({f.at(0).get<std::string>(), f.at(1).get<std::string>(), f.at(2).get<std::string>(),
                      f.at(3).get<std::string>(), f.at(4).get<int>(), f.at(5).get<int>(), f.at(6).get<int>(),
                      f.at(7).get<int>()});
  }
  return fields;
}

Json changes_to_json(const std::vector<FieldChange>& changes) {
  Json out = Json::array();
  for (const auto& c : changes) out.push_back(Json::array({c.telegram_identifier, c.attribute_name, c.before, c.after}));
  return out;
}

std::vector<FieldChange> changes_from_json(const Json& json) {
  std::vector<FieldChange> changes;
  for (const auto& c : json) {
    changes.push_back({c.at(0).get<std::string>(), c.at(1).get<std::string>(), c.at(2).get<std::string>(),
                       c.at(3).get<std::string>()});
  }
  return changes;
}

}  // namespace velmora::web::history
