/*
 * Stores events, the devices they belong to and the configurations they refer to in one SQLite
 * file, and reads them back page by page. An operation borrows a connection through connect(),
 * which reuses an idle one or opens another, and the Lease returns it when the operation ends.
 * Writers run in an IMMEDIATE transaction declared after the Lease, so the transaction ends, by
 * commit or rollback, before the connection goes back to the pool. The constructor must finish its
 * migration before any other call, since the queries expect the newest schema.
 */
#include "web/velmora/history_sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "web/velmora/history_migrations.hpp"

namespace velmora::web::history {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

// How long a statement waits for a lock held by another connection, here 5 seconds, before SQLite
// reports it as busy and the operation fails.
constexpr int kBusyTimeoutMs = 5000;
// Limits only the connections kept for reuse, not those open at once: with 20 operations running,
// 20 connections are open, 16 are kept afterwards and the other 4 are closed.
constexpr std::size_t kMaxIdleConnections = 16;

// Times are stored as whole milliseconds since the epoch, so anything finer is cut off and an
// event read back can differ from the one recorded by less than a millisecond.
std::int64_t to_millis(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
Clock::time_point from_millis(std::int64_t ms) {
  return Clock::time_point{std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds{ms})};
}

std::size_t capped(std::size_t limit) { return std::min(limit, kMaxPageSize); }
// Clamps before the cast because a huge count would turn negative. In prune(), a keep of the
// largest size_t would become -1, which SQLite takes as offset 0, and every held configuration
// would be dropped instead of none.
std::int64_t as_int(std::size_t n) { return static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX)); }

// Fields are stored as [telegram_identifier, attribute_name, value, unit, group_id,
// group_ranking, group_parent, subgroup_ranking]: about half the size of named keys.
std::string fields_to_text(const std::vector<ConfigField>& fields) {
  // Starts as an array and not as the default null, so that an empty list is stored as "[]".
  Json out = Json::array();
  for (const auto& f : fields) {
    out.push_back(Json::array({f.telegram_identifier, f.attribute_name, f.value, f.unit, f.group_id,
                               f.group_ranking, f.group_parent, f.subgroup_ranking}));
  }
  return out.dump();
}
// Reads the values by position, so the order here must match fields_to_text(), and rows already
// stored keep the old order. A missing element or a wrong type throws a JSON exception, which the
// public operations turn into HistoryError.
std::vector<ConfigField> fields_from_text(const std::string& text) {
  std::vector<ConfigField> fields;
  const Json in = Json::parse(text);
  fields.reserve(in.size());
  for (const auto& f : in) {
    fields.push_back({f.at(0).get<std::string>(), f.at(1).get<std::string>(), f.at(2).get<std::string>(),
                      f.at(3).get<std::string>(), f.at(4).get<int>(), f.at(5).get<int>(), f.at(6).get<int>(),
                      f.at(7).get<int>()});
  }
  return fields;
}

// Changes as [telegram_identifier, attribute_name, before, after].
std::string changes_to_text(const std::vector<FieldChange>& changes) {
  Json out = Json::array();
  for (const auto& c : changes) out.push_back(Json::array({c.telegram_identifier, c.attribute_name, c.before, c.after}));
  return out.dump();
}
std::vector<FieldChange> changes_from_text(const std::string& text) {
  std::vector<FieldChange> changes;
  for (const auto& c : Json::parse(text)) {
    changes.push_back({c.at(0).get<std::string>(), c.at(1).get<std::string>(), c.at(2).get<std::string>(),
                       c.at(3).get<std::string>()});
  }
  return changes;
}
std::string names_to_text(const std::vector<std::string>& names) { return Json(names).dump(); }
std::vector<std::string> names_from_text(const std::string& text) {
  return Json::parse(text).get<std::vector<std::string>>();
}

// read_event() takes these columns by index, so both must change together. A query using the list
// must name the event table e and the device table d.
constexpr const char* kEventColumns =
    "e.event_id, d.unique_id, d.model, e.time, e.account, e.station, e.port, e.action, "
    "e.config_change_counter, e.configuration_hash, e.tag, e.changes, e.written, e.not_written";

