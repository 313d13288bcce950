// User accounts: creation, password changes, deletion, listing and password login.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "web/velmora/clock.hpp"
#include "web/velmora/database.hpp"
#include "web/velmora/i18n.hpp"

namespace velmora::web {

// What an account may do with a device: a viewer logs in, reads, measures, sees the history
// and saves files; an engineer also writes, restores, resets and loads.
enum class Role { kEngineer, kViewer };
// "engineer" / "viewer", as stored and listed.
std::string_view role_name(Role role);
Role role_from_name(std::string_view name);  // anything but "viewer" is an engineer

struct User {
  std::int64_t id = 0;
  std::string username;
  Role role = Role::kEngineer;
  bool is_staff = false;
  bool is_active = true;
  TimePoint date_joined;
  std::optional<TimePoint> last_login;
};

// A refused account change; `text` is the message in the catalogue's language.
class AccountError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMinPasswordLength = 8;
inline constexpr std::size_t kMaxUsernameLength = 150;
inline constexpr double kMaxSimilarity = 0.7;
// The common-password list: the cracklib word list of Debian's cracklib-runtime.
inline constexpr std::string_view kCommonPasswordFile = "/usr/share/dict/cracklib-small";

// The four password checks, each problem as a message in the catalogue's language (empty:
// the password passes): not too similar to the user name, at least 8 characters, not on the
// common-password list, not entirely numeric. A missing list is a std::runtime_error.
std::vector<std::string> password_problems(std::string_view username, std::string_view password,
                                           const Catalogue& catalogue);
// The message for a user name that is not allowed, or nullopt when it is fine.
std::optional<std::string> username_problem(std::string_view username, const Catalogue& catalogue);

class AccountStore {
 public:
  AccountStore(Database& db, Clock clock, int password_iterations = 600'000);

  // The password is hashed as given; the caller has run the password checks. A taken or
  // invalid name: AccountError in the catalogue's language.
  User create_user(std::string_view username, std::string_view password, bool is_staff,
                   const Catalogue& catalogue = {}, Role role = Role::kEngineer);
  // False when there is no such user.
  bool set_password(std::string_view username, std::string_view password);
  bool delete_user(std::string_view username);
  std::vector<User> list_users();
  std::optional<User> find(std::string_view username);
  std::optional<User> find(std::int64_t id);
  // The user whose password matches, active or not; nullopt otherwise. Unknown names cost the
  // same hashing time as known ones.
  std::optional<User> check_credentials(std::string_view username, std::string_view password);
  // The same in two steps: the database look-up (quick), and the hashing (slow, no database).
  struct LoginRecord {
    std::optional<User> user;  // nullopt: no such user
    std::string hash;
  };
  LoginRecord login_record(std::string_view username);
  std::optional<User> verify(const LoginRecord& record, std::string_view password);
  // The stored hash, for binding admin sessions to the current password.
  std::optional<std::string> password_hash(std::int64_t id);
  void record_login(std::int64_t id);

  int password_iterations() const { return iterations_; }

 private:
  Database& db_;
  Clock clock_;
  int iterations_;
  std::once_flag dummy_once_;
  std::string dummy_hash_;  // made on first use: hashing takes a noticeable moment
};

}  // namespace velmora::web
