// Events and configurations as JSON, for engines that store them as text and for the outbox
// that carries them to the plant database. Compact arrays, not named keys: a configuration's
// fields take about half the room.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "web/velmora/history_store.hpp"

namespace velmora::web::history {

nlohmann::json fields_to_json(const std::vector<ConfigField>& fields);
std::vector<ConfigField> fields_from_json(const nlohmann::json& json);
nlohmann::json changes_to_json(const std::vector<FieldChange>& changes);
std::vector<FieldChange> changes_from_json(const nlohmann::json& json);

// The whole event and the whole configuration; *_from_json throw HistoryError on a bad shape.
nlohmann::json event_to_json(const Event& event);
Event event_from_json(const nlohmann::json& json);
nlohmann::json configuration_to_json(const Configuration& configuration);
Configuration configuration_from_json(const nlohmann::json& json);

}  // namespace velmora::web::history
