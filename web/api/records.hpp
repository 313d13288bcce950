// The records of the device API and their JSON form: a configuration field of a device
// (ParameterField), a tool, a device name and a serial port. Records live for one request only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/value.hpp"

namespace velmora::web::api {

using Json = nlohmann::ordered_json;

// The display rules of a field as one device gets them, with their JSON text written once.
struct FieldRules {
  explicit FieldRules(Json rules);
  Json json;
  std::string text;
};

// One configurable or readable value of one telegram of one device, as the browser form shows
// it. Members in their declaration order; an empty optional is null and left out of the JSON.
struct ParameterField {
  std::string telegram_name;        // class name of the telegram, also the name of its dictionary
  std::string telegram_identifier;  // key of the telegram in the device's telegram table
  std::string attribute_name;       // the value within the telegram, or a calculated value
  std::optional<std::int64_t> group_id;
  std::optional<std::int64_t> group_ranking;
  std::optional<std::int64_t> group_parent;  // -1 for a top-level group
  std::optional<std::int64_t> subgroup_ranking;
  // Text as the value handlers give it, an enumeration's number, or (on the way in and inside
  // the value calculator) the typed value; none is null.
  Value value;
  std::optional<std::string> unit;
  std::string var_type;  // "string", "integer", "timevalue", "float", "boolean", "hartdate", "enum"
  std::optional<std::vector<Value>> choices;
  std::optional<double> lower_bound;  // for text a length
  std::optional<double> upper_bound;
  std::optional<bool> read_only;
  std::optional<bool> hidden;
  std::shared_ptr<const FieldRules> rules;  // none: null
  std::optional<std::int64_t> step;
  std::optional<std::int64_t> field_group;
  std::optional<std::string> reset;
  std::optional<bool> help;
  std::optional<std::string> group_help;

  // Subgroup rankings and field groups that come from a counter are drawn when the list is
  // written out; until then the counter (its index in the dictionary set) stands here.
  int subgroup_ranking_counter = -1;
  int field_group_counter = -1;

  // Limits from a half-open data-type range [low, high): the given lower value or low, the
  // given upper value or high - 1.
  void set_range(std::pair<double, double> range, std::optional<double> upper, std::optional<double> lower);

  bool is_hidden() const { return hidden.value_or(false); }
};

struct Tool {
  std::int64_t id = 0;
  std::string name;
  std::string img_src;  // meant as a link to a picture
};

// The device-name record of the API: the name used in paths ("sigo_ta").
struct Device {
  std::string name;
};

struct Port {
  std::string name;
  std::string description;
};

// ---- Serializers: keys in their fixed order, nulls left out --------------------------------

// The 21 keys of a field; "value" typed by the value handler that "var_type" names.
Json to_json(const ParameterField& field);
Json to_json(const Tool& tool);
Json to_json(const Device& device);
Json to_json(const Port& port);

// The JSON text of a field list, the same as dumping to_json of it, written directly.
std::string to_json_text(const std::vector<ParameterField>& fields);

template <typename Record>
Json to_json(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const auto& r : records) list.push_back(to_json(r));
  return list;
}

// The record of a submitted field object that passed its checks, with its value converted by
// its value handler. Missing keys count as null; keys outside the record are ignored.
ParameterField field_from_json(const Json& object, Value converted_value);

// The text form of a submitted JSON value: numbers in decimal, true/false, strings unchanged.
std::string json_value_text(const Json& value);

// Translates a message id into the request's language.
using Translate = std::function<std::string(std::string_view message_id)>;

// An uploaded file of a multipart form, as the form check sees it.
struct UploadedFile {
  std::string filename;
  std::uintmax_t size = 0;
};
// Failing form fields with their messages (message ids), in the form's field order.
using FormErrors = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The check of the upload form: its one field "file" is required, must name a file and must
// not be empty. The files are those sent under "file".
FormErrors check_file_upload_form(const std::vector<UploadedFile>& files);
// One part per failing field: "file: message, message"; the parts joined by "; ".
std::string form_errors_text(const FormErrors& errors, const Translate& tr);

}  // namespace velmora::web::api
