/*
 * Keeps devices' configuration history in PostgreSQL through libpq and reads it back as events,
 * devices, configurations and totals. A store method takes mutex_, gets the one shared connection,
 * runs its SQL and turns text columns into structs; an SQL failure becomes a HistoryError, the
 * open transaction is rolled back and a dead connection is forgotten, so that the next call
 * connects anew. The schema is migrated on the first use of each new connection, tracked by
 * migrated_, while schema_version() looks without migrating. Writes go through record_all() as
 * JSON batches, and prune() thins out what they add. check_plant_database() stands apart: it opens
 * its own connection and only reports what it finds.
 */
#include "web/velmora/history_postgresql.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "web/velmora/history_codec.hpp"
#include "web/velmora/history_migrations.hpp"

namespace velmora::web::history {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

// pg_advisory_xact_lock key of the schema's migrations: "velmora" in ASCII.
constexpr const char* kMigrationLockKey = "33343609620147809";  // 0x76656C6D6F7261

// Times travel as milliseconds since the Unix epoch (exact both ways, unlike floating seconds).
constexpr const char* kFromMillis = "(timestamptz 'epoch' + {} * interval '1 millisecond')";
// floor drops what is finer than a millisecond: 1.2345 s after the epoch reads as 1234.
constexpr const char* kToMillis = "floor(extract(epoch from {}) * 1000)::bigint";

// Both helpers splice their argument into the SQL as an expression, such as "f.time_ms" or
// "e.time". Pass only fixed column names here; values belong in the statement's parameters.
std::string from_millis_sql(std::string_view param) { return fmt::format(fmt::runtime(kFromMillis), param); }
std::string to_millis_sql(std::string_view column) { return fmt::format(fmt::runtime(kToMillis), column); }

// duration_cast cuts off anything below a millisecond, so a time read back can be slightly earlier
// than the one recorded, and two events within one millisecond become equal in time.
std::int64_t to_millis(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
Clock::time_point from_millis(std::int64_t ms) {
  return Clock::time_point{std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds{ms})};
}

// Bounds the LIMIT of the paged lists to kMaxPageSize. A limit of 0 stays 0 and gives a page
// without items, though the total is still counted.
std::size_t capped(std::size_t limit) { return std::min(limit, kMaxPageSize); }

// Checks only the shape: 36 characters, hyphens at 8, 13, 18 and 23, hex digits of either case
// elsewhere. It runs before event IDs reach a uuid column, where other text would make the
// statement fail with a conversion error from the server.
bool looks_like_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// These are the two URL prefixes libpq knows; any other text is read as a key = value connection
// string.
bool is_url(std::string_view text) { return text.starts_with("postgresql://") || text.starts_with("postgres://"); }

// -1 marks a character that is no hex digit; percent_decoded() tests for it before it combines two
// digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Turns %XX into its byte, so "p%40ss" becomes "p@ss". A '%' without two hex digits after it is
// kept as it stands, as in "100%".
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Where the password values of a URL or connection string lie: [begin, end) ranges.
std::vector<std::pair<std::size_t, std::size_t>> password_ranges(std::string_view url) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  if (is_url(url)) {
    const std::size_t authority = url.find("://") + 3;
    // The authority ends at the first '/', '?' or '#', or with the text. min() turns npos into the
    // length, so the positions below stay usable for a URL without path or query.
    const std::size_t authority_end = std::min(url.find_first_of("/?#", authority), url.size());
    const std::size_t at = url.rfind('@', authority_end);
    if (at != std::string_view::npos && at >= authority) {
      const std::size_t colon = url.find(':', authority);
      // A colon behind the '@' belongs to the port: "u@h:5432" has no password and yields no
      // range.
      if (colon != std::string_view::npos && colon < at) ranges.emplace_back(colon + 1, at);
    }
    // A password may also be given as a query parameter. Each round starts at the '?' or '&' in
    // front of a parameter; '#' or the end of the text stops the loop.
    std::size_t query = url.find('?', authority_end);
    while (query != std::string_view::npos && query < url.size()) {
      const std::size_t begin = query + 1;
      const std::size_t end = std::min(url.find_first_of("&#", begin), url.size());
      const auto pair = url.substr(begin, end - begin);
      // 9 is the length of "password=", so the range covers the value alone.
      if (pair.starts_with("password=")) ranges.emplace_back(begin + 9, end);
      query = end < url.size() && url[end] == '&' ? end : std::string_view::npos;
    }
    return ranges;
  }
  // key = value pairs; a value is a word or a single-quoted text with backslash escapes.
  std::size_t i = 0;
  while (i < url.size()) {
    while (i < url.size() && url[i] == ' ') ++i;
    const std::size_t key_begin = i;
    while (i < url.size() && url[i] != '=' && url[i] != ' ') ++i;
    const auto key = url.substr(key_begin, i - key_begin);
    while (i < url.size() && url[i] == ' ') ++i;
    // A word without '=' ends the reading; ranges found before it are still returned.
    if (i >= url.size() || url[i] != '=') break;
    ++i;
    while (i < url.size() && url[i] == ' ') ++i;
    const std::size_t value_begin = i;
    // Inside quotes a backslash takes the next character with it, so \' does not close the value
    // and spaces do not end it.
    if (i < url.size() && url[i] == '\'') {
      ++i;
      while (i < url.size() && url[i] != '\'') i += url[i] == '\\' ? 2 : 1;
      // Steps over the closing quote. An unclosed value, or one ending in a backslash, has moved i
      // to the end or past it, and min() brings it back so that the range stays within the text.
      i = std::min(i + 1, url.size());
    } else {
      while (i < url.size() && url[i] != ' ') ++i;
    }
    // For a quoted value the range includes both quotes, so redaction replaces them too;
    // secrets_of() takes them off again.
    if (key == "password") ranges.emplace_back(value_begin, i);
  }
  return ranges;
}

