// The enum/parameter database ("database.sqlite"): readable names for the channels, groups and
// parameters of PACTware projects, their value types, enum texts and units.
//
// A conversion loads six result tables, one query each, and answers every lookup from memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace SQLite {
class Database;
}

namespace velmora::pactware {

inline constexpr const char* kEnumDatabaseName = "database.sqlite";

// Where a conversion finds the database: "database.sqlite" in the working directory if there
// is one, else beside the program, else in the data folder (root_directory()).
// In none of them: FileNotFoundError naming the places.
std::filesystem::path find_enum_database();

// A query result: column names and rows of texts as SQLite gives them (integers in decimal),
// none for NULL, in the order the query delivered them.
struct ResultTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
  // Index of the first column of this name; a missing column is an IoError.
  std::size_t column(std::string_view name) const;
};

// One read-only connection to a database.
class DbHelper {
 public:
  // A missing file is a FileNotFoundError; nothing is ever created or written.
  explicit DbHelper(const std::filesystem::path& database);
  ~DbHelper();
  DbHelper(const DbHelper&) = delete;
  DbHelper& operator=(const DbHelper&) = delete;

  // Runs one query and returns its whole result. SQLite failures (missing table or column,
  // not a database) are IoErrors naming the database.
  ResultTable query(const char* sql);
  // Statements the connection has started, as SQLite's statement trace reports them.
  std::size_t statements_run() const { return *statements_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::unique_ptr<SQLite::Database> db_;
  std::unique_ptr<std::size_t> statements_;
};

// A parameter as the database describes it for one device type, channel and group.
struct ParameterRow {
  std::optional<std::string> text_id, module_type, channel_type, channel_id, group_id, channel_name, group_name,
      group_type, parameter_id, type, parameter_name, subtype, english_name, german_name, default_value, real_gain,
      unit;
  // The English name, or the German one where the English is missing or empty; may be empty.
  std::string name() const;
};

// Enum value (as the project displays it) -> its name (English, else German; may be empty).
using EnumMap = std::map<std::string, std::string>;

class EnumDbHelper {
 public:
  // Opens the database read-only and loads the six tables (six queries).
  explicit EnumDbHelper(const std::filesystem::path& database);

  // The database's rows for a parameter of a device type, in query order; empty when the
  // database does not know it. All four values compare exactly, as text.
  const std::vector<ParameterRow>& get_parameter(const std::string& device_type, const std::string& channel_id,
                                                 const std::string& group_id, const std::string& parameter_id) const;
  // Enum texts of a subtype from the enum values that are also used as units (map A).
  const EnumMap& get_enum(const std::optional<std::string>& subtype) const;
  // Enum texts of a subtype from all enum values (map B).
  const EnumMap& get_enum_string(const std::optional<std::string>& subtype) const;
  // Readable channel / group name of a project identifier for a device type, or none.
  std::optional<std::string> get_db_channel_name(const std::string& channel_id, const std::string& device_type) const;
  std::optional<std::string> get_db_group_name(const std::string& group_id, const std::string& device_type) const;
  // Unit text (the German column) of a text index, or none.
  std::optional<std::string> get_unit(const std::string& text_index) const;

  // Queries sent to the database so far (six after construction, and no more).
  std::size_t query_count() const { return db_.statements_run(); }

  // The loaded tables, 1 to 6 in load order (enum names through units, texts, channels,
  // groups, parameters, enum names).
  const ResultTable& table(int number) const;

 private:
  DbHelper db_;
  ResultTable tables_[6];
  using ParameterKey = std::tuple<std::string, std::string, std::string, std::string>;
  std::map<ParameterKey, std::vector<ParameterRow>> parameters_;
  std::map<std::string, EnumMap> enums_through_units_;
  std::map<std::string, EnumMap> enums_;
  std::map<std::pair<std::string, std::string>, std::string> channel_names_;
  std::map<std::pair<std::string, std::string>, std::string> group_names_;
  std::map<long long, std::string> units_;
};

}  // namespace velmora::pactware
