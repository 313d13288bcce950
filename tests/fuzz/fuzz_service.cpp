// The header fields every request of the service brings: Authorization (Basic credentials
// checked against the accounts, Bearer tokens against the live tokens), Accept-Language and
// Host.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "web/velmora/accounts.hpp"
#include "web/velmora/clock.hpp"
#include "web/velmora/database.hpp"
#include "web/velmora/http.hpp"
#include "web/velmora/i18n.hpp"
#include "web/velmora/service.hpp"
#include "web/velmora/settings.hpp"
#include "web/velmora/tokens.hpp"

namespace velmora::fuzz {

namespace {

using namespace velmora::web;

// An account database with an active user ("fuzz") and an inactive one ("idle"), both with
// the password "secret" and a live token each. A Bearer token that reads "fuzz" or "idle"
// stands for that user's token, so that inputs reach the successful check as well.
struct Accounts {
  ManualClock clock;
  Database db{scratch_file("service.sqlite3", {})};
  AccountStore accounts{db, clock.as_clock(), 1};
  TokenStore tokens{db, clock.as_clock()};
  std::map<std::string, std::string, std::less<>> live_tokens;

  Accounts() {
    for (const char* name : {"fuzz", "idle"}) {
      auto user = accounts.create_user(name, "secret", false);
      live_tokens[name] = tokens.issue(user.id)->token;
    }
    db.connect()->db().exec("UPDATE auth_user SET is_active = 0 WHERE username = 'idle'");
  }
};

Accounts& accounts() {
  static Accounts all;
  return all;
}

// Every refusal of an Authorization header is a 401 with a challenge of the header's scheme.
void expect_challenge(const ApiError& e, std::string_view scheme) {
  if (e.status() != 401 || e.headers().empty() || !e.headers().front().second.starts_with(scheme)) std::abort();
}

void basic_header(std::string_view header) {
  try {
    auto credentials = basic_credentials(header);
    auto user = accounts().accounts.check_credentials(credentials.username, credentials.password);
    // PBKDF2 keys its HMAC with the password padded with zero bytes to the hash's block size,
    // so "secret" followed by NUL bytes is the same password as far as the stored hash goes.
    std::string_view password = credentials.password;
    while (password.ends_with('\0')) password.remove_suffix(1);
    if (user && password != "secret") std::abort();
  } catch (const ApiError& e) {
    expect_challenge(e, "Basic");
  }
}

void bearer_header(std::string_view header) {
  try {
    auto token = bearer_token(header);
    if (header.find(token) == std::string_view::npos) std::abort();
    auto live = accounts().live_tokens.find(token);
    auto owner = accounts().tokens.authenticate(live != accounts().live_tokens.end() ? live->second : token);
    if (owner && (live == accounts().live_tokens.end() || owner->user.username != live->first ||
                  owner->user.is_active != (live->first == "fuzz")))
      std::abort();
  } catch (const ApiError& e) {
    expect_challenge(e, "Bearer");
  }
}

void accept_language(std::string_view header) {
  auto lang = select_language(header);
  if (std::find(std::begin(kLanguages), std::end(kLanguages), lang) == std::end(kLanguages)) std::abort();
}

}  // namespace

void service(ByteView input) {
  ByteReader reader(input);
  auto kind = reader.byte();
  auto rest = reader.rest();
  std::string_view header(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (kind % 4) {
    case 0: return basic_header(header);
    case 1: return bearer_header(header);
    case 2: return accept_language(header);
    default: host_allowed(header);
  }
}

}  // namespace velmora::fuzz