// The password texts a message might repeat (as written and percent-decoded).
std::vector<std::string> secrets_of(std::string_view url) {
  std::vector<std::string> secrets;
  for (const auto& [begin, end] : password_ranges(url)) {
    std::string raw(url.substr(begin, end - begin));
    // A message would repeat the password without the quotes of the connection string. The size
    // test keeps a lone quote from counting as both the opening and the closing one.
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') raw = raw.substr(1, raw.size() - 2);
    for (auto s : {raw, percent_decoded(raw)}) {
      // Very short texts are left out: replacing one or two letters everywhere would garble
      // ordinary messages, and an empty text would match at every position and keep scrubbed()
      // from ending.
      if (s.size() >= 3) secrets.push_back(std::move(s));
    }
  }
  return secrets;
}

// Prepares a libpq message for an error text: each secret becomes "***", and the trailing newline
// and spaces that libpq messages end with are cut.
std::string scrubbed(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    // The search goes on 3 characters further, just behind the inserted "***", so a password that
    // itself consists of asterisks is not found again in its own replacement.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Lets unique_ptr release results with PQclear, so they are freed when an exception leaves the
// function as well.
struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

}  // namespace

std::string redact_url(std::string_view url) {
  std::string out(url);
  auto ranges = password_ranges(url);
  // Replacing from the back to the front keeps the remaining offsets valid, since "***" rarely has
  // the length of the password it stands for.
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [begin, end] : ranges) out.replace(begin, end - begin, "***");
  return out;
}

// Takes the last migration's version as the highest, so the list must be kept in ascending order.
// With no migrations the version is 0, the same number an empty database reports.
int postgresql_known_schema_version() {
  const auto migrations = postgresql_migrations();
  return migrations.empty() ? 0 : migrations.back().version;
}

// One libpq connection; every failure becomes a HistoryError whose text names the database by
// its URL without the password.
class PostgresHistoryStore::Connection {
 public:
  // Connects at once and throws if that fails, so an object that exists has a non-null conn_. The
  // URL's secrets are collected first because error_text() needs them for a failed connection.
  Connection(const std::string& url, const std::string& display_url, std::chrono::seconds timeout)
      : display_url_(display_url), secrets_(secrets_of(url)) {
    // At least 1, because libpq takes a connect_timeout of 0 as waiting without limit.
    const std::string timeout_text = std::to_string(std::max<long long>(1, timeout.count()));
    // Earlier keywords are defaults: what the URL itself says wins (expand_dbname). A network
    // that swallows packets ends a connection within about 30 s (keep-alives, and the TCP user
    // time-out in ms for data sent but not acknowledged) instead of the system's 15 minutes.
    const std::array<const char*, 8> keys{"connect_timeout", "application_name", "keepalives_idle",
                                          "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                                          "dbname", nullptr};
    // Values pair with the keys by position, and a nullptr ends both arrays; a new keyword needs
    // an entry at the same place in each. The keep-alive numbers give up after about 10 + 3 * 5 =
    // 25 seconds of silence.
    const std::array<const char*, 8> values{timeout_text.c_str(), "velmora-service", "10", "5", "3", "30000",
                                            url.c_str(), nullptr};
    conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
    if (conn_ == nullptr) throw HistoryError(fmt::format("The history database {} cannot be reached: out of memory", display_url_));
    if (PQstatus(conn_) != CONNECTION_OK) {
      // The text must be copied before PQfinish, which frees the connection together with its
      // message buffer.
      std::string message = error_text();
      PQfinish(conn_);
      conn_ = nullptr;
      throw HistoryError(fmt::format("The history database {} cannot be reached: {}", display_url_, message));
    }
    // Messages of the server in English, whatever the database's locale: they go into the log.
    exec("SET lc_messages TO 'C'", {});
  }
  ~Connection() {
    if (conn_ != nullptr) PQfinish(conn_);
  }
  // The object owns conn_; a copy would finish the same connection a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads the status libpq remembers and sends nothing. A connection lost while idle still looks
  // intact until a statement fails on it.
  bool broken() const { return PQstatus(conn_) != CONNECTION_OK; }

  // Runs one statement with text parameters (nullopt: NULL). Statements without parameters
  // may hold several commands (migrations).
  Result exec(const std::string& sql, std::initializer_list<std::optional<std::string>> params) {
    // Takes the braced lists written at the call sites, including {} for no parameters, and hands
    // them on as a vector.
    return exec(sql, std::vector<std::optional<std::string>>(params));
  }
  // Throws on any status other than a finished command or returned rows, so callers may read the
  // result without checking it. With parameters the SQL may hold one command only, and the server
  // infers each parameter's type, which is why some statements cast, as in $1::bigint.
  Result exec(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
    PGresult* raw = nullptr;
    if (params.empty()) {
      // PQexec accepts several commands separated by semicolons, which PQexecParams refuses.
      raw = PQexec(conn_, sql.c_str());
    } else {
      // These pointers refer to the strings in params, which stay alive during the call; a nullptr
      // is sent as NULL.
      std::vector<const char*> values;
      values.reserve(params.size());
      for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
      raw = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                         nullptr, 0);
    }
    Result result(raw);
    // libpq returns no result at all when it runs out of memory or cannot send the command; that
    // counts as a fatal error, and its text comes from the connection.
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string message = result ? scrubbed(PQresultErrorMessage(result.get()), secrets_) : error_text();
      if (message.empty()) message = error_text();
      throw HistoryError(fmt::format("The history database {}: {}", display_url_, message));
    }
    return result;
  }

  // Rolls an open transaction back, quietly: the connection may be gone already.
  void rollback() noexcept {
    // A lost connection reports an unknown state rather than idle, so ROLLBACK is tried there too.
    // Its failure is ignored, and PQclear accepts a null result.
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
  }

 private:
  std::string error_text() const { return scrubbed(conn_ ? PQerrorMessage(conn_) : "no connection", secrets_); }

  std::string display_url_;
  std::vector<std::string> secrets_;
  PGconn* conn_ = nullptr;
};