// Expects a statement that stands on a row selected with kEventColumns. A unique ID or action that
// cannot be parsed throws, so one such row fails the whole page that contains it.
Event read_event(SQLite::Statement& q) {
  Event e;
  e.event_id = q.getColumn(0).getString();
  const auto device = UniqueId::parse(q.getColumn(1).getString());
  if (!device) throw HistoryError("the history holds an unreadable unique ID: " + q.getColumn(1).getString());
  e.device = *device;
  e.model = q.getColumn(2).getString();
  e.time = from_millis(q.getColumn(3).getInt64());
  e.account = q.getColumn(4).getString();
  e.station = q.getColumn(5).getString();
  e.port = q.getColumn(6).getString();
  const auto action = action_from_text(q.getColumn(7).getString());
  if (!action) throw HistoryError("the history holds an unknown action: " + q.getColumn(7).getString());
  e.action = *action;
  // NULL leaves the counter unset, which keeps "no counter known" apart from a counter of 0.
  if (!q.getColumn(8).isNull()) e.config_change_counter = q.getColumn(8).getInt();
  e.configuration_hash = q.getColumn(9).getString();
  e.tag = q.getColumn(10).getString();
  e.changes = changes_from_text(q.getColumn(11).getString());
  e.written = names_from_text(q.getColumn(12).getString());
  e.not_written = names_from_text(q.getColumn(13).getString());
  return e;
}

std::unique_ptr<SQLite::Database> open_connection(const std::filesystem::path& file) {
  auto db = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                               kBusyTimeoutMs);
  db->setBusyTimeout(kBusyTimeoutMs);
  db->exec("PRAGMA foreign_keys = ON");
  // In WAL mode a commit is in the file's log when record() returns, so it survives a killed
  // service; only a power cut can lose the last commits before a checkpoint (never the file's
  // consistency). A sync per commit (FULL) would cost a disk flush on every read.
  db->exec("PRAGMA synchronous = NORMAL");
  return db;
}

// Runs every migration newer than the file's version (PRAGMA user_version), each with the
// version step in the same transaction, so a failed migration leaves the file as it was.
void migrate(SQLite::Database& db, const std::filesystem::path& file) {
  const auto migrations = sqlite_migrations();
  // Takes the last entry as the newest, so the migrations must be listed in ascending order of
  // version.
  const int known = migrations.empty() ? 0 : migrations.back().version;
  // IMMEDIATE takes the write lock before the version is read. When two processes open the same
  // old file, the second waits here and then sees the version the first one left, instead of
  // running the same migrations again.
  SQLite::Transaction t(db, SQLite::TransactionBehavior::IMMEDIATE);
  const int version = db.execAndGet("PRAGMA user_version").getInt();
  if (version > known) {
    throw HistoryError(fmt::format(
        "The history {} has schema version {}, newer than this program knows ({}); use a newer version of "
        "the service for it.",
        file.string(), version, known));
  }
  // All pending migrations share the one transaction. A file at version 2 with migrations 1 to 4
  // skips 1 and 2, then runs 3 and 4; if 4 fails, 3 is undone as well. A migration must therefore
  // not begin or commit a transaction itself.
  for (const auto& m : migrations) {
    if (m.version <= version) continue;
    db.exec(std::string(m.sql));
    db.exec(fmt::format("PRAGMA user_version = {}", m.version));
  }
  t.commit();
}

}  // namespace

// Holds one borrowed connection for the length of an operation and gives it back on every way out,
// exceptions included. It can be neither copied nor moved; connect() builds it directly in the
// caller's variable. It keeps a plain pointer to the store, so it must not outlive it.
class SqliteHistoryStore::Lease {
 public:
  Lease(SqliteHistoryStore& owner, std::unique_ptr<SQLite::Database> db) : owner_(&owner), db_(std::move(db)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (db_) owner_->give_back(std::move(db_));
  }
  SQLite::Database& operator*() { return *db_; }
  SQLite::Database* operator->() { return db_.get(); }

