// A configuration's fields and an event's changes as JSON, as the engines store them: compact
// arrays, not named keys (a configuration's fields take about half the room).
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

}  // namespace velmora::web::history
