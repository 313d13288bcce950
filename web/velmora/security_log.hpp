// The security log: one line per failed, throttled or refused login and per account change,
// on the service's error stream (the journal of the system service), in one fixed form that a
// log watcher such as fail2ban can match:
//
//   SECURITY: login failed client=127.0.0.1 user="alice"
//   SECURITY: login throttled client=127.0.0.1 user="alice"
//   SECURITY: token refused client=127.0.0.1 user="alice" reason="token limit"
//   SECURITY: account created client=127.0.0.1 user="bob" by="alice"
//   SECURITY: password changed client=command-line user="bob" by="root"
//   SECURITY: account deleted client=command-line user="bob" by="root"
//
// The client comes first and is an address the server saw (or "command-line"), so that a
// user name, which the caller chooses, cannot pose as one. User names are quoted with ", \,
// control characters and bytes beyond ASCII escaped (\" \\ \xNN), so that every event is one
// line. No password or token is ever passed to this log.
#pragma once

#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora::web {

// The client of account changes made with the service's account commands.
inline constexpr std::string_view kCommandLineClient = "command-line";

enum class AccountChange { Created, PasswordChanged, Deleted };

class SecurityLog {
 public:
  // Lines go to `out` (std::cerr in the service), each written whole under a lock.
  explicit SecurityLog(std::ostream& out);

  void login_failed(std::string_view client, std::string_view user);
  void login_throttled(std::string_view client, std::string_view user);
  void token_refused(std::string_view client, std::string_view user, std::string_view reason);
  // `by`: the account (or, on the command line, the system user) that made the change.
  void account_changed(AccountChange change, std::string_view client, std::string_view user, std::string_view by);

 private:
  void write(std::string_view event, std::string_view client, std::string_view user, std::string_view extra);
  std::ostream& out_;
  std::mutex mutex_;
};

// A text in double quotes with ", \, control characters and non-ASCII bytes escaped.
std::string quoted_log_text(std::string_view text);

}  // namespace velmora::web
