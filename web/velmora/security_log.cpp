/*
 * Turns login and account events into single text lines on a shared stream. The public methods
 * pick the event text and quote their extra fields, then all go through one private method that
 * escapes the client and user, joins the parts and writes them under the mutex.
 */
#include "web/velmora/security_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

namespace velmora::web {

std::string quoted_log_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and spoil the hex output; as
    // unsigned, 0xc3 gives \xc3.
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

namespace {

// Client addresses come from the server; anything else that shows up is quoted like a name.
std::string client_text(std::string_view client) {
  // all_of is true for an empty range, so the empty check is what makes a missing client appear as
  // "".
  bool plain = !client.empty() && std::all_of(client.begin(), client.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ':' ||
           c == '-';
  });
  return plain ? std::string(client) : quoted_log_text(client);
}

}  // namespace

SecurityLog::SecurityLog(std::ostream& out) : out_(out) {}

void SecurityLog::write(std::string_view event, std::string_view client, std::string_view user,
                        std::string_view extra) {
  // event and extra go in unescaped, so callers must pass fixed text or quote it first; extra also
  // brings its own leading space.
  auto line = fmt::format("SECURITY: {} client={} user={}{}\n", event, client_text(client), quoted_log_text(user), extra);
  std::lock_guard lock(mutex_);
  out_ << line << std::flush;
}

void SecurityLog::login_failed(std::string_view client, std::string_view user) {
  write("login failed", client, user, "");
}

void SecurityLog::login_throttled(std::string_view client, std::string_view user) {
  write("login throttled", client, user, "");
}

void SecurityLog::token_refused(std::string_view client, std::string_view user, std::string_view reason) {
  write("token refused", client, user, " reason=" + quoted_log_text(reason));
}

void SecurityLog::account_changed(AccountChange change, std::string_view client, std::string_view user,
                                  std::string_view by) {
  // Any value other than the first two is logged as a deletion, so a new enumerator needs its own
  // branch here.
  std::string_view event = change == AccountChange::Created           ? "account created"
                           : change == AccountChange::PasswordChanged ? "password changed"
                                                                      : "account deleted";
  write(event, client, user, " by=" + quoted_log_text(by));
}

}  // namespace velmora::web
