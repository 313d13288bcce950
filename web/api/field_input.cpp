#include "web/api/field_input.hpp"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "common/errors.hpp"
#include "web/api/api_messages.hpp"
#include "web/api/field_map.hpp"
#include "web/api/value_calculator.hpp"
#include "web/api/value_handlers.hpp"
#include "web/velmora/http.hpp"

namespace velmora::web::api {

namespace {

const char* json_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "number";
    default: return "null";
  }
}

// An absent key yields a shared static null, so callers can test the type without a separate
// lookup. Otherwise the reference points into `object` and must not outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json null;
  auto it = object.find(key);
  return it == object.end() ? null : *it;
}

// The value's text, converted by the handler that "var_type" names.
Value converted_value(const Json& object) {
  const auto& value = member(object, "value");
  // An absent or null value returns before var_type is looked at, so a wrong type name is then
  // left for field_fault to report.
  if (value.is_null()) return Value();
  const auto& type = member(object, "var_type");
  // A var_type that is not a string is looked up by its JSON text; a missing one is thus looked up
  // as "null".
  const auto& handler = datatype_handler(type.is_string() ? type.get<std::string>() : type.dump());
  return handler.convert(Value(json_value_text(value)));
}

bool is_nan(const Value& value) {
  const auto* d = std::get_if<double>(&value);
  return d && std::isnan(*d);
}

// Choices 0 and 1 labelled off and on give {0: 'off', 1: 'on'}; an empty table gives {}.
std::string choices_text(const CodeTable& choices) {
  std::string out = "{";
  for (std::size_t i = 0; i < choices.size(); ++i)
    out += fmt::format("{}{}: '{}'", i ? ", " : "", choices[i].first, choices[i].second);
  return out + "}";
}

// The message id of a failed field, or nothing for a good one.
std::optional<std::string_view> field_fault(const Json& object, const Value& value, const DictionarySet& dictionaries,
                                            const devices::HartDevice& device) {
  const auto& telegram_name = member(object, "telegram_name");
  const TelegramDictionary* dictionary =
      telegram_name.is_string() ? dictionaries.find(telegram_name.get<std::string>()) : nullptr;
  // Thrown, not returned as a message id, so an unknown telegram class ends the request even if
  // earlier fields only collected messages.
  if (!dictionary) throw std::runtime_error("No field dictionary for the telegram class " + json_value_text(telegram_name));
  const auto& attribute = member(object, "attribute_name");
  const auto& var_type = member(object, "var_type");
  if (!attribute.is_string()) return msg::kCorruptedData;
  const auto& name = attribute.get<std::string>();
  const std::string type = var_type.is_string() ? var_type.get<std::string>() : std::string();

  // Calculated attributes are settled by the dictionary alone and return before the device lookup,
  // because they need not exist as a field of the telegram.
  if (const auto* entry = dictionary->find(name); entry && entry->calculated()) {
    if (!var_type.is_string() || type != *entry->var_type) return msg::kDatatypeDoesNotMatch;
    if (entry->choices) {
      bool allowed = false;
      for (const auto& [number, label] : *entry->choices) allowed = allowed || values_equal(value, Value(number));
      if (!allowed)
        throw ValueError(fmt::format("Value \"{}\" not in dict of allowed values: {}. Check if value is correct. ,{}",
                                     to_text(value), choices_text(*entry->choices), name));
    }
    return std::nullopt;
  }
  const auto& identifier = member(object, "telegram_identifier");
  const auto* telegram = identifier.is_string() ? device.telegram_dict.find(identifier.get<std::string>()) : nullptr;
  const auto* field = telegram ? (*telegram)->find_field(name) : nullptr;
  // Each lookup gives null when the one before it did, so an unknown identifier, an attribute the
  // telegram lacks and a field type without a handler all end in the same message below.
  const auto* handler = field ? find_handler(field->type_name()) : nullptr;
  if (!handler) return msg::kCorruptedData;
  if (!var_type.is_string() || type != handler->type_name) return msg::kDatatypeDoesNotMatch;
  // The cast gives null for variables that are not Float32, so NaN is refused only where a Float32
  // disallows it.
  if (const auto* number = dynamic_cast<const hart::Float32*>(&field->variable());
      number && !number->nan_allowed() && is_nan(value))
    return msg::kNotANumber;
  return std::nullopt;
}

// Equal values; texts also when they differ only in trailing blanks (the listing trims the
// padding of device texts).
bool same_value(const Value& held, const Value& value) {
  const auto* a = std::get_if<std::string>(&held);
  const auto* b = std::get_if<std::string>(&value);
  if (a && b) {
    auto trimmed = [](std::string_view text) {
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      return text;
    };
    return trimmed(*a) == trimmed(*b);
  }
  return !a && !b && values_equal(held, value);
}

}  // namespace

CheckedFields check_field_list(const Json& body, const DictionarySet& dictionaries, const devices::HartDevice& device,
                               const Translate& tr) {
  if (!body.is_array()) throw ApiError(400, msg::kExpectedList, {{"input_type", json_type_name(body)}});
  CheckedFields out;
  // Values wait at the same index as their object, because records are built only once the full
  // list has passed.
  std::vector<Value> values;
  for (const auto& object : body) {
    if (!object.is_object()) throw ApiError(400, msg::kExpectedObject, {{"input_type", json_type_name(object)}});
    auto value = converted_value(object);
    if (auto fault = field_fault(object, value, dictionaries, device)) {
      const auto& attribute = member(object, "attribute_name");
      out.errors.push_back(Json{{json_value_text(attribute), Json::array({tr(*fault)})}});
      out.valid = false;
    } else {
      out.errors.push_back(Json::object());
    }
    values.push_back(std::move(value));
  }
  if (out.valid)
    for (std::size_t i = 0; i < body.size(); ++i) out.records.push_back(field_from_json(body[i], std::move(values[i])));
  return out;
}

void apply_fields(devices::HartDevice& device, const DictionarySet& dictionaries, std::vector<ParameterField> records,
                  const std::function<bool(const ParameterField&)>& posted) {
  FieldMap fields;
  for (auto& record : records) fields.append(std::move(record));
  try {
    ValueCalculator::calculate_reverse(fields, dictionaries, device);
  } catch (const KeyError& e) {
    // Fields missing from what was posted are a fault of the request, not a lookup.
    throw std::runtime_error(e.what());
  }
  for (auto& [name, list] : fields.lists()) {
    for (const auto& record : list) {
      const auto* telegram = device.telegram_dict.find(record.telegram_identifier);
      if (!telegram) throw KeyError(record.telegram_identifier);
      // Calculated values that are no attribute of the telegram are not written.
      const auto* attribute = (*telegram)->find_field(record.attribute_name);
      if (!attribute) continue;
      if (!posted || posted(record)) {
        handler_of(*attribute).set_value(*attribute, record.value);
        continue;
      }
      if (same_value(attribute->get(), record.value)) continue;
      try {
        handler_of(*attribute).set_value(*attribute, record.value);
      } catch (const ValueError&) {
      } catch (const TypeError&) {
      }
    }
  }
}

std::optional<Json> post_fields_to_device(devices::HartDevice& device, const DictionarySet& dictionaries,
                                          const Json& body, const Translate& tr) {
  auto checked = check_field_list(body, dictionaries, device, tr);
  if (!checked.valid) return std::move(checked.errors);
  apply_fields(device, dictionaries, std::move(checked.records));
  return std::nullopt;
}

}  // namespace velmora::web::api
