// Password logins: throttling of failed attempts, and password hashing on threads of its own.
//
// A password check costs 600 000 PBKDF2 rounds. Run on the request workers, a handful of
// logins would take every core and every worker away from the other requests; so the checks
// run on a pool with one thread per core, at a lower scheduling priority, and the worker that
// took the login is free again while the check runs. The pool has one thread fewer than the
// machine has cores (at least one).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "web/velmora/accounts.hpp"
#include "web/velmora/clock.hpp"
#include "web/velmora/security_log.hpp"

namespace velmora::web {

// Failed logins per user name and per client address, and the waits they impose (the rules
// are in settings.hpp next to kLoginFreeFailures).
class LoginThrottle {
 public:
  explicit LoginThrottle(Clock clock) : clock_(std::move(clock)) {}

  // How long a login of this user from this client must still wait; zero when it may be
  // checked now.
  std::chrono::microseconds wait(std::string_view username, std::string_view client);
  void failed(std::string_view username, std::string_view client);
  void succeeded(std::string_view username, std::string_view client);
  // How many user names and client addresses are being counted.
  std::size_t tracked();

 private:
  struct Count {
    int failures = 0;
    TimePoint last_failure;
    TimePoint wait_until;
  };
  std::chrono::microseconds wait_of(const std::string& key, TimePoint now);
  void fail(std::string key, TimePoint now);
  void make_room(TimePoint now);

  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Count, std::less<>> counts_;  // "user:<name>", "client:<address>"
};

class LoginGate {
 public:
  // `threads` 0: one hashing thread per core but one. Failed and throttled logins go to `log`
  // when given.
  LoginGate(AccountStore& accounts, Clock clock, std::size_t threads = 0, SecurityLog* log = nullptr);
  ~LoginGate();
  LoginGate(const LoginGate&) = delete;
  LoginGate& operator=(const LoginGate&) = delete;

  // The user whose password matches (active or not) or nullopt; or the failure of the
  // database look-up.
  using Done = std::function<void(std::optional<User> user, std::exception_ptr error)>;

  // Checks the password on the hashing pool and calls `done` there. Before any hashing,
  // throws ApiError 429 with Retry-After while the user or the client must wait, or while too
  // many checks are queued.
  void check_async(std::string username, std::string password, std::string client, Done done);
  // The same, waiting for the answer on the calling thread.
  std::optional<User> check(std::string username, std::string password, std::string client);

  LoginThrottle& throttle() { return throttle_; }
  // Lets the running checks finish and drops the queued ones; no `done` is called afterwards.
  void shutdown();

 private:
  struct Pool;
  AccountStore& accounts_;
  SecurityLog* log_;
  LoginThrottle throttle_;
  std::atomic<std::size_t> queued_{0};
  std::unique_ptr<Pool> pool_;
};

}  // namespace velmora::web