namespace {

// A NULL column reads as an empty text here and as 0 in int_at(); where the difference matters,
// ask null_at() first.
std::string text_at(PGresult* r, int row, int column) { return {PQgetvalue(r, row, column), static_cast<std::size_t>(PQgetlength(r, row, column))}; }
bool null_at(PGresult* r, int row, int column) { return PQgetisnull(r, row, column) != 0; }
std::int64_t int_at(PGresult* r, int row, int column) { return std::strtoll(PQgetvalue(r, row, column), nullptr, 10); }

// The ID is parsed again on reading, so a row with a malformed one raises an error instead of
// yielding a wrong device.
UniqueId unique_id_at(PGresult* r, int row, int column) {
  const auto text = text_at(r, row, column);
  const auto device = UniqueId::parse(text);
  if (!device) throw HistoryError("The history database holds an unreadable unique ID: " + text);
  return *device;
}

// The order of these columns is the numbering event_at() reads by, 0 to 13; change both together.
// The query must name history_event "e" and history_device "d". The model comes from the device
// row, so older events show the device's current model.
std::string event_columns() {
  return "e.event_id::text, d.unique_id, d.model, " + to_millis_sql("e.time") +
         ", e.account, e.station, e.port, e.action, e.config_change_counter, e.configuration_hash, e.tag, "
         "e.changes::text, e.written::text, e.not_written::text";
}

// Builds one event from a row selected with event_columns(). JSON errors are turned into
// HistoryError because the callers' guard catches only that type.
Event event_at(PGresult* r, int row) {
  try {
    Event e;
    e.event_id = text_at(r, row, 0);
    e.device = unique_id_at(r, row, 1);
    e.model = text_at(r, row, 2);
    e.time = from_millis(int_at(r, row, 3));
    e.account = text_at(r, row, 4);
    e.station = text_at(r, row, 5);
    e.port = text_at(r, row, 6);
    const auto action = action_from_text(text_at(r, row, 7));
    if (!action) throw HistoryError("The history database holds an unknown action: " + text_at(r, row, 7));
    e.action = *action;
    // The counter stays unset for NULL, which keeps "not known" apart from a counter of 0.
    if (!null_at(r, row, 8)) e.config_change_counter = static_cast<int>(int_at(r, row, 8));
    e.configuration_hash = text_at(r, row, 9);
    e.tag = text_at(r, row, 10);
    e.changes = changes_from_json(Json::parse(text_at(r, row, 11)));
    e.written = Json::parse(text_at(r, row, 12)).get<std::vector<std::string>>();
    e.not_written = Json::parse(text_at(r, row, 13)).get<std::vector<std::string>>();
    return e;
  } catch (const Json::exception& error) {
    throw HistoryError(std::string("The history database holds an unreadable event: ") + error.what());
  }
}

}  // namespace