 private:
  SqliteHistoryStore* owner_;
  std::unique_ptr<SQLite::Database> db_;
};

SqliteHistoryStore::SqliteHistoryStore(std::filesystem::path file) : file_(std::move(file)) {
  try {
    // Owner-only: it names accounts and holds every device's configuration.
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // The file is created here only for its permissions; an existing one keeps its content and
    // mode. A failed open is not reported at this point, because SQLite meets the same problem on
    // the next line and gives the message. An empty file is a valid new database.
    if (fd >= 0) ::close(fd);
    auto db = open_connection(file_);
    // WAL mode is recorded in the file, so setting it once here also covers the connections opened
    // later. It cannot be changed inside a transaction and so comes before migrate().
    db->exec("PRAGMA journal_mode = WAL");
    migrate(*db, file_);
    give_back(std::move(db));
  } catch (const SQLite::Exception& e) {
    throw HistoryError(fmt::format("The history {} cannot be opened: {}", file_.string(), e.what()));
  }
}

// Defined here and not in the header, where SQLite::Database is only declared: destroying the idle
// connections needs the complete type.
SqliteHistoryStore::~SqliteHistoryStore() = default;

// Takes the connection returned last, if there is one. The lock covers only the idle list; a new
// connection is opened after it is released, so a slow open does not hold up other threads.
SqliteHistoryStore::Lease SqliteHistoryStore::connect() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto db = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(db));
    }
  }
  return Lease(*this, open_connection(file_));
}

void SqliteHistoryStore::give_back(std::unique_ptr<SQLite::Database> db) {
  // A connection still inside a transaction must not reach the next borrower, whose own BEGIN
  // would fail. Returning here destroys it, and closing it rolls the open transaction back.
  if (!db->getHandle() || !sqlite3_get_autocommit(db->getHandle())) return;
  std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(db));
}

int SqliteHistoryStore::schema_version() {
  auto db = connect();
  return db->execAndGet("PRAGMA user_version").getInt();
}

// Every public operation turns the library's failures into HistoryError.
#define VELMORA_HISTORY_GUARD(doing)                                          \
  catch (const SQLite::Exception& e) {                                       \
    throw HistoryError(fmt::format("The history cannot {}: {}", doing, e.what())); \
  }                                                                          \
  catch (const nlohmann::json::exception& e) {                               \
    throw HistoryError(fmt::format("The history holds an unreadable row ({}): {}", doing, e.what())); \
  }

