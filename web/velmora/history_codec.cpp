#include "web/velmora/history_codec.hpp"

#include <chrono>

namespace velmora::web::history {

using Json = nlohmann::json;

Json fields_to_json(const std::vector<ConfigField>& fields) {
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

Json event_to_json(const Event& e) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.time.time_since_epoch()).count();
  Json out{{"event_id", e.event_id},
           {"time_ms", ms},
           {"device", e.device.text()},
           {"model", e.model},
           {"account", e.account},
           {"station", e.station},
           {"port", e.port},
           {"action", std::string(action_text(e.action))},
           {"configuration_hash", e.configuration_hash},
           {"tag", e.tag},
           {"changes", changes_to_json(e.changes)},
           {"written", e.written},
           {"not_written", e.not_written}};
  out["config_change_counter"] = e.config_change_counter ? Json(*e.config_change_counter) : Json(nullptr);
  return out;
}

Event event_from_json(const Json& json) {
  try {
    Event e;
    e.event_id = json.at("event_id").get<std::string>();
    e.time = std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::milliseconds{json.at("time_ms").get<std::int64_t>()})};
    const auto device = UniqueId::parse(json.at("device").get<std::string>());
    const auto action = action_from_text(json.at("action").get<std::string>());
    if (!device || !action) throw HistoryError("an event with an unreadable unique ID or action");
    e.device = *device;
    e.action = *action;
    e.model = json.at("model").get<std::string>();
    e.account = json.at("account").get<std::string>();
    e.station = json.at("station").get<std::string>();
    e.port = json.at("port").get<std::string>();
    if (const auto& counter = json.at("config_change_counter"); !counter.is_null()) {
      e.config_change_counter = counter.get<int>();
    }
    e.configuration_hash = json.at("configuration_hash").get<std::string>();
    e.tag = json.at("tag").get<std::string>();
    e.changes = changes_from_json(json.at("changes"));
    e.written = json.at("written").get<std::vector<std::string>>();
    e.not_written = json.at("not_written").get<std::vector<std::string>>();
    return e;
  } catch (const Json::exception& error) {
    throw HistoryError(std::string("an unreadable event: ") + error.what());
  }
}

Json configuration_to_json(const Configuration& c) {
  return Json{{"hash", c.hash}, {"model", c.model}, {"tag", c.tag}, {"xml", c.xml}, {"fields", fields_to_json(c.fields)}};
}

Configuration configuration_from_json(const Json& json) {
  try {
    return Configuration{json.at("hash").get<std::string>(), json.at("model").get<std::string>(),
                         json.at("tag").get<std::string>(), json.at("xml").get<std::string>(),
                         fields_from_json(json.at("fields"))};
  } catch (const Json::exception& error) {
    throw HistoryError(std::string("an unreadable configuration: ") + error.what());
  }
}

}  // namespace velmora::web::history
