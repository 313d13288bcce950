// The service's notion of "now", replaceable so that token expiry can be driven by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace velmora::web {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

inline Clock system_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

// A clock that only moves when told to; shareable between the service and the code driving it.
class ManualClock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{std::chrono::seconds{1'700'000'000}}) : now_(start) {}
  TimePoint now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::microseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  Clock as_clock() {
    return [this] { return now(); };
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_;
};

// Microseconds since the Unix epoch, the form timestamps take in the account database.
inline std::int64_t to_micros(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}
inline TimePoint from_micros(std::int64_t us) { return TimePoint{std::chrono::microseconds{us}}; }

}  // namespace velmora::web
