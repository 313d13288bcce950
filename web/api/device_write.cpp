#include "web/api/device_write.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <utility>

#include "common/errors.hpp"
#include "hart/variables.hpp"
#include "web/api/api_messages.hpp"
#include "web/api/field_input.hpp"

namespace velmora::web::api {

namespace {

using FieldKey = std::pair<std::string, std::string>;  // telegram_identifier, attribute_name

const Json& member(const Json& object, const char* key) {
  static const Json null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

FieldKey key_of(const Json& object) {
  const auto& identifier = member(object, "telegram_identifier");
  const auto& attribute = member(object, "attribute_name");
  return {identifier.is_string() ? identifier.get<std::string>() : identifier.dump(),
          attribute.is_string() ? attribute.get<std::string>() : attribute.dump()};
}

// Two values of the field list's display form: numbers by their value (1 and 1.0 are one
// value), anything else by its text form ("5" and 5, "true" and true).
bool same_display_value(const Json& a, const Json& b) {
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return json_value_text(a) == json_value_text(b);
}

std::string replaced(std::string text, std::string_view name, const std::string& value) {
  std::string placeholder = "{" + std::string(name) + "}";
  if (auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), value);
  return text;
}

// Why the value a variable holds cannot be written back as it is, or nothing when it can.
std::optional<std::string> unwritable_value(const hart::HartVariable& variable, const Translate& tr) {
  // A bit set holds its flags, each of them writable.
  if (dynamic_cast<const hart::BitSet8*>(&variable)) return std::nullopt;
  try {
    variable.check(variable.get());
    return std::nullopt;
  } catch (const ValueError& e) {
    std::string held = to_text(variable.get());
    if (const auto* number = dynamic_cast<const hart::Uint*>(&variable)) {
      auto lower = number->lower_bound().value_or(number->range_low());
      auto upper = number->upper_bound().value_or(number->range_high() - 1);
      auto text = replaced(tr(msg::kDeviceValueOutOfRange), "value", held);
      text = replaced(text, "lower", std::to_string(lower));
      return replaced(text, "upper", std::to_string(upper));
    }
    return replaced(replaced(tr(msg::kDeviceValueRefused), "value", held), "reason", e.what());
  } catch (const TypeError& e) {
    return replaced(replaced(tr(msg::kDeviceValueRefused), "value", to_text(variable.get())), "reason", e.what());
  }
}

}  // namespace

Json stale_edits(const Json& body, const std::vector<ParameterField>& held) {
  Json conflicts = Json::array();
  if (!body.is_array()) return conflicts;
  std::map<FieldKey, Json> shown;
  for (const auto& field : held) {
    Json object = to_json(field);
    shown.emplace(FieldKey{field.telegram_identifier, field.attribute_name}, member(object, "value"));
  }
  for (const auto& object : body) {
    if (!object.is_object() || !object.contains("expected_value")) continue;
    auto key = key_of(object);
    auto it = shown.find(key);
    const Json device_value = it == shown.end() ? Json() : it->second;
    const auto& expected = object.at("expected_value");
    if (same_display_value(expected, device_value)) continue;
    conflicts.push_back(Json{{"telegram_identifier", key.first},
                             {"attribute_name", key.second},
                             {"expected_value", expected},
                             {"device_value", device_value}});
  }
  return conflicts;
}

WriteOutcome write_field_list(devices::HartDevice& device, const DictionarySet& dictionaries, const HelpTable& help,
                              const Json& body, const Translate& tr, const AsFound& as_found,
                              const std::function<void()>& writing, Progress* progress) {
  WriteOutcome outcome;
  auto checked = check_field_list(body, dictionaries, device, tr);
  if (!checked.valid) {
    outcome.refusal_status = 400;
    outcome.refusal = std::move(checked.errors);
    return outcome;
  }

  // What the device holds, as it is: a value outside its variable's range is read too, so that
  // a write can repair it.
  if (progress) {
    std::size_t reads = 0;
    for (const auto& [key, telegram] : device.telegram_dict)
      if (telegram->COMMAND_CODE_READ) ++reads;
    progress->total = progress->done + reads;
    progress->stage = ProgressStage::Reading;
  }
  {
    hart::DecodeAsFound as_found;
    device.download();
  }
  outcome.before = get_fields_of_device(device, dictionaries, help);
  if (as_found) as_found(device, outcome.before);

  if (auto conflicts = stale_edits(body, outcome.before); !conflicts.empty()) {
    outcome.refusal_status = 409;
    outcome.refusal = Json::object();
    outcome.refusal["status_code"] = 409;
    outcome.refusal["message"] = tr(msg::kDeviceChanged);
    outcome.refusal["conflicts"] = std::move(conflicts);
    return outcome;
  }
  auto held = device.write_data();

  // The list is merged into what was read: every field it leaves out comes from the device, so
  // that calculated values (the time relay's current monitoring, signalling and mode) have all
  // their parts, and the model's check sees the whole configuration.
  std::set<FieldKey> posted;
  for (const auto& record : checked.records) posted.emplace(record.telegram_identifier, record.attribute_name);
  std::vector<ParameterField> records = std::move(checked.records);
  for (const auto& field : outcome.before) {
    if (posted.contains({field.telegram_identifier, field.attribute_name})) continue;
    try {
      auto from_device = check_field_list(Json::array({to_json(field)}), dictionaries, device, tr);
      if (from_device.valid) records.push_back(std::move(from_device.records.front()));
    } catch (const std::exception&) {
      // A value read that the list could not carry either: the telegram keeps it.
    }
  }
  apply_fields(device, dictionaries, std::move(records), [&posted](const ParameterField& record) {
    return posted.contains({record.telegram_identifier, record.attribute_name});
  });

  // A value the device holds outside what may be written, and that the list does not replace,
  // would be written back as it is: refused at that field, naming it and the allowed range.
  Json errors = std::move(checked.errors);
  bool unwritable = false;
  for (const auto& [key, telegram] : device.telegram_dict) {
    if (!telegram->COMMAND_CODE_WRITE) continue;
    for (const auto& field : telegram->fields()) {
      if (field.is_bit() || (field.lists() != hart::In::Write && field.lists() != hart::In::Both)) continue;
      if (posted.contains({key, field.name()})) continue;
      if (auto why = unwritable_value(field.variable(), tr)) {
        errors.push_back(Json{{field.name(), Json::array({*why})}});
        unwritable = true;
      }
    }
  }
  if (unwritable) {
    outcome.refusal_status = 400;
    outcome.refusal = std::move(errors);
    return outcome;
  }

  if (progress) {
    // The writes, their read-back and command 0 for the change counter.
    std::size_t steps = 0;
    for (const auto& key : device.changed_telegrams(held)) {
      steps += 1;
      if ((*device.telegram_dict.find(key))->COMMAND_CODE_READ) steps += 1;
    }
    progress->total = progress->done + steps + (steps > 0 ? 1 : 0);
    progress->stage = ProgressStage::Writing;
  }
  if (writing) writing();
  try {
    device.upload_changed(held);
  } catch (...) {
    outcome.failure = std::current_exception();
    return outcome;
  }
  if (progress) progress->stage = ProgressStage::ReadingBack;
  device.download_written();
  outcome.after = get_fields_of_device(device, dictionaries, help);
  return outcome;
}

}  // namespace velmora::web::api
