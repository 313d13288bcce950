/*
 * Converts tools, devices, ports and parameter fields to JSON, reads fields back from JSON, and
 * checks upload forms. Parameter fields have two writers: to_json() builds a JSON object, while
 * to_json_text() appends a whole list straight to one string. Both turn the stored value into text
 * and let the handler named by var_type give it its JSON type. They write the same keys in the
 * same order and leave out the same absent members, so a change to one has to be made in the
 * other.
 */
#include "web/api/records.hpp"

#include <charconv>

#include "common/util.hpp"
#include "web/api/api_messages.hpp"
#include "web/api/value_handlers.hpp"

namespace velmora::web::api {

namespace {

// The visitor needs an overload for each type a Value can hold, or std::visit does not compile. A
// date goes out in its text form, and an empty value as null.
Json value_json(const Value& value) {
  struct Visitor {
    Json operator()(std::monostate) const { return nullptr; }
    Json operator()(bool b) const { return b; }
    Json operator()(std::int64_t i) const { return i; }
    Json operator()(double d) const { return d; }
    Json operator()(const std::string& s) const { return s; }
    Json operator()(const Date& d) const { return to_text(Value(d)); }
    Json operator()(const std::vector<bool>& flags) const {
      Json list = Json::array();
      for (bool f : flags) list.push_back(f);
      return list;
    }
  };
  return std::visit(Visitor{}, value);
}

// The value as the client sees it: its text form, typed by the handler that var_type names.
Json typed_value(const ParameterField& field) {
  // Whatever type is stored, the handler starts from text, so the JSON type depends on var_type
  // and not on how the value was stored.
  std::string text = is_text(field.value) ? std::get<std::string>(field.value) : to_text(field.value);
  const ValueHandler* handler = field.var_type.empty() ? nullptr : find_handler(field.var_type);
  // Without a var_type, or without a handler for it, the client gets the text as a JSON string.
  if (!handler) return text;
  return value_json(handler->convert(Value(std::move(text))));
}

// An absent value leaves the key out altogether; it is not written as null.
template <typename T>
void put(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

Value value_from_json(const Json& v) {
  if (v.is_boolean()) return Value(v.get<bool>());
  // Integers are tested first because is_number() is true for them as well: 5 becomes an integer,
  // 5.0 a double. Null, arrays and objects give a default Value.
  if (v.is_number_integer()) return Value(v.get<std::int64_t>());
  if (v.is_number()) return Value(v.get<double>());
  if (v.is_string()) return Value(v.get<std::string>());
  return Value();
}

// A missing key and a value that is not a string both give an empty text, so the caller cannot
// tell them from a real empty string.
std::string text_at(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A value of the wrong type counts as absent and does not throw. A double accepts any number, so 5
// reads as 5.0, but an integer member does not accept 5.0.
template <typename T>
std::optional<T> optional_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) return it->get<std::string>();
  } else if constexpr (std::is_same_v<T, double>) {
    if (it->is_number()) return it->get<double>();
  } else {
    if (it->is_number_integer()) return it->get<T>();
  }
  return std::nullopt;
}

}  // namespace

// `text` is made from the member `json`, so `json` must be declared first in the class.
// Serialising once here lets append_field() copy the rules as they are. The replace handler
// substitutes invalid UTF-8, where the default would throw.
FieldRules::FieldRules(Json rules) : json(std::move(rules)), text(json.dump(-1, ' ', false, Json::error_handler_t::replace)) {}

// The end of `range` is exclusive: {0, 256} gives bounds 0 and 255. An explicit bound replaces its
// side unchanged, so with `upper` 100 the bounds are 0 and 100.
void ParameterField::set_range(std::pair<double, double> range, std::optional<double> upper,
                               std::optional<double> lower) {
  lower_bound = lower ? *lower : range.first;
  upper_bound = upper ? *upper : range.second - 1;
}

Json to_json(const ParameterField& f) {
  Json out = Json::object();
  out["telegram_identifier"] = f.telegram_identifier;
  out["telegram_name"] = f.telegram_name;
  out["attribute_name"] = f.attribute_name;
  // A field without a value has no "value" key, whereas empty names and an empty var_type are
  // still written.
  if (!is_none(f.value)) out["value"] = typed_value(f);
  put(out, "unit", f.unit);
  out["var_type"] = f.var_type;
  put(out, "lower_bound", f.lower_bound);
  put(out, "upper_bound", f.upper_bound);
  // An empty list of choices is written as []; only an absent one leaves out the key.
  if (f.choices) {
    Json list = Json::array();
    for (const auto& c : *f.choices) list.push_back(value_json(c));
    out["choices"] = std::move(list);
  }
  put(out, "read_only", f.read_only);
  put(out, "hidden", f.hidden);
  put(out, "group_id", f.group_id);
  put(out, "group_ranking", f.group_ranking);
  put(out, "group_parent", f.group_parent);
  put(out, "subgroup_ranking", f.subgroup_ranking);
  if (f.rules) out["rules"] = f.rules->json;
  put(out, "step", f.step);
  put(out, "field_group", f.field_group);
  put(out, "reset", f.reset);
  put(out, "help", f.help);
  put(out, "group_help", f.group_help);
  return out;
}

