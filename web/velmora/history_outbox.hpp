// A station's history in a plant: every event is recorded in the station's own SQLite history
// (committed before the device answer is sent, as without a plant) and forwarded to the
// plant's PostgreSQL database in the order of recording by a background thread: the station's
// history is the outbox. Nothing on a request's path waits for the network or writes more
// than it would without a plant.
//
// The forwarding thread sends the events recorded after its mark, and moves the mark (kept in
// history_forwarded.sqlite3 beside the history, per plant database) once the plant database
// has committed them. Each event carries its own ID, so a crash between sending and marking
// sends it again harmlessly. A station that joins a plant forwards the history it has.
//
// Reads answer from the plant database, which holds every station's events; while it cannot
// be reached they answer from the station's own records and say so (Page::station_only). The
// log says when the database was lost and regained and how many events waited.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <thread>

#include "web/velmora/history_postgresql.hpp"
#include "web/velmora/history_sqlite.hpp"
#include "web/velmora/history_store.hpp"

namespace SQLite {
class Database;
}

namespace velmora::web::history {

inline constexpr const char* kForwardedFileName = "history_forwarded.sqlite3";

struct ForwardingOptions {
  std::filesystem::path mark_file;  // where the forwarding mark is kept
  // The wait before the next attempt after the plant database failed.
  std::chrono::milliseconds retry{2000};
  // Events sent in one transaction.
  std::size_t batch = 500;
  // How long a read waits for this station's own waiting events to arrive in the plant
  // database before it answers from there.
  std::chrono::milliseconds read_wait{300};
};

class ForwardingHistoryStore final : public HistoryStore {
 public:
  // `local`: the station's history; `forwarding` and `reading`: two connections to the plant
  // database (the forwarding thread's and the readers'). Starts the forwarding thread; does not
  // wait for the plant database. HistoryError when the mark file cannot be opened.
  ForwardingHistoryStore(std::unique_ptr<SqliteHistoryStore> local, std::unique_ptr<PostgresHistoryStore> forwarding,
                         std::unique_ptr<PostgresHistoryStore> reading, ForwardingOptions options, std::ostream& log);
  ~ForwardingHistoryStore() override;
  ForwardingHistoryStore(const ForwardingHistoryStore&) = delete;
  ForwardingHistoryStore& operator=(const ForwardingHistoryStore&) = delete;

  bool record(const Event& event, const Configuration& configuration) override;
  Page<DeviceSummary> list_devices(PageRequest page) override;
  Page<Event> list_events(const UniqueId& device, PageRequest page) override;
  std::optional<Event> find_event(const std::string& event_id) override;
  // The station's own newest event: recording asks for it on a request's path.
  std::optional<Event> last_event(const UniqueId& device) override;
  std::optional<Configuration> configuration(const std::string& hash) override;
  std::vector<HeldConfiguration> configurations(const UniqueId& device) override;
  // The station's own records: every station keeps its file to its own setting.
  std::size_t prune(const UniqueId& device, std::size_t keep) override;
  Statistics statistics() override;

  // Events recorded here and not yet in the plant database.
  std::size_t waiting();
  // Whether the last attempt reached the plant database (false before the first).
  bool plant_reachable() const { return reachable_.load(); }
  // Waits until nothing waits; false when `timeout` passed first.
  bool wait_until_forwarded(std::chrono::milliseconds timeout);

 private:
  void forward_loop();
  std::size_t forward_batch();  // sends the oldest waiting events; returns how many went
  void save_mark(std::int64_t seq);
  bool use_plant();  // whether reads go to the plant database now
  void say(const std::string& line);

  std::unique_ptr<SqliteHistoryStore> local_;
  std::unique_ptr<PostgresHistoryStore> forwarding_;
  std::unique_ptr<PostgresHistoryStore> reading_;
  ForwardingOptions options_;
  std::ostream& log_;
  std::mutex log_mutex_;

  std::unique_ptr<SQLite::Database> marks_;  // the forwarding thread's (and the constructor's)
  std::string mark_key_;                      // the plant database, by its URL without password
  std::atomic<std::int64_t> mark_{0};         // the last event (seq) the plant database holds

  std::mutex state_mutex_;
  std::condition_variable wake_;       // an event was queued, or stop
  std::condition_variable forwarded_;  // fewer events wait
  bool stop_ = false;
  std::uint64_t queued_ = 0;  // events queued so far (the forwarder's wake-up condition)
  std::atomic<bool> reachable_{false};    // the last attempt reached the database
  std::atomic<bool> unreachable_{false};  // the last attempt failed (neither before the first)
  bool lost_ = false;  // the loss was logged and its return is not yet
  std::thread thread_;
};

// The history of a station: its own file and, with a plant's `history_url`, the forwarding
// store in front of it (the mark file beside the history).
std::unique_ptr<HistoryStore> open_station_history(const std::filesystem::path& history_file,
                                                   const std::string& history_url, std::ostream& log);

}  // namespace velmora::web::history
