// Login tokens: issued at login, renewed by use, expired 10 minutes after the last use.
//
// The token itself is only ever handed to the client; the database keeps its SHA-256 digest.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web/velmora/accounts.hpp"
#include "web/velmora/clock.hpp"
#include "web/velmora/database.hpp"

namespace velmora::web {

struct IssuedToken {
  std::string token;  // 64 hexadecimal characters
  TimePoint expiry;
};

struct TokenOwner {
  User user;
  std::string digest;  // identifies the token for logout
};

class TokenStore {
 public:
  TokenStore(Database& db, Clock clock);

  // A new token, or nullopt when the user already holds kTokenLimitPerUser live tokens.
  std::optional<IssuedToken> issue(std::int64_t user_id);

  // The owner of a live token; renews its expiry (the stored value only when it moves by more
  // than kTokenRefreshInterval). An expired token is deleted and gives nullopt.
  std::optional<TokenOwner> authenticate(std::string_view token);

  // Whether a token is live, without renewing it or touching the user: a read of the
  // database that never waits for a writer.
  bool is_live(std::string_view token) const;

  void revoke(std::string_view digest);
  // A tab that held the token has gone: unless the token is used again within `grace` (the
  // same tab, reloaded), it expires then. Nothing for a token that is not live.
  void expire_unless_used(std::string_view token, std::chrono::seconds grace);
  void revoke_all(std::int64_t user_id);
  int live_tokens(std::int64_t user_id);
  // The stored expiry of a token, for inspection.
  std::optional<TimePoint> stored_expiry(std::string_view token);

  static std::string digest(std::string_view token);

 private:
  Database& db_;
  Clock clock_;
};

}  // namespace velmora::web