Json to_json(const Tool& tool) { return Json{{"id", tool.id}, {"name", tool.name}, {"img_src", tool.img_src}}; }

Json to_json(const Device& device) { return Json{{"name", device.name}}; }

Json to_json(const Port& port) { return Json{{"name", port.name}, {"description", port.description}}; }

std::string json_value_text(const Json& value) {
  // Strings are returned without JSON quotes. Integers are handled before other numbers so that 5
  // does not go through format_float(). Null becomes "null", and lists and objects become compact
  // JSON.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer()) return value.dump();
  if (value.is_number()) return format_float(value.get<double>());
  return value.dump();
}

// The value comes converted from the caller; the object's own "value" is not looked at. Nor are
// "rules", "field_group", "reset", "help" and "group_help", which keep their defaults.
ParameterField field_from_json(const Json& object, Value converted_value) {
  ParameterField f;
  f.telegram_identifier = text_at(object, "telegram_identifier");
  f.telegram_name = text_at(object, "telegram_name");
  f.attribute_name = text_at(object, "attribute_name");
  f.value = std::move(converted_value);
  f.unit = optional_at<std::string>(object, "unit");
  f.var_type = text_at(object, "var_type");
  f.lower_bound = optional_at<double>(object, "lower_bound");
  f.upper_bound = optional_at<double>(object, "upper_bound");
  if (auto it = object.find("choices"); it != object.end() && it->is_array()) {
    // Made before the loop, so an empty array gives an empty list and not an absent one.
    f.choices.emplace();
    for (const auto& c : *it) f.choices->push_back(value_from_json(c));
  }
  f.read_only = optional_at<bool>(object, "read_only");
  f.hidden = optional_at<bool>(object, "hidden");
  f.group_id = optional_at<std::int64_t>(object, "group_id");
  f.group_ranking = optional_at<std::int64_t>(object, "group_ranking");
  f.group_parent = optional_at<std::int64_t>(object, "group_parent");
  f.subgroup_ranking = optional_at<std::int64_t>(object, "subgroup_ranking");
  f.step = optional_at<std::int64_t>(object, "step");
  return f;
}

// Only the first file is examined, and at most one error is reported. The name is tested before
// the size because a browser form sent with no file chosen carries an empty name and no bytes,
// which would otherwise be reported as an empty file.
FormErrors check_file_upload_form(const std::vector<UploadedFile>& files) {
  FormErrors errors;
  if (files.empty()) {
    errors.push_back({"file", {std::string(msg::kFieldRequired)}});
  } else if (files.front().filename.empty()) {
    errors.push_back({"file", {std::string(msg::kNoFileSubmitted)}});
  } else if (files.front().size == 0) {
    errors.push_back({"file", {std::string(msg::kFileEmpty)}});
  }
  return errors;
}

// Two messages A and B for "file" and one message C for "name" give "file: A, B; name: C". Each
// message is translated by itself, and no errors give an empty text.
std::string form_errors_text(const FormErrors& errors, const Translate& tr) {
  std::string out;
  for (const auto& [field, messages] : errors) {
    if (!out.empty()) out += "; ";
    out += field + ": ";
    for (std::size_t i = 0; i < messages.size(); ++i) out += (i ? ", " : "") + tr(messages[i]);
  }
  return out;
}

