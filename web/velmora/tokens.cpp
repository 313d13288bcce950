/*
 * Keeps login tokens as rows of auth_token, each holding a digest, its user, the creation time and
 * an expiry in microseconds. issue creates a row, authenticate looks it up on each use and pushes
 * the expiry forward, and the revoke methods delete rows. Methods that are given a raw token hash
 * it first, so a lookup compares digests. Each call takes its own connection, and the current time
 * comes from the injected clock, not from SQL.
 */
#include "web/velmora/tokens.hpp"

#include "web/velmora/crypto.hpp"
#include "web/velmora/settings.hpp"

namespace velmora::web {

TokenStore::TokenStore(Database& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

// Unsalted on purpose of lookup: the same token must give the same digest to be found by equality.
// The tokens are 32 random bytes, so equal or guessable inputs are not a concern.
std::string TokenStore::digest(std::string_view token) { return sha256_hex(token); }

std::optional<IssuedToken> TokenStore::issue(std::int64_t user_id) {
  auto now = clock_();
  auto token = to_hex(random_bytes(32));
  auto expiry = now + kTokenTtl;
  auto c = db_.connect();
  // Counting and inserting in one write transaction: two logins at once cannot both pass the
  // limit.
  SQLite::Transaction t(c->db(), SQLite::TransactionBehavior::IMMEDIATE);
  {
    // Expired rows may still lie in the table; the expiry condition keeps them from using up the
    // user's limit.
    auto q = c->query("SELECT COUNT(*) FROM auth_token WHERE user_id = ? AND expiry > ?");
    q->bind(1, static_cast<int64_t>(user_id));
    q->bind(2, static_cast<int64_t>(to_micros(now)));
    q->executeStep();
    // Leaving here destroys the transaction uncommitted, which rolls it back and releases the
    // write lock.
    if (q->getColumn(0).getInt() >= kTokenLimitPerUser) return std::nullopt;
  }
  {
    auto q = c->query("INSERT INTO auth_token (digest, user_id, created, expiry) VALUES (?, ?, ?, ?)");
    q->bind(1, digest(token));
    q->bind(2, static_cast<int64_t>(user_id));
    q->bind(3, static_cast<int64_t>(to_micros(now)));
    q->bind(4, static_cast<int64_t>(to_micros(expiry)));
    q->exec();
  }
  t.commit();
  // The raw token leaves the store only here; the row holds its digest, from which it cannot be
  // recovered.
  return IssuedToken{token, expiry};
}

std::optional<TokenOwner> TokenStore::authenticate(std::string_view token) {
  auto now = clock_();
  auto d = digest(token);
  auto c = db_.connect();
  TokenOwner owner;
  std::int64_t expiry = 0;
  {
    auto q = c->query(
        "SELECT u.id, u.username, u.is_staff, u.is_active, u.date_joined, u.last_login, t.expiry, u.role "
        "FROM auth_token t JOIN auth_user u ON u.id = t.user_id WHERE t.digest = ?");
    q->bind(1, d);
    // The inner join also gives no row when the token's user no longer exists.
    if (!q->executeStep()) return std::nullopt;
    owner.user.id = q->getColumn(0).getInt64();
    owner.user.username = q->getColumn(1).getString();
    owner.user.is_staff = q->getColumn(2).getInt() != 0;
    owner.user.is_active = q->getColumn(3).getInt() != 0;
    owner.user.date_joined = from_micros(q->getColumn(4).getInt64());
    if (!q->getColumn(5).isNull()) owner.user.last_login = from_micros(q->getColumn(5).getInt64());
    expiry = q->getColumn(6).getInt64();
    owner.user.role = role_from_name(q->getColumn(7).getString());
  }
  owner.digest = d;
  // Expired rows are removed when their token is presented; one that is never presented again
  // stays until a revoke method deletes it.
  if (expiry < to_micros(now)) {
    auto q = c->query("DELETE FROM auth_token WHERE digest = ?");
    q->bind(1, d);
    q->exec();
    return std::nullopt;
  }
  // Most uses change nothing on disk, so they take no write lock at all. The condition is
  // repeated in the statement: concurrent uses of the same token write at most once.
  auto renewed = to_micros(now + kTokenTtl);
  // With now at 1000 s, renewed is 1600 s and the threshold 1590 s: a stored 1595 s is left alone,
  // 1585 s is rewritten to 1600 s. A token may thus expire up to 10 s early, 590 s after its last
  // use.
  auto threshold = renewed - to_micros(TimePoint{kTokenRefreshInterval});
  if (expiry >= threshold) return owner;
  auto q = c->query("UPDATE auth_token SET expiry = ? WHERE digest = ? AND expiry < ?");
  q->bind(1, static_cast<int64_t>(renewed));
  q->bind(2, d);
  q->bind(3, static_cast<int64_t>(threshold));
  q->exec();
  return owner;
}

bool TokenStore::is_live(std::string_view token) const {
  auto c = db_.connect();
  // Uses the same boundary as authenticate: a token whose expiry equals the current time is still
  // live.
  auto q = c->query("SELECT 1 FROM auth_token WHERE digest = ? AND expiry >= ?");
  q->bind(1, digest(token));
  q->bind(2, static_cast<int64_t>(to_micros(clock_())));
  return q->executeStep();
}

// Expects the digest, as found in TokenOwner, not the raw token; a raw token would match no row
// and delete nothing.
void TokenStore::revoke(std::string_view d) {
  auto c = db_.connect();
  auto q = c->query("DELETE FROM auth_token WHERE digest = ?");
  q->bind(1, std::string(d));
  q->exec();
}

void TokenStore::expire_unless_used(std::string_view token, std::chrono::seconds grace) {
  auto c = db_.connect();
  // Only ever shortened: a later use renews it as any use does (authenticate).
  auto q = c->query("UPDATE auth_token SET expiry = ? WHERE digest = ? AND expiry > ?");
  // At 1000 s with a grace of 20 s, an expiry of 1400 s becomes 1020 s, while 1010 s stays. If the
  // tab comes back at 1015 s, authenticate finds the value far below its threshold and restores
  // the full 10 minutes.
  q->bind(1, static_cast<int64_t>(to_micros(clock_() + grace)));
  q->bind(2, digest(token));
  q->bind(3, static_cast<int64_t>(to_micros(clock_() + grace)));
  q->exec();
}

void TokenStore::revoke_all(std::int64_t user_id) {
  auto c = db_.connect();
  auto q = c->query("DELETE FROM auth_token WHERE user_id = ?");
  q->bind(1, static_cast<int64_t>(user_id));
  q->exec();
}

int TokenStore::live_tokens(std::int64_t user_id) {
  auto c = db_.connect();
  auto q = c->query("SELECT COUNT(*) FROM auth_token WHERE user_id = ? AND expiry > ?");
  q->bind(1, static_cast<int64_t>(user_id));
  q->bind(2, static_cast<int64_t>(to_micros(clock_())));
  q->executeStep();
  return q->getColumn(0).getInt();
}

// Returns the expiry even when it has passed; nullopt means only that there is no row.
std::optional<TimePoint> TokenStore::stored_expiry(std::string_view token) {
  auto c = db_.connect();
  auto q = c->query("SELECT expiry FROM auth_token WHERE digest = ?");
  q->bind(1, digest(token));
  if (!q->executeStep()) return std::nullopt;
  return from_micros(q->getColumn(0).getInt64());
}

}  // namespace velmora::web
