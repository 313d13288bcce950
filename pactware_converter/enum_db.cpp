/*
 * Reads a SQLite database once, while an EnumDbHelper is being constructed, and turns the results
 * into maps that answer later lookups without further SQL. DbHelper owns the connection and copies
 * a query's rows out as optional texts, so no SQLite object outlives the query. The EnumDbHelper
 * constructor runs its queries into tables_ first and then builds the maps from them, resolving
 * columns by name through ResultTable::column. After that the getters only read, and they signal
 * an unknown key with an empty container or none rather than an exception. SQLite errors and
 * absent columns surface as IoError during construction.
 */
#include "pactware_converter/enum_db.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <charconv>
#include <system_error>

#include "common/errors.hpp"
#include "common/util.hpp"

namespace velmora::pactware {

namespace fs = std::filesystem;

namespace {

// 1. Enum values whose text index is also some parameter's unit: one row per such parameter.
constexpr const char* kEnumsThroughUnits =
    "SELECT e.*, t.Text_7 AS German_Name, t.Text_9 AS English_Name FROM Enums AS e "
    "JOIN Texts AS t ON t.TEXT_IDX = e.valuetext "
    "JOIN Parameters AS p ON p.unit = e.valuetext";
// 2. All texts.
constexpr const char* kTexts = "SELECT * FROM Texts";
// 3. Channels with their names and the device type text of their module.
constexpr const char* kChannels =
    "SELECT c.*, t.Text_7, t.Text_9, m.ModuleType AS module_type FROM Channels AS c "
    "LEFT JOIN Texts AS t ON t.TEXT_IDX = c.name "
    "LEFT JOIN ModuleTypes AS m ON m.idx = c.ModuleType";
// 4. Groups with their names, once per channel of their channel type.
constexpr const char* kGroups =
    "SELECT g.*, t.Text_7, t.Text_9, c.ChannelId, m.ModuleType AS module_type FROM \"Groups\" AS g "
    "LEFT JOIN Texts AS t ON t.TEXT_IDX = g.name "
    "JOIN Channels AS c ON c.ChannelType = g.ChannelType "
    "LEFT JOIN ModuleTypes AS m ON m.idx = c.ModuleType";
// 5. Parameters per device type, channel and group.
constexpr const char* kParameters =
    "SELECT p.name AS text_id, m.ModuleType, c.ChannelType, c.ChannelId, g.GroupId, c.name AS channel_name, "
    "g.name AS group_name, g.GroupType, p.ParameterId, p.type, p.name AS parameter_name, p.subtype, "
    "t.Text_9 AS EnglishName, t.Text_7 AS GermanName, p.defaultvalue, p.realGain, p.unit "
    "FROM Channels AS c "
    "JOIN \"Groups\" AS g ON g.ChannelType = c.ChannelType "
    "JOIN Parameters AS p ON p.GroupType = g.GroupType "
    "JOIN Texts AS t ON t.TEXT_IDX = p.name "
    "JOIN ModuleTypes AS m ON m.idx = c.ModuleType";
// 6. All enum values with their names.
constexpr const char* kEnums =
    "SELECT e.*, t.Text_7 AS German_Name, t.Text_9 AS English_Name FROM Enums AS e "
    "JOIN Texts AS t ON t.TEXT_IDX = e.valuetext";

// SQLite calls this through a C function pointer, with the context pointer given at registration
// as its second argument; that pointer must therefore be the address of a std::size_t.
int count_statement(unsigned, void* counter, void*, void*) {
  ++*static_cast<std::size_t*>(counter);
  return 0;
}

// An empty first text counts as missing, just like none. If the second is none too, the result is
// an empty string, so callers cannot tell "no name" from "empty name".
std::string non_empty_or(const std::optional<std::string>& first, const std::optional<std::string>& second) {
  if (first && !first->empty()) return *first;
  return second.value_or("");
}

// The whole text must be one decimal number: "12" gives 12 and "007" gives 7, while "", " 12",
// "+12", "12a" and values beyond long long give none. Comparing end with the end of the text is
// what rejects "12a", because from_chars alone would stop after the 2 and report success.
std::optional<long long> as_integer(const std::string& text) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The getters return references, so a miss needs an object that outlives the call; this static one
// is shared by all misses.
const EnumMap& empty_enum_map() {
  static const EnumMap empty;
  return empty;
}

}  // namespace

fs::path find_enum_database() {
  std::error_code ec;
  std::vector<fs::path> places{fs::current_path(ec), program_directory(), root_directory()};
  for (const auto& dir : places) {
    // current_path(ec) yields an empty path on failure. Joined with the file name it would become
    // a relative path, so it is skipped here.
    if (dir.empty()) continue;
    auto candidate = dir / kEnumDatabaseName;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  std::string listed;
  for (const auto& dir : places) listed += (listed.empty() ? "" : ", ") + ("'" + dir.string() + "'");
  throw FileNotFoundError(std::string("The enum database ") + kEnumDatabaseName + " is in none of " + listed + ".");
}

std::size_t ResultTable::column(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  // Names compare exactly, including case, although SQL itself ignores case in column names. A
  // query alias must therefore be spelled the same way in the lookup.
  throw IoError("The enum database delivered no column " + std::string(name) + ".");
}

// ---- DbHelper --------------------------------------------------------------------------------

DbHelper::DbHelper(const fs::path& database) : path_(database), statements_(std::make_unique<std::size_t>(0)) {
  std::error_code ec;
  // Checked before opening so that a missing file gets its own exception type instead of SQLite's
  // general open error.
  if (!fs::is_regular_file(database, ec))
    throw FileNotFoundError("No such file or directory: '" + database.string() + "'");
  try {
    // SQLite opens lazily, so a file that is not a database usually passes here and fails at the
    // first query, where query() reports it.
    db_ = std::make_unique<SQLite::Database>(database.string(), SQLite::OPEN_READONLY);
  } catch (const SQLite::Exception& e) {
    throw IoError("Enum database '" + database.string() + "' cannot be opened: " + e.what());
  }
  // The trace keeps the raw address of the counter. It lives on the heap and is never replaced, so
  // the address stays valid while statements run. The event fires when a statement starts running,
  // not for each row stepped.
  sqlite3_trace_v2(db_->getHandle(), SQLITE_TRACE_STMT, count_statement, statements_.get());
}

// Defaulted here because the header only forward-declares SQLite::Database, and unique_ptr needs
// the complete type to delete it.
DbHelper::~DbHelper() = default;

ResultTable DbHelper::query(const char* sql) {
  ResultTable table;
  try {
    SQLite::Statement statement(*db_, sql);
    int n = statement.getColumnCount();
    // Names are taken before the first step, so a query without rows still delivers its columns
    // and column() works on the empty table.
    for (int i = 0; i < n; ++i) table.columns.emplace_back(statement.getColumnName(i));
    while (statement.executeStep()) {
      auto& row = table.rows.emplace_back();
      row.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        SQLite::Column column = statement.getColumn(i);
        // NULL has to be tested first, since getString() would turn it into an empty text and the
        // loaders could no longer skip rows lacking a key.
        if (column.isNull()) row.emplace_back(std::nullopt);
        else row.emplace_back(column.getString());
      }
    }
  } catch (const SQLite::Exception& e) {
    throw IoError("Enum database '" + path_.string() + "': " + e.what());
  }
  return table;
}

// ---- EnumDbHelper ----------------------------------------------------------------------------

std::string ParameterRow::name() const { return non_empty_or(english_name, german_name); }

EnumDbHelper::EnumDbHelper(const fs::path& database) : db_(database) {
  const char* queries[6] = {kEnumsThroughUnits, kTexts, kChannels, kGroups, kParameters, kEnums};
  // The position in queries fixes the meaning of tables_[i]; the loaders below and table(), which
  // counts from 1, depend on this order.
  for (int i = 0; i < 6; ++i) tables_[i] = db_.query(queries[i]);

  // Enum maps: a later row with the same value replaces an earlier one.
  auto load_enums = [](const ResultTable& t, std::map<std::string, EnumMap>& maps) {
    // Columns are resolved before the loop, so a missing one is refused even when the table has no
    // rows.
    auto sub = t.column("enumSubType"), val = t.column("value");
    auto german = t.column("German_Name"), english = t.column("English_Name");
    for (const auto& row : t.rows) {
      if (!row[sub] || !row[val]) continue;
      // The replacement happens even if the later row has no name, which leaves an empty text for
      // that value.
      maps[*row[sub]][*row[val]] = non_empty_or(row[english], row[german]);
    }
  };
  load_enums(tables_[0], enums_through_units_);
  load_enums(tables_[5], enums_);

  {
    const ResultTable& t = tables_[1];
    auto idx = t.column("TEXT_IDX"), german = t.column("Text_7");
    t.column("Text_9");  // part of the texts every lookup relies on; a database without it is refused
    for (const auto& row : t.rows) {
      if (!row[idx]) continue;
      // The first row of an index wins, and keys are numbers, so "7" and "07" share one entry. A
      // NULL German text is stored as an empty string, which get_unit returns as a present but
      // empty unit.
      if (auto key = as_integer(*row[idx]); key && !units_.count(*key)) units_[*key] = row[german].value_or("");
    }
  }

  // Channel and group names: the first row of an identifier and device type decides.
  auto load_names = [](const ResultTable& t, const char* id_column,
                       std::map<std::pair<std::string, std::string>, std::string>& names) {
    auto id = t.column(id_column), module = t.column("module_type");
    auto german = t.column("Text_7"), english = t.column("Text_9");
    for (const auto& row : t.rows) {
      if (!row[id] || !row[module]) continue;
      // try_emplace keeps the first name even when it is empty; a later row with a real name does
      // not fill the gap, and the getter then answers none. The key order, identifier before
      // device type, must match the one the getters build.
      names.try_emplace({*row[id], *row[module]}, non_empty_or(row[english], row[german]));
    }
  };
  load_names(tables_[2], "ChannelId", channel_names_);
  load_names(tables_[3], "GroupId", group_names_);

  {
    const ResultTable& t = tables_[4];
    std::size_t c[17];
    // This order must equal the field order of ParameterRow, which is filled by position below:
    // names[11] is "subtype" and subtype is the twelfth field. All fields have the same type, so a
    // swap would still compile.
    const char* names[17] = {"text_id",     "ModuleType",  "ChannelType", "ChannelId",      "GroupId",     "channel_name",
                             "group_name",  "GroupType",   "ParameterId", "type",           "parameter_name",
                             "subtype",     "EnglishName", "GermanName",  "defaultvalue",   "realGain",
                             "unit"};
    for (int i = 0; i < 17; ++i) c[i] = t.column(names[i]);
    for (const auto& row : t.rows) {
      // channel_name, group_name and parameter_name receive text indexes, the values the queries
      // join to TEXT_IDX; readable names are in english_name and german_name.
      ParameterRow p{row[c[0]],  row[c[1]],  row[c[2]],  row[c[3]],  row[c[4]],  row[c[5]],
                     row[c[6]],  row[c[7]],  row[c[8]],  row[c[9]],  row[c[10]], row[c[11]],
                     row[c[12]], row[c[13]], row[c[14]], row[c[15]], row[c[16]]};
      if (!p.module_type || !p.channel_id || !p.group_id || !p.parameter_id) continue;
      // Rows with the same four identifiers are collected, not replaced, so one key may hold
      // several. Moving p leaves the key intact, as the key is built from copies.
      parameters_[{*p.module_type, *p.channel_id, *p.group_id, *p.parameter_id}].push_back(std::move(p));
    }
  }
}

// The reference points into the map, or to a shared empty vector on a miss, and so stays valid as
// long as this helper lives.
const std::vector<ParameterRow>& EnumDbHelper::get_parameter(const std::string& device_type,
                                                             const std::string& channel_id,
                                                             const std::string& group_id,
                                                             const std::string& parameter_id) const {
  static const std::vector<ParameterRow> none;
  auto it = parameters_.find({device_type, channel_id, group_id, parameter_id});
  return it == parameters_.end() ? none : it->second;
}

// A parameter without a subtype is treated like an unknown one, so callers can pass
// ParameterRow::subtype directly.
const EnumMap& EnumDbHelper::get_enum(const std::optional<std::string>& subtype) const {
  if (!subtype) return empty_enum_map();
  auto it = enums_through_units_.find(*subtype);
  return it == enums_through_units_.end() ? empty_enum_map() : it->second;
}

const EnumMap& EnumDbHelper::get_enum_string(const std::optional<std::string>& subtype) const {
  if (!subtype) return empty_enum_map();
  auto it = enums_.find(*subtype);
  return it == enums_.end() ? empty_enum_map() : it->second;
}

std::optional<std::string> EnumDbHelper::get_db_channel_name(const std::string& channel_id,
                                                             const std::string& device_type) const {
  auto it = channel_names_.find({channel_id, device_type});
  // An empty stored name counts as no name, so a returned value has at least one character.
  if (it == channel_names_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::optional<std::string> EnumDbHelper::get_db_group_name(const std::string& group_id,
                                                           const std::string& device_type) const {
  auto it = group_names_.find({group_id, device_type});
  if (it == group_names_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::optional<std::string> EnumDbHelper::get_unit(const std::string& text_index) const {
  // The index is parsed as it was when units_ was loaded, so text that is no whole number can
  // match nothing and gives none.
  auto key = as_integer(text_index);
  if (!key) return std::nullopt;
  auto it = units_.find(*key);
  if (it == units_.end()) return std::nullopt;
  return it->second;
}

const ResultTable& EnumDbHelper::table(int number) const {
  if (number < 1 || number > 6) throw ValueError("The enum database has tables 1 to 6, not " + std::to_string(number));
  return tables_[number - 1];
}

}  // namespace velmora::pactware
