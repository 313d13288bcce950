// The history in a plant's PostgreSQL database, shared by every station (through libpq).
//
// The schema is the service's own: created on first use, versioned in history_schema and
// brought up to date when a station connects, under an advisory lock so that stations starting
// at once do not race. A station that finds a newer schema than it knows refuses to write.
//
// One store holds one connection, used by one caller at a time; it connects on first use and
// again after the connection broke, so a store can be made while the database is away. The
// connection URL may carry a password; no message of this store shows it (see redact_url).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/velmora/history_store.hpp"

namespace velmora::web::history {

// The URL (or key=value connection string) with any password replaced by "***": the password
// of the user information and a "password" parameter.
std::string redact_url(std::string_view url);

// The schema version this program knows: the newest of its PostgreSQL migrations.
int postgresql_known_schema_version();

// What a station finds in the plant database, for the service's check command: each finding
// one line; `usable` when the station can record there (connects, the schema is not newer than
// it knows, the role may read and write the tables or may create them).
struct PlantDatabaseCheck {
  bool usable = false;
  std::vector<std::string> lines;
};
PlantDatabaseCheck check_plant_database(const std::string& url);

class PostgresHistoryStore final : public HistoryStore {
 public:
  // `url`: libpq's URL or connection string ("postgresql://HOST/DB?..."). Does not connect.
  explicit PostgresHistoryStore(std::string url, std::chrono::seconds connect_timeout = std::chrono::seconds{5});
  ~PostgresHistoryStore() override;
  PostgresHistoryStore(const PostgresHistoryStore&) = delete;
  PostgresHistoryStore& operator=(const PostgresHistoryStore&) = delete;

  // Connects (when not connected) and brings the schema up to date; HistoryError when the
  // database cannot be reached, refuses the role, or holds a newer schema.
  void open();

  bool record(const Event& event, const Configuration& configuration) override;
  Page<DeviceSummary> list_devices(PageRequest page) override;
  Page<Event> list_events(const UniqueId& device, PageRequest page) override;
  std::optional<Event> find_event(const std::string& event_id) override;
  std::optional<Event> last_event(const UniqueId& device) override;
  std::optional<Configuration> configuration(const std::string& hash) override;
  std::vector<HeldConfiguration> configurations(const UniqueId& device) override;
  std::size_t prune(const UniqueId& device, std::size_t keep) override;
  Statistics statistics() override;

  // In their order in one transaction: all or none are stored.
  std::size_t record_all(const std::vector<std::pair<Event, Configuration>>& events) override;

  // The schema version of the database (0: no schema yet); connects, does not migrate.
  int schema_version();

  // Whether the store holds a working connection (after a failure: the database answered but
  // refused, rather than being away).
  bool connected();

  // The URL without its password, for messages.
  const std::string& display_url() const { return display_url_; }

 private:
  class Connection;
  friend PlantDatabaseCheck check_plant_database(const std::string& url);
  Connection& connection();  // connected and migrated; mutex_ held
  Connection& raw_connection();  // connected only; mutex_ held
  void drop_broken_connection();

  std::string url_;
  std::string display_url_;
  std::chrono::seconds connect_timeout_;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  bool migrated_ = false;
};

}  // namespace velmora::web::history
