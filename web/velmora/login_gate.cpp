/*
 * Holds back logins that follow repeated failures and checks the remaining passwords on a pool of
 * hashing threads. A login asks the throttle first, then takes a queue slot, then reads the
 * account's record on the calling thread; after that the check is posted to the pool. The hashing
 * thread reports the outcome to the throttle, gives the slot back and calls `done`. A refusal is
 * therefore thrown at once, while a verdict arrives later, or not at all when shutdown drops the
 * queued check. Request and hashing threads share the throttle's map under its mutex, and the
 * private helpers expect that mutex to be held.
 */
#include "web/velmora/login_gate.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <thread>

#include "web/velmora/http.hpp"
#include "web/velmora/messages.hpp"
#include "web/velmora/settings.hpp"

namespace velmora::web {

namespace {

// Hashing threads run at this nice level, so that requests waiting for a core get it first;
// not at the lowest one, which would leave logins waiting for minutes on a machine busy with
// other work.
constexpr int kHashingNice = 10;

std::string user_key(std::string_view username) { return "user:" + std::string(username); }
std::string client_key(std::string_view client) { return "client:" + std::string(client); }

// The Retry-After seconds for a wait: whole seconds, rounded up.
long retry_seconds(std::chrono::microseconds wait) {
  // 1 200 000 microseconds become 2 seconds. Rounding down would invite the client back while the
  // wait still runs, and a wait below one second would become 0.
  return static_cast<long>(std::chrono::ceil<std::chrono::seconds>(wait).count());
}

// One number serves as plural count, as the `wait` value and as Retry-After, so the text and the
// header agree.
[[noreturn]] void throw_throttled(long seconds) {
  throw ApiError(429, msg::kThrottled, msg::kThrottledPlural, seconds, {{"wait", std::to_string(seconds)}},
                 {{"Retry-After", std::to_string(seconds)}});
}

}  // namespace

// A wait that is over counts as zero, but its entry stays: the failures remain counted, and the
// next one imposes a longer wait.
std::chrono::microseconds LoginThrottle::wait_of(const std::string& key, TimePoint now) {
  auto it = counts_.find(key);
  if (it == counts_.end() || it->second.wait_until <= now) return std::chrono::microseconds::zero();
  return std::chrono::duration_cast<std::chrono::microseconds>(it->second.wait_until - now);
}

// The longer of the two waits holds, so changing only the user name or only the address does not
// escape the other's wait.
std::chrono::microseconds LoginThrottle::wait(std::string_view username, std::string_view client) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  return std::max(wait_of(user_key(username), now), wait_of(client_key(client), now));
}

void LoginThrottle::fail(std::string key, TimePoint now) {
  auto it = counts_.find(key);
  // After a long enough pause the old failures no longer count, and this one is the first again.
  if (it != counts_.end() && now - it->second.last_failure > kLoginForgetAfter) it->second = Count{};
  if (it == counts_.end()) {
    // Room is made before the insertion, so the map does not grow beyond kLoginTrackedKeys.
    make_room(now);
    it = counts_.emplace(std::move(key), Count{}).first;
  }
  auto& count = it->second;
  ++count.failures;
  count.last_failure = now;
  int beyond = count.failures - kLoginFreeFailures;
  if (beyond <= 0) return;
  auto wait = kLoginMaxWait;
  // The wait doubles with each further failure: the first one beyond the free ones costs
  // kLoginFirstWait, the third four times that. Beyond 16 the maximum applies without computing,
  // which keeps the shift within an int.
  if (beyond <= 16) wait = std::min(kLoginMaxWait, kLoginFirstWait * (1 << (beyond - 1)));
  count.wait_until = now + wait;
}

void LoginThrottle::make_room(TimePoint now) {
  if (counts_.size() < kLoginTrackedKeys) return;
  // Forgotten entries go first; only when none of them frees a place does the key with the oldest
  // last failure have to go.
  std::erase_if(counts_, [&](const auto& item) { return now - item.second.last_failure > kLoginForgetAfter; });
  if (counts_.size() < kLoginTrackedKeys) return;
  auto oldest = std::min_element(counts_.begin(), counts_.end(), [](const auto& a, const auto& b) {
    return a.second.last_failure < b.second.last_failure;
  });
  counts_.erase(oldest);
}

