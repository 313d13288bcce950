// The records of the device API and their JSON form.
#include <gtest/gtest.h>

#include "web/api/records.hpp"
#include "web/velmora/http.hpp"

using namespace velmora;
using namespace velmora::web::api;

namespace {

// Fills the four text keys with fixed values and leaves every optional member unset, so a test
// sees only the value and what it adds itself.
ParameterField field(std::string var_type, Value value) {
  ParameterField f;
  f.telegram_name = "T";
  f.telegram_identifier = "T";
  f.attribute_name = "a";
  f.var_type = std::move(var_type);
  f.value = std::move(value);
  return f;
}

}  // namespace

TEST(ParameterFieldJson, WritesKeysInTheirOrderAndLeavesNullsOut) {
  // The value is held as text, yet var_type "integer" makes it come out as the bare number 55. The
  // bounds are floating point and print as 0.0 and 4000.0, while step stays 100. Comparing the
  // dumped text, not parsed objects, is what pins the key order, which differs from the order of
  // assignment here.
  ParameterField f = field("integer", Value("55"));
  f.group_id = 15;
  f.group_ranking = 6;
  f.group_parent = -1;
  f.subgroup_ranking = 3;
  f.unit = "mA";
  f.lower_bound = 0;
  f.upper_bound = 4000;
  f.read_only = false;
  f.step = 100;
  f.help = true;
  f.choices = std::vector<Value>{Value(std::int64_t{0}), Value(std::int64_t{-1})};
  f.rules = std::make_shared<FieldRules>(Json::parse(R"([{"attribute": "x", "current": [1], "hide": true}])"));
  EXPECT_EQ(to_json(f).dump(),
            R"({"telegram_identifier":"T","telegram_name":"T","attribute_name":"a","value":55,"unit":"mA",)"
            R"("var_type":"integer","lower_bound":0.0,"upper_bound":4000.0,"choices":[0,-1],"read_only":false,)"
            R"("group_id":15,"group_ranking":6,"group_parent":-1,"subgroup_ranking":3,)"
            R"("rules":[{"attribute":"x","current":[1],"hide":true}],"step":100,"help":true})");
  // The four text keys are written even when empty; everything else, the value included, must be
  // absent from a default field.
  ParameterField fresh;
  EXPECT_EQ(to_json(fresh).dump(), R"({"telegram_identifier":"","telegram_name":"","attribute_name":"","var_type":""})");
}

// The var_type decides the JSON type, not the alternative the Value holds: the integer -1 under
// "float" becomes -1.0, and the integer 7 under an unrecognised type becomes the string "7". A
// date is padded on the way, from 2040-1-1 to 2040-01-01.
TEST(ParameterFieldJson, TypesTheValueByItsValueType) {
  struct Row {
    const char* var_type;
    Value value;
    const char* json;
  } rows[] = {
      {"integer", Value("12"), "12"},
      {"timevalue", Value(std::int64_t{1500}), "1500"},
      {"enum", Value(std::int64_t{3}), "3"},
      {"enum", Value("-1"), "-1"},
      {"float", Value("24.0"), "24.0"},
      {"float", Value(std::int64_t{-1}), "-1.0"},
      {"boolean", Value("True"), "true"},
      {"boolean", Value("false"), "false"},
      {"boolean", Value(true), "true"},
      {"hartdate", Value("2040-1-1"), "\"2040-01-01\""},
      {"string", Value("AB  "), "\"AB  \""},
      {"unknown", Value(std::int64_t{7}), "\"7\""},
      {"", Value("x"), "\"x\""},
  };
  // Comparing dumped text keeps 24.0 distinct from 24, which a numeric comparison would accept as
  // equal.
  for (const auto& row : rows) EXPECT_EQ(to_json(field(row.var_type, row.value))["value"].dump(), row.json) << row.var_type;
  // An empty value (a float the device reports as NaN among them) has no key at all.
  EXPECT_FALSE(to_json(field("float", Value())).contains("value"));
}

// List text has to match the library's dump byte for byte, so the inputs gather the hard cases:
// escapes, a control character, valid and broken UTF-8, and very small and very large numbers.
TEST(ParameterFieldJson, ListTextIsWrittenAsTheJsonLibraryWritesIt) {
  std::vector<ParameterField> fields;
  fields.push_back(field("string", Value("quote \" backslash \\ tab \t bell \x07 umlaut \xC3\xA4 broken \xC3(")));
  // The literal is split because C is a hex digit: written together, the escape would run on as
  // \xB0C.
  fields.back().unit = "\xC2\xB0" "C";
  fields.back().group_help = "help \"x\"";
  fields.push_back(field("float", Value("1e-05")));
  fields.back().lower_bound = -3.4028235e+38;
  fields.back().upper_bound = 1e15;
  fields.back().choices = std::vector<Value>{Value(std::int64_t{1}), Value(2.5), Value("x")};
  fields.push_back(field("hartdate", Value("2040-1-1")));
  fields.back().rules = std::make_shared<FieldRules>(Json::parse(R"([{"attribute": "y", "unit": "\u00b0F"}])"));
  fields.back().reset = "AirBlowerTelegramWriteResetBlowerOpTime";
  fields.back().hidden = true;
  fields.back().field_group = 61;
  // A default field after full ones also checks the separators when nearly all keys are left out.
  fields.push_back(ParameterField{});
  EXPECT_EQ(to_json_text(fields), velmora::web::dump_json(to_json(fields)));
  EXPECT_EQ(to_json_text({}), "[]");
}

