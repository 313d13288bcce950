// How far a device request got, for the client that started it: the client names the request
// with an ID of its own choice (query "progress"), asks for the count of telegrams done while
// it runs, and may call it off between two telegrams.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "web/api/records.hpp"
#include "web/velmora/clock.hpp"

namespace velmora::web::api {

enum class ProgressStage { Waiting, Reading, Writing, ReadingBack, Finished };

// One request's progress, written by the request's thread, read by any other.
struct Progress {
  std::atomic<std::size_t> done{0};   // exchanges that ended in a valid reply
  std::atomic<std::size_t> total{0};  // exchanges the request plans, as far as it knows them
  std::atomic<bool> cancelled{false};
  std::atomic<ProgressStage> stage{ProgressStage::Waiting};
};

class ProgressBoard {
 public:
  // A user runs at most this many requests with progress at a time, all users this many
  // (finished ones included, the oldest of which make room).
  static constexpr std::size_t kPerUser = 8;
  static constexpr std::size_t kInAll = 256;
  // A finished request stays on the board this long, so that the last question sees its end.
  static constexpr std::chrono::seconds kKeepFinished{30};
  // IDs: 16 to 64 letters, digits, "-" or "_".
  static bool valid_id(const std::string& id);

  explicit ProgressBoard(Clock clock) : clock_(std::move(clock)) {}

  // Puts a request of `user` on the board. ApiError 400 for an invalid ID, 409 for an ID the
  // user has on the board already, 429 when the user or the board is full.
  std::shared_ptr<Progress> open(const std::string& user, const std::string& id);
  // The request has ended (whichever way).
  void finish(const std::string& user, const std::string& id);
  // The user's request of that ID; null when the board has none (another user's IDs are none).
  std::shared_ptr<Progress> find(const std::string& user, const std::string& id);

 private:
  struct Entry {
    std::shared_ptr<Progress> progress;
    std::optional<TimePoint> finished_at;
  };
  using Key = std::pair<std::string, std::string>;  // user, ID
  void drop_expired(TimePoint now);

  Clock clock_;
  std::mutex mutex_;
  std::map<Key, Entry> entries_;
};

// A request's place on the board, given up when the request ends.
class ProgressTicket {
 public:
  ProgressTicket(ProgressBoard& board, std::string user, std::string id)
      : board_(board), user_(std::move(user)), id_(std::move(id)), progress_(board_.open(user_, id_)) {}
  ~ProgressTicket() { board_.finish(user_, id_); }
  ProgressTicket(const ProgressTicket&) = delete;
  ProgressTicket& operator=(const ProgressTicket&) = delete;
  Progress& progress() const { return *progress_; }

 private:
  ProgressBoard& board_;
  std::string user_;
  std::string id_;
  std::shared_ptr<Progress> progress_;
};

// The JSON form of a progress: id, stage, done, total (never below done), cancelled.
Json progress_json(const std::string& id, const Progress& progress);

}  // namespace velmora::web::api
