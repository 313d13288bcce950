// A station's history in a plant: every event is recorded first on the station (its SQLite
// history, committed before the device answer is sent) and forwarded to the plant's PostgreSQL
// database in order by a background thread (a transactional outbox). Nothing on a request's
// path waits for the network.
//
// record() writes the event into the outbox file (history_outbox.sqlite3 beside the history)
// and then into the station's history; the outbox row goes only when the plant database has
// committed the event. Each event carries its own ID, so a crash between sending and removing
// the row sends it again harmlessly; an outbox row whose station record a crash cut off is
// recorded on the station again at the next start.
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
#include "web/velmora/history_store.hpp"

namespace SQLite {
class Database;
}

namespace velmora::web::history {

inline constexpr const char* kOutboxFileName = "history_outbox.sqlite3";

struct ForwardingOptions {
  std::filesystem::path outbox_file;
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
  // wait for the plant database. HistoryError when the outbox file cannot be opened.
  ForwardingHistoryStore(std::unique_ptr<HistoryStore> local, std::unique_ptr<PostgresHistoryStore> forwarding,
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

  // Events waiting in the outbox.
  std::size_t waiting();
  // Whether the last attempt reached the plant database (false before the first).
  bool plant_reachable() const { return reachable_.load(); }
  // Waits until the outbox is empty; false when `timeout` passed first.
  bool wait_until_forwarded(std::chrono::milliseconds timeout);

 private:
  void forward_loop();
  std::size_t forward_batch();  // sends the oldest waiting events; returns how many went
  void recover_station_records();
  bool use_plant();  // whether reads go to the plant database now
  void say(const std::string& line);

  std::unique_ptr<HistoryStore> local_;
  std::unique_ptr<PostgresHistoryStore> forwarding_;
  std::unique_ptr<PostgresHistoryStore> reading_;
  ForwardingOptions options_;
  std::ostream& log_;
  std::mutex log_mutex_;

  std::mutex outbox_mutex_;  // the outbox connection
  std::unique_ptr<SQLite::Database> outbox_;

  std::mutex state_mutex_;
  std::condition_variable wake_;       // an event was queued, or stop
  std::condition_variable forwarded_;  // the outbox shrank
  bool stop_ = false;
  std::uint64_t queued_ = 0;  // events queued so far (the forwarder's wake-up condition)
  std::atomic<bool> reachable_{false};    // the last attempt reached the database
  std::atomic<bool> unreachable_{false};  // the last attempt failed (neither before the first)
  bool lost_ = false;  // the loss was logged and its return is not yet
  std::thread thread_;
};

// The history of a station: its own file and, with a plant's `history_url`, the forwarding
// store in front of it (the outbox beside the file).
std::unique_ptr<HistoryStore> open_station_history(const std::filesystem::path& history_file,
                                                   const std::string& history_url, std::ostream& log);

}  // namespace velmora::web::history