// Only stores the settings; the connection is made by the first call that needs it. display_url_
// is computed from url_, so url_ has to be declared before it in the class.
PostgresHistoryStore::PostgresHistoryStore(std::string url, std::chrono::seconds connect_timeout)
    : url_(std::move(url)), display_url_(redact_url(url_)), connect_timeout_(connect_timeout) {}

// Defined here because destroying connection_ needs the complete Connection type.
PostgresHistoryStore::~PostgresHistoryStore() = default;

// Gives a connection without looking at the schema; the caller must hold mutex_. A connection
// known to be dead is replaced, and migrated_ is cleared because the new one may meet a database
// that was changed or restored meanwhile.
PostgresHistoryStore::Connection& PostgresHistoryStore::raw_connection() {
  if (connection_ && connection_->broken()) {
    connection_.reset();
    migrated_ = false;
  }
  if (!connection_) connection_ = std::make_unique<Connection>(url_, display_url_, connect_timeout_);
  return *connection_;
}

void PostgresHistoryStore::drop_broken_connection() {
  if (connection_) {
    // The rollback comes before the test: on a healthy connection it clears the failed transaction
    // for the next caller, and on a dying one it may be what reveals the loss.
    connection_->rollback();
    if (connection_->broken()) {
      connection_.reset();
      migrated_ = false;
    }
  }
}

// Brings the schema up to date: every migration newer than the database's version, each with
// its row in history_schema, all in one transaction under the advisory lock. A second station
// starting at the same moment waits for the lock and then finds the schema made.
PostgresHistoryStore::Connection& PostgresHistoryStore::connection() {
  auto& c = raw_connection();
  // The schema is checked once per connection; later calls return here without a round trip.
  if (migrated_) return c;
  const int known = postgresql_known_schema_version();
  try {
    c.exec("BEGIN", {});
    c.exec("SELECT pg_advisory_xact_lock($1::bigint)", {std::string(kMigrationLockKey)});
    // Only created where missing: a role that may use the tables need not be allowed to create.
    const auto exists = c.exec("SELECT to_regclass('history_schema') IS NOT NULL", {});
    // Results arrive as text, in which PostgreSQL writes a true boolean as "t".
    if (text_at(exists.get(), 0, 0) != "t") {
      c.exec("CREATE TABLE history_schema (version integer PRIMARY KEY, name text NOT NULL, "
             "applied timestamptz NOT NULL DEFAULT now())",
             {});
    }
    // In a table without rows max() is NULL; coalesce makes that version 0, so all migrations run.
    const auto current = c.exec("SELECT coalesce(max(version), 0) FROM history_schema", {});
    const int version = static_cast<int>(int_at(current.get(), 0, 0));
    if (version > known) {
      // Ends the transaction and with it the advisory lock. migrated_ stays false, so each later
      // call checks again and is refused until the versions fit.
      c.rollback();
      throw HistoryError(fmt::format(
          "The history database {} has schema version {}, newer than this station knows ({}); this station "
          "does not write into it: install the newer velmora-service here.",
          display_url_, version, known));
    }
    for (const auto& m : postgresql_migrations()) {
      // With the database at version 2 and migrations 1 to 3 known, only 3 runs.
      if (m.version <= version) continue;
      // Sent without parameters, so a migration may hold several commands. It runs between BEGIN
      // and COMMIT and must therefore consist of commands PostgreSQL allows inside a transaction.
      c.exec(std::string(m.sql), {});
      c.exec("INSERT INTO history_schema (version, name) VALUES ($1, $2)",
             {std::to_string(m.version), std::string(m.name)});
    }
    c.exec("COMMIT", {});
  } catch (const HistoryError&) {
    drop_broken_connection();
    throw;
  }
  // Set only after COMMIT; a failure before it leaves the flag false and the next call starts the
  // check over.
  migrated_ = true;
  return c;
}

// Reports the last known state and neither connects nor asks the server.
bool PostgresHistoryStore::connected() {
  std::lock_guard lock(mutex_);
  return connection_ && !connection_->broken();
}

// Connects and migrates right away, so that problems show up now rather than at the first read or
// write.
void PostgresHistoryStore::open() {
  std::lock_guard lock(mutex_);
  connection();
}

// Uses raw_connection(), so asking for the version never changes the schema, and a version newer
// than the known one is returned instead of refused. 0 means that history_schema is missing or
// empty.
int PostgresHistoryStore::schema_version() {
  std::lock_guard lock(mutex_);
  try {
    auto& c = raw_connection();
    const auto exists = c.exec("SELECT to_regclass('history_schema') IS NOT NULL", {});
    if (text_at(exists.get(), 0, 0) != "t") return 0;
    const auto r = c.exec("SELECT coalesce(max(version), 0) FROM history_schema", {});
    return static_cast<int>(int_at(r.get(), 0, 0));
  } catch (const HistoryError&) {
    drop_broken_connection();
    throw;
  }
}