namespace {

// One event inside the caller's transaction; false when its ID is already stored.
bool insert_event(SQLite::Database& db, const Event& event, const Configuration& configuration) {
  // The hash is computed again from the XML, since configurations are shared by hash: a wrong one
  // would attach this XML to every event that refers to that hash.
  if (configuration.hash != event.configuration_hash || configuration.hash != configuration_hash(configuration.xml)) {
    throw HistoryError("The event does not refer to the configuration given with it.");
  }
  {
    // Checked before anything is written, so a repeated event changes neither the device nor the
    // held times. The caller's IMMEDIATE transaction keeps other writers from adding the same ID
    // between this check and the insert.
    SQLite::Statement exists(db, "SELECT 1 FROM history_event WHERE event_id = ?");
    exists.bind(1, event.event_id);
    if (exists.executeStep()) return false;
  }
  const std::int64_t time = to_millis(event.time);
  {
    SQLite::Statement q(db,
                        "INSERT INTO history_configuration(hash, model, tag, xml, fields) VALUES (?, ?, ?, ?, ?) "
                        "ON CONFLICT(hash) DO NOTHING");
    // When the hash is already stored, the existing row stays as it is, including its model, tag
    // and fields.
    q.bind(1, configuration.hash);
    q.bind(2, configuration.model);
    q.bind(3, configuration.tag);
    q.bind(4, configuration.xml);
    q.bind(5, fields_to_text(configuration.fields));
    q.exec();
  }
  std::int64_t device_id = 0;
  {
    // model and tag follow the newest event; an older event delivered late changes neither.
    SQLite::Statement q(db,
                        "INSERT INTO history_device(unique_id, model, last_tag, last_seen) VALUES (?, ?, ?, ?) "
                        "ON CONFLICT(unique_id) DO UPDATE SET "
                        "model = CASE WHEN excluded.last_seen >= last_seen THEN excluded.model ELSE model END, "
                        "last_tag = CASE WHEN excluded.last_seen >= last_seen THEN excluded.last_tag ELSE last_tag END, "
                        "last_seen = max(last_seen, excluded.last_seen) "
                        "RETURNING id");
    q.bind(1, event.device.text());
    q.bind(2, event.model);
    q.bind(3, event.tag);
    q.bind(4, time);
    // RETURNING yields the id for a new device and for an updated one, because the conflict is
    // resolved by an update; DO NOTHING would return no row for a known device. With equal times
    // the event recorded later sets model and tag.
    if (!q.executeStep()) throw HistoryError("The history cannot record the device.");
    device_id = q.getColumn(0).getInt64();
  }
  {
    SQLite::Statement q(db,
                        "INSERT INTO history_held(device_id, configuration_hash, first_seen, last_seen) "
                        "VALUES (?, ?, ?, ?) ON CONFLICT(device_id, configuration_hash) DO UPDATE SET "
                        "first_seen = min(first_seen, excluded.first_seen), "
                        "last_seen = max(last_seen, excluded.last_seen)");
    // The held period only ever widens. With 1000 to 2000 stored, an event at 1500 changes
    // nothing, while one at 500 makes it 500 to 2000, so events may arrive in any order.
    q.bind(1, device_id);
    q.bind(2, configuration.hash);
    q.bind(3, time);
    q.bind(4, time);
    q.exec();
  }
  {
    SQLite::Statement q(db,
                        "INSERT INTO history_event(event_id, device_id, time, account, station, port, action, "
                        "config_change_counter, configuration_hash, tag, changes, written, not_written) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, event.event_id);
    q.bind(2, device_id);
    q.bind(3, time);
    q.bind(4, event.account);
    q.bind(5, event.station);
    q.bind(6, event.port);
    q.bind(7, std::string(action_text(event.action)));
    if (event.config_change_counter) {
      q.bind(8, *event.config_change_counter);
    } else {
      // Binding without a value stores NULL, which read_event() turns back into an unset counter.
      q.bind(8);
    }
    q.bind(9, event.configuration_hash);
    q.bind(10, event.tag);
    q.bind(11, changes_to_text(event.changes));
    q.bind(12, names_to_text(event.written));
    q.bind(13, names_to_text(event.not_written));
    q.exec();
  }
  return true;
}

}  // namespace

bool SqliteHistoryStore::record(const Event& event, const Configuration& configuration) {
  try {
    auto db = connect();
    SQLite::Transaction t(*db, SQLite::TransactionBehavior::IMMEDIATE);
    const bool added = insert_event(*db, event, configuration);
    // For an event already stored nothing was written, and the transaction simply rolls back when
    // it goes out of scope.
    if (added) t.commit();
    return added;
  }
  VELMORA_HISTORY_GUARD("record the event")
}

std::size_t SqliteHistoryStore::record_all(const std::vector<std::pair<Event, Configuration>>& events) {
  try {
    auto db = connect();
    SQLite::Transaction t(*db, SQLite::TransactionBehavior::IMMEDIATE);
    std::size_t added = 0;
    // An ID that appears twice in the list is counted once, since the second check already sees
    // the row inserted before it. An exception on any event skips the commit and undoes the
    // earlier ones.
    for (const auto& [event, configuration] : events) added += insert_event(*db, event, configuration) ? 1 : 0;
    t.commit();
    return added;
  }
  VELMORA_HISTORY_GUARD("record the events")
}

Page<DeviceSummary> SqliteHistoryStore::list_devices(PageRequest page) {
  try {
    auto db = connect();
    Page<DeviceSummary> out;
    out.total = static_cast<std::size_t>(db->execAndGet("SELECT count(*) FROM history_device").getInt64());
    SQLite::Statement q(*db,
                        "SELECT d.unique_id, d.model, d.last_tag, d.last_seen, "
                        "(SELECT count(*) FROM history_held h WHERE h.device_id = d.id), "
                        "(SELECT count(*) FROM history_event e WHERE e.device_id = d.id) "
                        "FROM history_device d ORDER BY d.last_seen DESC, d.id DESC LIMIT ? OFFSET ?");
    // The limit is cut to kMaxPageSize, so a caller asking for more must go on by offset. The id
    // in the sort order gives devices with equal times a fixed place, without which a device could
    // appear on two pages or on none.
    q.bind(1, as_int(capped(page.limit)));
    q.bind(2, as_int(page.offset));
    while (q.executeStep()) {
      DeviceSummary s;
      const auto device = UniqueId::parse(q.getColumn(0).getString());
      if (!device) throw HistoryError("the history holds an unreadable unique ID: " + q.getColumn(0).getString());
      s.device = *device;
      s.model = q.getColumn(1).getString();
      s.last_tag = q.getColumn(2).getString();
      s.last_seen = from_millis(q.getColumn(3).getInt64());
      s.configurations = static_cast<std::size_t>(q.getColumn(4).getInt64());
      s.events = static_cast<std::size_t>(q.getColumn(5).getInt64());
      out.items.push_back(std::move(s));
    }
    return out;
  }
  VELMORA_HISTORY_GUARD("list the devices")
}

Page<Event> SqliteHistoryStore::list_events(const UniqueId& device, PageRequest page) {
  try {
    auto db = connect();
    Page<Event> out;
    {
      SQLite::Statement q(*db,
                          "SELECT count(*) FROM history_event e JOIN history_device d ON d.id = e.device_id "
                          "WHERE d.unique_id = ?");
      q.bind(1, device.text());
      // count(*) without grouping gives exactly one row, so an unknown device yields a total of 0
      // and an empty page instead of an error.
      q.executeStep();
      out.total = static_cast<std::size_t>(q.getColumn(0).getInt64());
    }
    SQLite::Statement q(*db, fmt::format("SELECT {} FROM history_event e JOIN history_device d ON d.id = e.device_id "
                                         "WHERE d.unique_id = ? ORDER BY e.time DESC, e.seq DESC LIMIT ? OFFSET ?",
                                         kEventColumns));
    q.bind(1, device.text());
    q.bind(2, as_int(capped(page.limit)));
    q.bind(3, as_int(page.offset));
    while (q.executeStep()) out.items.push_back(read_event(q));
    return out;
  }
  VELMORA_HISTORY_GUARD("list the events")
}

std::optional<Event> SqliteHistoryStore::find_event(const std::string& event_id) {
  try {
    auto db = connect();
    SQLite::Statement q(*db, fmt::format("SELECT {} FROM history_event e JOIN history_device d ON d.id = e.device_id "
                                         "WHERE e.event_id = ?",
                                         kEventColumns));
    q.bind(1, event_id);
    if (!q.executeStep()) return std::nullopt;
    return read_event(q);
  }
  VELMORA_HISTORY_GUARD("find the event")
}

std::optional<Event> SqliteHistoryStore::last_event(const UniqueId& device) {
  // Relies on list_events() sorting newest first; of events with the same time, the one with the
  // highest seq wins.
  auto page = list_events(device, {0, 1});
  if (page.items.empty()) return std::nullopt;
  Event newest = std::move(page.items.front());
  return newest;
}

std::optional<Configuration> SqliteHistoryStore::configuration(const std::string& hash) {
  try {
    auto db = connect();
    SQLite::Statement q(*db, "SELECT hash, model, tag, xml, fields FROM history_configuration WHERE hash = ?");
    q.bind(1, hash);
    if (!q.executeStep()) return std::nullopt;
    return Configuration{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                         q.getColumn(3).getString(), fields_from_text(q.getColumn(4).getString())};
  }
  VELMORA_HISTORY_GUARD("read the configuration")
}

std::vector<HeldConfiguration> SqliteHistoryStore::configurations(const UniqueId& device) {
  try {
    auto db = connect();
    // Oldest first, the exact reverse of the order in prune(). Of five configurations listed here,
    // prune() with a keep of 2 drops the first three.
    SQLite::Statement q(*db,
                        "SELECT h.configuration_hash, c.model, c.tag, h.first_seen, h.last_seen FROM history_held h "
                        "JOIN history_device d ON d.id = h.device_id "
                        "JOIN history_configuration c ON c.hash = h.configuration_hash "
                        "WHERE d.unique_id = ? ORDER BY h.last_seen, h.first_seen, h.configuration_hash");
    q.bind(1, device.text());
    std::vector<HeldConfiguration> out;
    while (q.executeStep()) {
      out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                     from_millis(q.getColumn(3).getInt64()), from_millis(q.getColumn(4).getInt64())});
    }
    return out;
  }
  VELMORA_HISTORY_GUARD("list the configurations")
}

