// The history in an SQLite file of its own beside the service ("history.sqlite3" in the base
// directory), in WAL mode.
//
// Kept apart from the account database: that one is small, owner-only and written on every
// token renewal, this one grows with every read, is backed up, exported and pruned, and may be
// copied to another machine without carrying password hashes along.
//
// Every record is one IMMEDIATE transaction in WAL mode with synchronous=NORMAL, as the account
// database: a record that has returned survives a killed service (a power cut may lose the last
// ones, never the file). Request threads borrow connections from a small pool; readers never
// wait for the writer.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "web/velmora/history_store.hpp"

namespace SQLite {
class Database;
}

namespace velmora::web::history {

class SqliteHistoryStore final : public HistoryStore {
 public:
  // Opens the file, creating it (owner-only) when missing, and brings its schema up to date.
  // A file whose schema is newer than this program knows is refused with a HistoryError.
  explicit SqliteHistoryStore(std::filesystem::path file);
  ~SqliteHistoryStore() override;

  bool record(const Event& event, const Configuration& configuration) override;
  // All in one transaction: all or none are stored.
  std::size_t record_all(const std::vector<std::pair<Event, Configuration>>& events) override;
  Page<DeviceSummary> list_devices(PageRequest page) override;
  Page<Event> list_events(const UniqueId& device, PageRequest page) override;
  std::optional<Event> find_event(const std::string& event_id) override;
  std::optional<Event> last_event(const UniqueId& device) override;
  std::optional<Configuration> configuration(const std::string& hash) override;
  std::vector<HeldConfiguration> configurations(const UniqueId& device) override;
  std::size_t prune(const UniqueId& device, std::size_t keep) override;
  Statistics statistics() override;

  const std::filesystem::path& file() const { return file_; }
  // The schema version of the file (the newest migration applied).
  int schema_version();

 private:
  class Lease;
  Lease connect();
  void give_back(std::unique_ptr<SQLite::Database> db);

  std::filesystem::path file_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<SQLite::Database>> idle_;
};

}  // namespace velmora::web::history