// Runs the body on the migrated connection `c`; a failure rolls back and forgets a broken connection.
#define VELMORA_PG_GUARDED(...)         \
  std::lock_guard lock(mutex_);         \
  try {                                 \
    auto& c = connection();             \
    __VA_ARGS__                         \
  } catch (const HistoryError&) {       \
    drop_broken_connection();           \
    throw;                              \
  }

// True if the event was new, false if one with its ID was already stored.
bool PostgresHistoryStore::record(const Event& event, const Configuration& configuration) {
  return record_all({{event, configuration}}) == 1;
}

// A batch travels as two JSON documents (its configurations and its events) and is stored by
// two statements, whatever its size: a station's backlog drains at the database's pace rather
// than at one round trip per row. The effect is that of recording the events one by one in
// their order: an event already stored (or twice in the batch) is left out; a device's model
// and tag follow its newest event (equal times: the later one); a held configuration's first
// and last seen widen; the events are numbered (seq) in the batch's order.
std::size_t PostgresHistoryStore::record_all(const std::vector<std::pair<Event, Configuration>>& events) {
  // An empty batch returns without touching the connection.
  if (events.empty()) return 0;
  Json configurations = Json::array();
  Json rows = Json::array();
  int ord = 0;
  for (const auto& [event, configuration] : events) {
    // The configuration must carry the hash the event names, and that hash must match its XML.
    // Checks in this loop run before BEGIN, so one bad event refuses the whole batch with nothing
    // written.
    if (configuration.hash != event.configuration_hash || configuration.hash != configuration_hash(configuration.xml)) {
      throw HistoryError("The event does not refer to the configuration given with it.");
    }
    if (!looks_like_uuid(event.event_id)) throw HistoryError("The event's ID is not a UUID: " + event.event_id);
    configurations.push_back({{"hash", configuration.hash},
                              {"model", configuration.model},
                              {"tag", configuration.tag},
                              {"xml", configuration.xml},
                              {"fields", fields_to_json(configuration.fields)}});
    // ord carries the batch's order into the SQL, where rows have no order of their own. It
    // decides between duplicates and equal times and sets the order of insertion.
    rows.push_back({{"ord", ord++},
                    {"event_id", event.event_id},
                    {"unique_id", event.device.text()},
                    {"model", event.model},
                    {"tag", event.tag},
                    {"time_ms", to_millis(event.time)},
                    {"account", event.account},
                    {"station", event.station},
                    {"port", event.port},
                    {"action", std::string(action_text(event.action))},
                    {"counter", event.config_change_counter ? Json(*event.config_change_counter) : Json(nullptr)},
                    {"hash", event.configuration_hash},
                    {"changes", changes_to_json(event.changes)},
                    {"written", event.written},
                    {"not_written", event.not_written}});
  }
  const std::string at = from_millis_sql("f.time_ms");
  const std::string newest_at = from_millis_sql("n.time_ms");
  // f keeps the first row of each event ID not yet stored, n the newest row per device. d and h
  // get one row per key because an upsert may not touch the same row twice. d's RETURNING supplies
  // the device ids, as the other parts cannot see its new rows in the table. An event that another
  // station stores meanwhile falls to ON CONFLICT. For IDs X, X, Y with Y stored, the result is 1.
  VELMORA_PG_GUARDED({
    c.exec("BEGIN", {});
    c.exec("INSERT INTO history_configuration (hash, model, tag, xml, fields) "
           "SELECT DISTINCT ON (b.hash) b.hash, b.model, b.tag, b.xml, b.fields "
           "FROM jsonb_to_recordset($1::jsonb) AS b(hash text, model text, tag text, xml text, fields jsonb) "
           "ORDER BY b.hash ON CONFLICT (hash) DO NOTHING",
           {configurations.dump()});
    const auto added = c.exec(
        "WITH b AS (SELECT * FROM jsonb_to_recordset($1::jsonb) AS b(ord integer, event_id uuid, unique_id text, "
        "  model text, tag text, time_ms bigint, account text, station text, port text, action text, "
        "  counter integer, hash text, changes jsonb, written jsonb, not_written jsonb)), "
        "f AS (SELECT DISTINCT ON (b.event_id) b.* FROM b "
        "  WHERE NOT EXISTS (SELECT 1 FROM history_event e WHERE e.event_id = b.event_id) "
        "  ORDER BY b.event_id, b.ord), "
        "n AS (SELECT DISTINCT ON (f.unique_id) f.unique_id, f.model, f.tag, f.time_ms FROM f "
        "  ORDER BY f.unique_id, f.time_ms DESC, f.ord DESC), "
        "d AS (INSERT INTO history_device AS d (unique_id, model, last_tag, last_seen) "
        "  SELECT n.unique_id, n.model, n.tag, " + newest_at + " FROM n ORDER BY n.unique_id "
        "  ON CONFLICT (unique_id) DO UPDATE SET "
        "  model = CASE WHEN excluded.last_seen >= d.last_seen THEN excluded.model ELSE d.model END, "
        "  last_tag = CASE WHEN excluded.last_seen >= d.last_seen THEN excluded.last_tag ELSE d.last_tag END, "
        "  last_seen = greatest(d.last_seen, excluded.last_seen) RETURNING d.id, d.unique_id), "
        "h AS (INSERT INTO history_held AS h (device_id, configuration_hash, first_seen, last_seen) "
        "  SELECT d.id, f.hash, min(" + at + "), max(" + at + ") FROM f JOIN d ON d.unique_id = f.unique_id "
        "  GROUP BY d.id, f.hash ORDER BY d.id, f.hash "
        "  ON CONFLICT (device_id, configuration_hash) DO UPDATE SET "
        "  first_seen = least(h.first_seen, excluded.first_seen), "
        "  last_seen = greatest(h.last_seen, excluded.last_seen)), "
        "e AS (INSERT INTO history_event (event_id, device_id, time, account, station, port, action, "
        "  config_change_counter, configuration_hash, tag, changes, written, not_written) "
        "  SELECT f.event_id, d.id, " + at + ", f.account, f.station, f.port, f.action, f.counter, f.hash, f.tag, "
        "  f.changes, f.written, f.not_written FROM f JOIN d ON d.unique_id = f.unique_id ORDER BY f.ord "
        "  ON CONFLICT (event_id) DO NOTHING RETURNING 1) "
        "SELECT count(*) FROM e",
        {rows.dump()});
    c.exec("COMMIT", {});
    return static_cast<std::size_t>(int_at(added.get(), 0, 0));
  })
}