// Keeps the configurations seen last and removes the others together with their events. The result
// counts configurations, not events. The device row itself stays, even with a keep of 0.
std::size_t SqliteHistoryStore::prune(const UniqueId& device, std::size_t keep) {
  try {
    auto db = connect();
    SQLite::Transaction t(*db, SQLite::TransactionBehavior::IMMEDIATE);
    std::int64_t device_id = 0;
    {
      SQLite::Statement q(*db, "SELECT id FROM history_device WHERE unique_id = ?");
      q.bind(1, device.text());
      if (!q.executeStep()) return 0;
      device_id = q.getColumn(0).getInt64();
    }
    // The hashes are collected first, so that no row is deleted while the query that finds them is
    // still running. SQLite accepts OFFSET only after a LIMIT, and -1 means no limit.
    std::vector<std::string> dropped;
    {
      SQLite::Statement q(*db,
                          "SELECT configuration_hash FROM history_held WHERE device_id = ? "
                          "ORDER BY last_seen DESC, first_seen DESC, configuration_hash DESC LIMIT -1 OFFSET ?");
      q.bind(1, device_id);
      q.bind(2, as_int(keep));
      while (q.executeStep()) dropped.push_back(q.getColumn(0).getString());
    }
    for (const auto& hash : dropped) {
      for (const char* sql : {"DELETE FROM history_event WHERE device_id = ? AND configuration_hash = ?",
                              "DELETE FROM history_held WHERE device_id = ? AND configuration_hash = ?"}) {
        SQLite::Statement q(*db, sql);
        q.bind(1, device_id);
        q.bind(2, hash);
        q.exec();
      }
      // Another device may hold the same configuration, so it goes only when no held row refers to
      // it. This device's held row must be deleted before, or it would keep the configuration
      // alive.
      SQLite::Statement q(*db,
                          "DELETE FROM history_configuration WHERE hash = ?1 AND NOT EXISTS "
                          "(SELECT 1 FROM history_held WHERE configuration_hash = ?1)");
      q.bind(1, hash);
      q.exec();
    }
    t.commit();
    return dropped.size();
  }
  VELMORA_HISTORY_GUARD("prune the device's configurations")
}

Statistics SqliteHistoryStore::statistics() {
  try {
    auto db = connect();
    Statistics s;
    s.devices = static_cast<std::size_t>(db->execAndGet("SELECT count(*) FROM history_device").getInt64());
    s.configurations =
        static_cast<std::size_t>(db->execAndGet("SELECT count(*) FROM history_configuration").getInt64());
    s.events = static_cast<std::size_t>(db->execAndGet("SELECT count(*) FROM history_event").getInt64());
    const auto pages = db->execAndGet("PRAGMA page_count").getInt64();
    const auto page_size = db->execAndGet("PRAGMA page_size").getInt64();
    s.bytes = static_cast<std::uintmax_t>(pages * page_size);
    // The error code form keeps a missing log file from throwing a filesystem error, which the
    // handlers below do not catch; the log then adds nothing to the size.
    std::error_code ec;
    const auto wal = std::filesystem::file_size(file_.string() + "-wal", ec);
    if (!ec) s.bytes += wal;
    return s;
  }
  VELMORA_HISTORY_GUARD("count its contents")
}

#undef VELMORA_HISTORY_GUARD

}  // namespace velmora::web::history