namespace {

// Appends a JSON string; texts that need more than quotes go through the JSON library, so that
// escapes and the replacement of invalid UTF-8 are the same as in every other body.
void append_string(std::string& out, std::string_view text) {
  // Control characters, quotes, backslashes and bytes from 0x80 up rule out the direct copy.
  bool plain = true;
  for (unsigned char c : text)
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) plain = false;
  if (plain) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

void append_integer(std::string& out, std::int64_t v) {
  // The longest value, -9223372036854775808, has 20 characters, so the buffer suffices and the
  // error code needs no check. to_chars() writes no terminating NUL, hence the append by range.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

// The JSON library formats the number so that it reads as in to_json(): 5.0 stays "5.0", and NaN
// or infinity becomes null.
void append_double(std::string& out, double v) { out += Json(v).dump(); }

// A value as the client sees it (see typed_value), written without building a JSON object.
void append_typed_value(std::string& out, const ParameterField& f) {
  std::string text = is_text(f.value) ? std::get<std::string>(f.value) : to_text(f.value);
  const ValueHandler* handler = f.var_type.empty() ? nullptr : find_handler(f.var_type);
  if (!handler) return append_string(out, text);
  // The common types are written directly; what remains, such as dates and flag lists, goes
  // through value_json() at the end.
  auto typed = handler->convert(Value(std::move(text)));
  if (auto i = std::get_if<std::int64_t>(&typed)) return append_integer(out, *i);
  // append() returns a reference, so the trailing void() is what lets this return from a void
  // function.
  if (auto b = std::get_if<bool>(&typed)) return out.append(*b ? "true" : "false"), void();
  if (auto t = std::get_if<std::string>(&typed)) return append_string(out, *t);
  if (auto d = std::get_if<double>(&typed)) return append_double(out, *d);
  out += value_json(typed).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes one JSON object piece by piece: text "a" = "b", integer "n" = 3 and end() give
// {"a":"b","n":3}. Names are not escaped, so they must be plain. After a direct call of key() the
// caller has to append exactly one value to the same string.
class FieldWriter {
 public:
  explicit FieldWriter(std::string& out) : out_(out) {}
  void key(std::string_view name) {
    // The first key opens the object and later ones put a comma before themselves, so a skipped
    // member leaves no stray comma.
    out_.append(first_ ? "{\"" : ",\"", 2);
    first_ = false;
    out_.append(name);
    out_.append("\":", 2);
  }
  void text(std::string_view name, std::string_view v) {
    key(name);
    append_string(out_, v);
  }
  void integer(std::string_view name, const std::optional<std::int64_t>& v) {
    // Returns before key(), as a key without a value would break the JSON.
    if (!v) return;
    key(name);
    append_integer(out_, *v);
  }
  void boolean(std::string_view name, const std::optional<bool>& v) {
    if (!v) return;
    key(name);
    out_.append(*v ? "true" : "false");
  }
  void number(std::string_view name, const std::optional<double>& v) {
    if (!v) return;
    key(name);
    append_double(out_, *v);
  }
  // With no key written the opening brace is still missing, so both braces are added.
  void end() { out_ += first_ ? "{}" : "}"; }

 private:
  std::string& out_;
  bool first_ = true;
};

void append_field(std::string& out, const ParameterField& f) {
  FieldWriter w(out);
  w.text("telegram_identifier", f.telegram_identifier);
  w.text("telegram_name", f.telegram_name);
  w.text("attribute_name", f.attribute_name);
  if (!is_none(f.value)) {
    w.key("value");
    append_typed_value(out, f);
  }
  if (f.unit) w.text("unit", *f.unit);
  w.text("var_type", f.var_type);
  w.number("lower_bound", f.lower_bound);
  w.number("upper_bound", f.upper_bound);
  if (f.choices) {
    w.key("choices");
    out += '[';
    for (std::size_t i = 0; i < f.choices->size(); ++i) {
      if (i) out += ',';
      const auto& c = (*f.choices)[i];
      // Integers skip the temporary JSON value; the resulting text is the same.
      if (is_int(c)) {
        append_integer(out, std::get<std::int64_t>(c));
      } else {
        out += value_json(c).dump(-1, ' ', false, Json::error_handler_t::replace);
      }
    }
    out += ']';
  }
  w.boolean("read_only", f.read_only);
  w.boolean("hidden", f.hidden);
  w.integer("group_id", f.group_id);
  w.integer("group_ranking", f.group_ranking);
  w.integer("group_parent", f.group_parent);
  w.integer("subgroup_ranking", f.subgroup_ranking);
  if (f.rules) {
    w.key("rules");
    // Already serialised by FieldRules, so it is inserted without quoting or escaping.
    out += f.rules->text;
  }
  w.integer("step", f.step);
  w.integer("field_group", f.field_group);
  if (f.reset) w.text("reset", *f.reset);
  w.boolean("help", f.help);
  if (f.group_help) w.text("group_help", *f.group_help);
  w.end();
}

}  // namespace

std::string to_json_text(const std::vector<ParameterField>& fields) {
  std::size_t size = 2;
  // 450 bytes per field is only an estimate, and a low one costs just a reallocation. Rules are
  // added at their real length. Two fields without rules reserve 2 + 900 = 902 bytes, the 2 being
  // the brackets.
  for (const auto& f : fields) size += 450 + (f.rules ? f.rules->text.size() : 0);
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // The comma goes before every field but the first, so an empty list gives "[]".
    if (i) out += ',';
    append_field(out, fields[i]);
  }
  out += ']';
  return out;
}

}  // namespace velmora::web::api