// Lists the devices seen last first; d.id settles equal times so that pages do not overlap. The
// total covers all devices, not just the page, and comes from its own statement, so a write by
// another station in between can make the two differ.
Page<DeviceSummary> PostgresHistoryStore::list_devices(PageRequest page) {
  VELMORA_PG_GUARDED({
    Page<DeviceSummary> out;
    const auto total = c.exec("SELECT count(*) FROM history_device", {});
    out.total = static_cast<std::size_t>(int_at(total.get(), 0, 0));
    const auto r = c.exec("SELECT d.unique_id, d.model, d.last_tag, " + to_millis_sql("d.last_seen") +
                              ", (SELECT count(*) FROM history_held h WHERE h.device_id = d.id), "
                              "(SELECT count(*) FROM history_event e WHERE e.device_id = d.id) "
                              "FROM history_device d ORDER BY d.last_seen DESC, d.id DESC LIMIT $1 OFFSET $2",
                          {std::to_string(capped(page.limit)), std::to_string(page.offset)});
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      DeviceSummary s;
      // The column numbers follow the SELECT above: 3 is the time in milliseconds, 4 and 5 are the
      // two counts.
      s.device = unique_id_at(r.get(), row, 0);
      s.model = text_at(r.get(), row, 1);
      s.last_tag = text_at(r.get(), row, 2);
      s.last_seen = from_millis(int_at(r.get(), row, 3));
      s.configurations = static_cast<std::size_t>(int_at(r.get(), row, 4));
      s.events = static_cast<std::size_t>(int_at(r.get(), row, 5));
      out.items.push_back(std::move(s));
    }
    return out;
  })
}

// Newest events first; at equal times seq puts the one recorded later in front. A device that was
// never recorded gives a total of 0 and no items rather than an error.
Page<Event> PostgresHistoryStore::list_events(const UniqueId& device, PageRequest page) {
  VELMORA_PG_GUARDED({
    Page<Event> out;
    const auto total = c.exec(
        "SELECT count(*) FROM history_event e JOIN history_device d ON d.id = e.device_id WHERE d.unique_id = $1",
        {device.text()});
    out.total = static_cast<std::size_t>(int_at(total.get(), 0, 0));
    const auto r = c.exec("SELECT " + event_columns() +
                              " FROM history_event e JOIN history_device d ON d.id = e.device_id "
                              "WHERE d.unique_id = $1 ORDER BY e.time DESC, e.seq DESC LIMIT $2 OFFSET $3",
                          {device.text(), std::to_string(capped(page.limit)), std::to_string(page.offset)});
    for (int row = 0; row < PQntuples(r.get()); ++row) out.items.push_back(event_at(r.get(), row));
    return out;
  })
}

std::optional<Event> PostgresHistoryStore::find_event(const std::string& event_id) {
  // Text that is no UUID cannot name a stored event, so the answer is "not found" without a query,
  // where the ::uuid cast would raise an error.
  if (!looks_like_uuid(event_id)) return std::nullopt;
  VELMORA_PG_GUARDED({
    const auto r = c.exec("SELECT " + event_columns() +
                              " FROM history_event e JOIN history_device d ON d.id = e.device_id "
                              "WHERE e.event_id = $1::uuid",
                          {event_id});
    if (PQntuples(r.get()) == 0) return std::optional<Event>{};
    return std::optional<Event>{event_at(r.get(), 0)};
  })
}

