/*
 * Records events locally and copies them to the plant database from one background thread.
 * record() commits to the local store, counts the event in queued_ and wakes the thread, which
 * sends batches after mark_ and moves the mark once a batch is committed. The same thread sets
 * reachable_ and unreachable_ from the outcome of each attempt, and the read methods use
 * unreachable_ to choose between the plant and the local store. state_mutex_ guards only stop_ and
 * queued_; the mark and the two flags are atomics, because requests read them while the thread
 * works.
 */
#include "web/velmora/history_outbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <ostream>


namespace velmora::web::history {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// One row per plant database a station forwarded to: the last event (seq of the station's
// history) that database holds.
constexpr const char* kMarkSchema =
    "CREATE TABLE IF NOT EXISTS forwarded ("
    " database TEXT PRIMARY KEY,"  // its URL without the password
    " seq INTEGER NOT NULL"
    ")";

// The caller passes noun and verb together so that both agree: 1 gives "1 event waits", 0 gives "0
// events wait".
std::string plural(std::size_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

// mark_key_ is taken from the member forwarding_, as the parameter has been moved from by then.
// This relies on forwarding_ being declared before mark_key_ in the class.
ForwardingHistoryStore::ForwardingHistoryStore(std::unique_ptr<SqliteHistoryStore> local,
                                               std::unique_ptr<PostgresHistoryStore> forwarding,
                                               std::unique_ptr<PostgresHistoryStore> reading,
                                               ForwardingOptions options, std::ostream& log)
    : local_(std::move(local)),
      forwarding_(std::move(forwarding)),
      reading_(std::move(reading)),
      options_(std::move(options)),
      log_(log),
      mark_key_(forwarding_->display_url()) {
  try {
    // Creates a new mark file owner-only before SQLite would make it with its default mode. A
    // failure here is not reported; opening the database below is the step that throws.
    const int fd = ::open(options_.mark_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    marks_ = std::make_unique<SQLite::Database>(options_.mark_file.string(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
    marks_->exec("PRAGMA journal_mode = WAL");
    marks_->exec(kMarkSchema);
    SQLite::Statement q(*marks_, "SELECT seq FROM forwarded WHERE database = ?");
    q.bind(1, mark_key_);
    // Without a row for this plant database mark_ stays 0, so the whole local history counts as
    // waiting.
    if (q.executeStep()) mark_ = q.getColumn(0).getInt64();
  } catch (const SQLite::Exception& e) {
    throw HistoryError(fmt::format("The history's forwarding mark {} cannot be opened: {}", options_.mark_file.string(),
                                   e.what()));
  }
  if (const auto n = waiting(); n > 0) {
    say(fmt::format("{} for the history database {}", plural(n, "event waits", "events wait"),
                    forwarding_->display_url()));
  }
  // Started last, because the thread uses marks_ and mark_ at once, and an exception thrown after
  // the start would destroy a joinable thread and end the process.
  thread_ = std::thread([this] { forward_loop(); });
}

// Waits for an attempt in progress to end, but does not empty the queue: events after the mark
// stay in the local history and are sent after the next start.
ForwardingHistoryStore::~ForwardingHistoryStore() {
  {
    std::lock_guard lock(state_mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ForwardingHistoryStore::say(const std::string& line) {
  std::lock_guard lock(log_mutex_);
  log_ << "velmora-service: " << line << std::endl;
}

bool ForwardingHistoryStore::record(const Event& event, const Configuration& configuration) {
  const bool added = local_->record(event, configuration);
  // An event the local store did not add leaves the count alone and wakes nobody.
  if (added) {
    {
      std::lock_guard lock(state_mutex_);
      ++queued_;
    }
    wake_.notify_all();
  }
  return added;
}

// Counted from the local history and the mark, not from queued_, so events left over from an
// earlier run are included.
std::size_t ForwardingHistoryStore::waiting() { return local_->count_after(mark_.load()); }

// Written by the forwarding thread only (and off every request's path). A mark lost to a power
// cut only sends some events again.
void ForwardingHistoryStore::save_mark(std::int64_t seq) {
  try {
    SQLite::Statement q(*marks_,
                        "INSERT INTO forwarded (database, seq) VALUES (?, ?) "
                        "ON CONFLICT (database) DO UPDATE SET seq = excluded.seq");
    q.bind(1, mark_key_);
    q.bind(2, seq);
    q.exec();
  } catch (const SQLite::Exception& e) {
    throw HistoryError(fmt::format("The history's forwarding mark cannot be written: {}", e.what()));
  }
  // Moved only after the row is written, so a failed write leaves mark_ where it was and the same
  // batch is sent again.
  mark_ = seq;
}

std::size_t ForwardingHistoryStore::forward_batch() {
  auto recorded = local_->recorded_after(mark_.load(), options_.batch);
  if (recorded.empty()) return 0;
  std::vector<std::pair<Event, Configuration>> batch;
  batch.reserve(recorded.size());
  // The events are moved out of recorded, but seq is a plain number and is still valid for
  // save_mark() below.
  for (auto& r : recorded) batch.emplace_back(std::move(r.event), std::move(r.configuration));
  forwarding_->record_all(batch);  // committed there, or a HistoryError and nothing
  // Must follow the commit: with the mark saved first, a crash in between would leave these events
  // out of the plant database for good.
  save_mark(recorded.back().seq);
  return batch.size();
}

void ForwardingHistoryStore::forward_loop() {
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::unique_lock lock(state_mutex_);
      if (stop_) return;
      // Read before the history is checked. If it is 7 here and an event is recorded after the
      // check, queued_ is 8 and the idle wait below returns at once instead of sleeping past the
      // event.
      seen = queued_;
    }
    bool failed = false;
    std::size_t sent = 0;
    // Declared outside the try because the handler reports it; it stays 0 when waiting() itself
    // throws.
    std::size_t before = 0;
    try {
      before = waiting();
      sent = before > 0 ? forward_batch() : 0;
      if (!before) {
        // Nothing to send: a cheap check keeps plant_reachable() true to the database.
        forwarding_->open();
      }
      // When the database is back, reads turn to it before plant_reachable() says so.
      unreachable_ = false;
      if (!reachable_.load()) {
        reachable_ = true;
        if (lost_) {
          say(fmt::format("the history database {} answers again; {} waited here and {} forwarded now",
                          forwarding_->display_url(), plural(before, "event", "events"),
                          before == 1 ? "is" : "are"));
          lost_ = false;
        }
      }
    } catch (const std::exception& e) {
      failed = true;
      // Logs a loss once, not at every retry: the first failure finds reachable_ true or lost_
      // false, and the following ones find neither. This also covers a database that was away from
      // the start.
      if (reachable_.load() || !lost_) {
        std::size_t n = before;
        try {
          n = waiting();
        } catch (const HistoryError&) {
        }
        // A database that answers but refuses (a newer schema, a right missing) is not away.
        const std::string waits = plural(n, "event waits", "events wait");
        say(forwarding_->connected()
                ? fmt::format("the history database refuses the events ({}); {} here", e.what(), waits)
                : fmt::format("lost the history database ({}); {} here until it answers", e.what(), waits));
        lost_ = true;
      }
      unreachable_ = true;  // first: whoever sees reachable_ false finds the reads local
      reachable_ = false;
    }
    // Sent after failures too, so a waiter must count again and not take the signal as success.
    forwarded_.notify_all();
    std::unique_lock lock(state_mutex_);
    if (stop_) return;
    if (failed) {
      // Only stop_ ends this wait early. New events do not, or each one recorded during an outage
      // would set off another attempt.
      wake_.wait_for(lock, options_.retry, [this] { return stop_; });
    } else if (sent == 0) {
      // Idle: woken by the next event, and now and then to notice a lost database.
      wake_.wait_for(lock, options_.retry * 5, [this, seen] { return stop_ || queued_ != seen; });
    }
  }
}

bool ForwardingHistoryStore::wait_until_forwarded(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (waiting() == 0) return true;
    std::unique_lock lock(state_mutex_);
    // Counts once more at the deadline, so events that arrived at the last moment still give true.
    if (forwarded_.wait_until(lock, deadline) == std::cv_status::timeout) return waiting() == 0;
  }
}

// Until the forwarding thread finds the database away, reads ask it (also before its first
// attempt, at the station's start).
bool ForwardingHistoryStore::use_plant() {
  if (unreachable_.load()) return false;
  // The station's own events of a moment ago belong in the answer.
  wait_until_forwarded(options_.read_wait);
  return true;
}

Page<DeviceSummary> ForwardingHistoryStore::list_devices(PageRequest page) {
  if (use_plant()) {
    try {
      // A failure here falls through to the local records for this call only. It does not set
      // unreachable_, so later reads keep trying the plant until the forwarding thread fails as
      // well.
      return reading_->list_devices(page);
    } catch (const HistoryError&) {
    }
  }
  auto out = local_->list_devices(page);
  out.station_only = true;
  return out;
}

Page<Event> ForwardingHistoryStore::list_events(const UniqueId& device, PageRequest page) {
  if (use_plant()) {
    try {
      return reading_->list_events(device, page);
    } catch (const HistoryError&) {
    }
  }
  auto out = local_->list_events(device, page);
  out.station_only = true;
  return out;
}

std::optional<Event> ForwardingHistoryStore::find_event(const std::string& event_id) {
  if (use_plant()) {
    try {
      // An event the plant does not know may still be waiting here, so "not found" goes on to the
      // local history just as an error does.
      if (auto found = reading_->find_event(event_id)) return found;
    } catch (const HistoryError&) {
    }
  }
  return local_->find_event(event_id);
}

std::optional<Event> ForwardingHistoryStore::last_event(const UniqueId& device) { return local_->last_event(device); }

std::optional<Configuration> ForwardingHistoryStore::configuration(const std::string& hash) {
  // Skips the wait of use_plant(): a configuration that has not arrived yet is found locally under
  // the same hash.
  if (!unreachable_.load()) {
    try {
      if (auto found = reading_->configuration(hash)) return found;
    } catch (const HistoryError&) {
    }
  }
  return local_->configuration(hash);
}

std::vector<HeldConfiguration> ForwardingHistoryStore::configurations(const UniqueId& device) {
  if (use_plant()) {
    try {
      // An empty list from the plant is returned as it is; only an error leads to the local
      // records.
      return reading_->configurations(device);
    } catch (const HistoryError&) {
    }
  }
  return local_->configurations(device);
}

std::size_t ForwardingHistoryStore::prune(const UniqueId& device, std::size_t keep) {
  return local_->prune(device, keep);
}

Statistics ForwardingHistoryStore::statistics() {
  // Does not wait for queued events, so the plant's figures may lack the newest ones of this
  // station.
  if (!unreachable_.load()) {
    try {
      return reading_->statistics();
    } catch (const HistoryError&) {
    }
  }
  return local_->statistics();
}

std::unique_ptr<HistoryStore> open_station_history(const std::filesystem::path& history_file,
                                                   const std::string& history_url, std::ostream& log) {
  auto local = std::make_unique<SqliteHistoryStore>(history_file);
  // Without a URL the local store is used directly, with no mark file and no thread.
  if (history_url.empty()) return local;
  ForwardingOptions options;
  options.mark_file = history_file.parent_path() / kForwardedFileName;
  return std::make_unique<ForwardingHistoryStore>(std::move(local), std::make_unique<PostgresHistoryStore>(history_url),
                                                  std::make_unique<PostgresHistoryStore>(history_url), options, log);
}

}  // namespace velmora::web::history