TEST(ParameterFieldJson, SetRangeFillsMissingLimitsFromTheHalfOpenRange) {
  ParameterField f;
  // The end of the range is exclusive, so 256 gives an upper bound of 255.
  f.set_range({0, 256}, std::nullopt, std::nullopt);
  EXPECT_EQ(f.lower_bound, 0);
  EXPECT_EQ(f.upper_bound, 255);
  // The upper limit is passed before the lower one: 0.0 lands in upper_bound and 5.0 in
  // lower_bound. Zero must count as a given limit, or the upper bound would become 65535.
  f.set_range({0, 65536}, 0.0, 5.0);  // own limits, zero among them, replace the range
  EXPECT_EQ(f.lower_bound, 5);
  EXPECT_EQ(f.upper_bound, 0);
}

TEST(RecordJson, ToolsDevicesAndPortsKeepTheirKeyOrder) {
  EXPECT_EQ(to_json(Tool{100, "Velmora", "Link to file"}).dump(), R"({"id":100,"name":"Velmora","img_src":"Link to file"})");
  EXPECT_EQ(to_json(Device{"sigo_ta"}).dump(), R"({"name":"sigo_ta"})");
  EXPECT_EQ(to_json(std::vector<Port>{{"COM3", "USB serial"}}).dump(), R"([{"name":"COM3","description":"USB serial"}])");
}

TEST(SubmittedField, TakesTheRecordKeysAndCountsMissingOnesAsNull) {
  auto object = Json::parse(R"({"telegram_identifier": "TimeRelayTelegram", "telegram_name": "TimeRelayTelegram40",
      "attribute_name": "t_1", "value": "100", "var_type": "timevalue", "hidden": true, "group_id": 11,
      "step": 10, "lower_bound": 50, "choices": [1, 2], "help": true, "extra": "ignored"})");
  // The converted value is handed in separately: the field ends up with the integer 100, not the
  // text "100" from the object.
  auto f = field_from_json(object, Value(std::int64_t{100}));
  EXPECT_EQ(f.telegram_identifier, "TimeRelayTelegram");
  EXPECT_EQ(f.telegram_name, "TimeRelayTelegram40");
  EXPECT_EQ(f.attribute_name, "t_1");
  EXPECT_EQ(f.value, Value(std::int64_t{100}));
  EXPECT_TRUE(f.is_hidden());
  EXPECT_EQ(f.group_id, 11);
  EXPECT_EQ(f.step, 10);
  EXPECT_EQ(f.lower_bound, 50.0);
  EXPECT_FALSE(f.upper_bound);
  EXPECT_FALSE(f.unit);
  EXPECT_EQ(f.choices->size(), 2u);
  EXPECT_FALSE(f.help);  // not a key a submitted field takes over
}

// Numbers keep their written form, so 5.0 does not shrink to 5, and a string loses its quotes but
// keeps its case.
TEST(SubmittedField, ValuesGoToTextBeforeTheirConversion) {
  struct Row {
    const char* json;
    const char* text;
  } rows[] = {{"5", "5"}, {"-5", "-5"}, {"1.5", "1.5"}, {"5.0", "5.0"}, {"true", "true"}, {"\"TRUE\"", "TRUE"}};
  for (const auto& row : rows) EXPECT_EQ(json_value_text(Json::parse(row.json)), row.text) << row.json;
}

TEST(FileUploadForm, RequiresOneNonEmptyFileUnderFile) {
  // Returns each message id as its own text, so the expectations below compare the ids directly.
  auto identity = [](std::string_view id) { return std::string(id); };
  // Each entry is a file name with its size. No entry, an empty name and a size of zero are three
  // separate errors.
  EXPECT_EQ(form_errors_text(check_file_upload_form({}), identity), "file: This field is required.");
  EXPECT_EQ(form_errors_text(check_file_upload_form({{"", 10}}), identity),
            "file: No file was submitted. Check the encoding type on the form.");
  EXPECT_EQ(form_errors_text(check_file_upload_form({{"a.xml", 0}}), identity), "file: The submitted file is empty.");
  EXPECT_TRUE(check_file_upload_form({{"a.xml", 10}}).empty());
  // Messages of one field are joined by commas, fields by semicolons.
  EXPECT_EQ(form_errors_text({{"file", {"a", "b"}}, {"other", {"c"}}}, identity), "file: a, b; other: c");
}