// Relies on the newest-first order of list_events(), which also does the locking and the error
// handling.
std::optional<Event> PostgresHistoryStore::last_event(const UniqueId& device) {
  auto page = list_events(device, {0, 1});
  if (page.items.empty()) return std::nullopt;
  std::optional<Event> newest(std::move(page.items.front()));
  return newest;
}

// Gives nullopt for an unknown hash. Model and tag are those stored first with the hash, since
// record_all() leaves an existing configuration row as it is.
std::optional<Configuration> PostgresHistoryStore::configuration(const std::string& hash) {
  VELMORA_PG_GUARDED({
    const auto r =
        c.exec("SELECT hash, model, tag, xml, fields::text FROM history_configuration WHERE hash = $1", {hash});
    if (PQntuples(r.get()) == 0) return std::optional<Configuration>{};
    try {
      return std::optional<Configuration>{Configuration{text_at(r.get(), 0, 0), text_at(r.get(), 0, 1),
                                                        text_at(r.get(), 0, 2), text_at(r.get(), 0, 3),
                                                        fields_from_json(Json::parse(text_at(r.get(), 0, 4)))}};
    } catch (const Json::exception& error) {
      // Translated inside the guarded body, so that the guard sees a HistoryError and does its
      // cleanup.
      throw HistoryError(std::string("The history database holds an unreadable configuration: ") + error.what());
    }
  })
}

// Unlike the paged lists this one is complete and runs from the longest unseen to the latest seen.
// prune() sorts by the same three columns in reverse, so what it keeps is the tail of this list.
std::vector<HeldConfiguration> PostgresHistoryStore::configurations(const UniqueId& device) {
  VELMORA_PG_GUARDED({
    const auto r = c.exec("SELECT h.configuration_hash, c.model, c.tag, " + to_millis_sql("h.first_seen") + ", " +
                              to_millis_sql("h.last_seen") +
                              " FROM history_held h JOIN history_device d ON d.id = h.device_id "
                              "JOIN history_configuration c ON c.hash = h.configuration_hash "
                              "WHERE d.unique_id = $1 ORDER BY h.last_seen, h.first_seen, h.configuration_hash",
                          {device.text()});
    std::vector<HeldConfiguration> out;
    out.reserve(static_cast<std::size_t>(PQntuples(r.get())));
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      out.push_back({text_at(r.get(), row, 0), text_at(r.get(), row, 1), text_at(r.get(), row, 2),
                     from_millis(int_at(r.get(), row, 3)), from_millis(int_at(r.get(), row, 4))});
    }
    return out;
  })
}

// Keeps the `keep` configurations the device held most recently and returns how many were dropped:
// of 5 held with keep 2, OFFSET 2 selects the 3 seen longest ago. Their events go too, while the
// device's row stays, even with keep 0. FOR UPDATE locks that row, so a record_all() for the same
// device waits until the end. All of it is one transaction.
std::size_t PostgresHistoryStore::prune(const UniqueId& device, std::size_t keep) {
  VELMORA_PG_GUARDED({
    c.exec("BEGIN", {});
    const auto found = c.exec("SELECT id FROM history_device WHERE unique_id = $1 FOR UPDATE", {device.text()});
    if (PQntuples(found.get()) == 0) {
      // Nothing was changed, but the transaction has to end, or the shared connection would stay
      // inside it for the next call.
      c.exec("COMMIT", {});
      return std::size_t{0};
    }
    const std::string device_id = text_at(found.get(), 0, 0);
    const auto dropped = c.exec(
        "SELECT configuration_hash FROM history_held WHERE device_id = $1::bigint "
        "ORDER BY last_seen DESC, first_seen DESC, configuration_hash DESC OFFSET $2",
        {device_id, std::to_string(keep)});
    const int count = PQntuples(dropped.get());
    for (int row = 0; row < count; ++row) {
      const std::string hash = text_at(dropped.get(), row, 0);
      c.exec("DELETE FROM history_event WHERE device_id = $1::bigint AND configuration_hash = $2", {device_id, hash});
      // This must come before the next DELETE, which removes a configuration only when no device
      // holds it any more; with this device's own row still present it would find a holder and
      // remove nothing.
      c.exec("DELETE FROM history_held WHERE device_id = $1::bigint AND configuration_hash = $2", {device_id, hash});
      c.exec("DELETE FROM history_configuration WHERE hash = $1 AND NOT EXISTS "
             "(SELECT 1 FROM history_held WHERE configuration_hash = $1)",
             {hash});
    }
    c.exec("COMMIT", {});
    return static_cast<std::size_t>(count);
  })
}