void LoginThrottle::failed(std::string_view username, std::string_view client) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  fail(user_key(username), now);
  fail(client_key(client), now);
}

void LoginThrottle::succeeded(std::string_view username, std::string_view client) {
  std::lock_guard lock(mutex_);
  counts_.erase(user_key(username));
  counts_.erase(client_key(client));
}

std::size_t LoginThrottle::tracked() {
  std::lock_guard lock(mutex_);
  return counts_.size();
}

// The once_flag lets shutdown() run both by explicit call and from the destructor, while the pool
// is stopped and joined once.
struct LoginGate::Pool {
  explicit Pool(std::size_t threads) : threads(threads) {}
  boost::asio::thread_pool threads;
  std::once_flag ended;
};

// With `threads` 0, eight cores give seven threads. hardware_concurrency() may return 0 when the
// number is unknown; the lower bound of 2 then still leaves one thread.
LoginGate::LoginGate(AccountStore& accounts, Clock clock, std::size_t threads, SecurityLog* log)
    : accounts_(accounts), log_(log), throttle_(std::move(clock)) {
  // One core is left to the requests: hashing takes every core it is given.
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency()) - 1;
  pool_ = std::make_unique<Pool>(threads);
}

// Posted checks use this object through `this`, so they must have ended before its members are
// destroyed.
LoginGate::~LoginGate() { shutdown(); }

void LoginGate::shutdown() {
  std::call_once(pool_->ended, [&] {
    // stop() discards what has not started and join() waits for what has. Must not be called from
    // a hashing thread, which would wait for itself.
    pool_->threads.stop();
    pool_->threads.join();
  });
}

void LoginGate::check_async(std::string username, std::string password, std::string client, Done done) {
  if (auto wait = throttle_.wait(username, client); wait > std::chrono::microseconds::zero()) {
    if (log_) log_->login_throttled(client, username);
    throw_throttled(retry_seconds(wait));
  }
  // The counter covers queued and running checks. fetch_add returns the value before the addition,
  // so with a limit of 3 the third check sees 2 and passes, while the fourth sees 3 and gives its
  // slot back.
  if (queued_.fetch_add(1) >= kLoginMaxQueued) {
    --queued_;
    if (log_) log_->login_throttled(client, username);
    throw_throttled(1);
  }
  AccountStore::LoginRecord record;
  try {
    // A failure here reaches the caller as an exception and `done` is not called; the slot has to
    // be returned first, or it would stay taken for good.
    record = accounts_.login_record(username);
  } catch (...) {
    --queued_;
    throw;
  }
  boost::asio::post(pool_->threads, [this, record = std::move(record), username = std::move(username),
                                     password = std::move(password), client = std::move(client),
                                     done = std::move(done)]() mutable {
    // On Linux the nice level belongs to the single thread, so the thread ID confines it to this
    // one. The thread_local initializer runs once per pool thread; its result is kept only for
    // that purpose.
    static thread_local bool lowered = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kHashingNice) == 0;
    (void)lowered;
    std::optional<User> user;
    std::exception_ptr error;
    try {
      user = accounts_.verify(record, password);
      if (user) {
        throttle_.succeeded(username, client);
      } else {
        throttle_.failed(username, client);
        if (log_) log_->login_failed(client, username);
      }
    } catch (...) {
      error = std::current_exception();
    }
    // The slot is free before `done` runs, so a slow callback does not count against the queue
    // limit. An exception from the check travels in `error` and is not counted as a failed login.
    --queued_;
    done(std::move(user), error);
  });
}

// Throttling and look-up errors are thrown directly by check_async; an error during the check
// comes out of get(). Must not be called on a hashing thread: with a pool of one, it would wait
// for a check that cannot start.
std::optional<User> LoginGate::check(std::string username, std::string password, std::string client) {
  std::promise<std::optional<User>> answer;
  auto result = answer.get_future();
  check_async(std::move(username), std::move(password), std::move(client),
              [&answer](std::optional<User> user, const std::exception_ptr& error) {
                if (error) answer.set_exception(error);
                else answer.set_value(std::move(user));
              });
  return result.get();
}

}  // namespace velmora::web
