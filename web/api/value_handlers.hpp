// Value handlers: the small stateless operations that translate between a field record's value
// (text plus a value type name) and a telegram attribute of one family of HART data types.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "common/value.hpp"
#include "hart/telegram.hpp"
#include "web/api/records.hpp"

namespace velmora::web::api {

struct ValueHandler {
  std::string_view name;       // "IntegerHandler"
  std::string_view type_name;  // written into "var_type": "integer"
  // Text to the typed value used in JSON and for writing; the enumeration handler takes any
  // value. Text of the wrong form is a ValueError.
  Value (*convert)(const Value& value);
  // The attribute's value for a field record, normally as text; none for no value.
  Value (*get_value)(const hart::TelegramField& attribute);
  // The allowed values, or none.
  std::optional<std::vector<Value>> (*get_choices)(const hart::TelegramField& attribute);
  // Sets the field's limits from the attribute's data type, or leaves them.
  void (*get_field_with_range)(ParameterField& field, const hart::TelegramField& attribute);
  // Writes a typed value into the attribute; the variable's own check failures pass unchanged.
  void (*set_value)(const hart::TelegramField& attribute, const Value& value);
};

// The handler table, by the exact data type of a telegram attribute ("Uint8", "BitSetBit",
// "TimeValue") or by a value type name ("integer"). A derived type that is not listed has no
// handler; the name "string" gives the plain text handler. Nothing found: nullptr.
const ValueHandler* find_handler(std::string_view data_type_or_type_name);
// The same; nothing found is a lookup-key error carrying the name.
const ValueHandler& datatype_handler(std::string_view data_type_or_type_name);
// The handler of a telegram attribute's data type; none is a lookup-key error.
const ValueHandler& handler_of(const hart::TelegramField& attribute);

// Every handler with the data types it serves, in table order.
struct HandlerRow {
  const ValueHandler* handler;
  std::vector<std::string_view> data_types;
};
const std::vector<HandlerRow>& handler_table();

}  // namespace velmora::web::api