// One statement takes all counts, so they belong to the same moment. The size includes indexes and
// out-of-line storage of the four tables but not history_schema; as it is space on disk, it need
// not shrink right after prune().
Statistics PostgresHistoryStore::statistics() {
  VELMORA_PG_GUARDED({
    const auto r = c.exec(
        "SELECT (SELECT count(*) FROM history_device), (SELECT count(*) FROM history_configuration), "
        "(SELECT count(*) FROM history_event), "
        "pg_total_relation_size('history_device') + pg_total_relation_size('history_configuration') + "
        "pg_total_relation_size('history_held') + pg_total_relation_size('history_event')",
        {});
    Statistics s;
    s.devices = static_cast<std::size_t>(int_at(r.get(), 0, 0));
    s.configurations = static_cast<std::size_t>(int_at(r.get(), 0, 1));
    s.events = static_cast<std::size_t>(int_at(r.get(), 0, 2));
    s.bytes = static_cast<std::uintmax_t>(int_at(r.get(), 0, 3));
    return s;
  })
}

#undef VELMORA_PG_GUARDED

// Tells an operator in plain lines whether this URL will work. It runs only queries on a
// connection of its own and creates or migrates nothing, so it can be used before the station
// first starts.
PlantDatabaseCheck check_plant_database(const std::string& url) {
  PlantDatabaseCheck check;
  const std::string shown = redact_url(url);
  std::unique_ptr<PostgresHistoryStore::Connection> c;
  try {
    c = std::make_unique<PostgresHistoryStore::Connection>(url, shown, std::chrono::seconds{10});
  } catch (const HistoryError& e) {
    // A failed connection has its own handler because only here does the advice on host, password
    // and pg_hba.conf apply.
    check.lines.emplace_back(e.what());
    check.lines.emplace_back("Check the host, port and database name of \"history_url\", that the server admits this "
                             "station (pg_hba.conf) and the role's password (in the password file ~/.pgpass or "
                             "PGPASSFILE).");
    return check;
  }
  try {
    const auto who = c->exec("SELECT current_user, current_database(), current_schema(), "
                             "current_setting('server_version')",
                             {});
    check.lines.push_back(fmt::format("Connected to {} as role {} (database {}, schema {}, PostgreSQL {}).", shown,
                                      text_at(who.get(), 0, 0), text_at(who.get(), 0, 1), text_at(who.get(), 0, 2),
                                      text_at(who.get(), 0, 3)));
    const int known = postgresql_known_schema_version();
    const auto exists = c->exec("SELECT to_regclass('history_schema') IS NOT NULL", {});
    // Stays 0 when history_schema is missing, which leads to the branch for a schema still to be
    // made.
    int version = 0;
    if (text_at(exists.get(), 0, 0) == "t") {
      const auto r = c->exec("SELECT coalesce(max(version), 0) FROM history_schema", {});
      version = static_cast<int>(int_at(r.get(), 0, 0));
    }
    if (version > known) {
      check.lines.push_back(fmt::format("The schema has version {}, newer than this station knows ({}): install the "
                                        "newer velmora-service on this station.",
                                        version, known));
      return check;
    }
    // The station will migrate when it starts, so what matters here is the right to create tables.
    // The table rights are not asked for, since some tables may not exist yet.
    if (version < known) {
      const auto may_create = c->exec("SELECT has_schema_privilege(current_schema(), 'CREATE')", {});
      // Without a current schema the answer is NULL, which reads as an empty text and counts as
      // "may not create".
      const bool create = text_at(may_create.get(), 0, 0) == "t";
      check.lines.push_back(fmt::format(
          "The schema has version {}; this station brings it to version {} when it starts{}.", version, known,
          create ? "" : ", but the role may not create tables in the schema: grant it CREATE on the schema"));
      check.usable = create;
      return check;
    }
    // From here on the versions are equal. bool_and gives true only if the role has all four
    // rights on all four tables; a missing table makes the query itself fail and ends in the
    // handler below.
    const auto rights = c->exec(
        "SELECT bool_and(has_table_privilege(t, 'SELECT') AND has_table_privilege(t, 'INSERT') AND "
        "has_table_privilege(t, 'UPDATE') AND has_table_privilege(t, 'DELETE')) FROM unnest(ARRAY["
        "'history_device', 'history_configuration', 'history_held', 'history_event']) AS t",
        {});
    if (text_at(rights.get(), 0, 0) != "t") {
      check.lines.emplace_back("The role may not read and write every history table: grant it SELECT, INSERT, "
                               "UPDATE and DELETE on them (and USAGE on their sequences).");
      return check;
    }
    const auto counts = c->exec("SELECT (SELECT count(*) FROM history_device), (SELECT count(*) FROM history_event)", {});
    check.lines.push_back(fmt::format("The schema has version {}, as this station knows; {} devices, {} events.", version,
                                      text_at(counts.get(), 0, 0), text_at(counts.get(), 0, 1)));
    // Set last, after the counts have shown that the tables can really be read.
    check.usable = true;
  } catch (const HistoryError& e) {
    // Lines gathered before the failure are kept, so the report shows how far the check got.
    check.lines.emplace_back(e.what());
  }
  return check;
}

}  // namespace velmora::web::history
