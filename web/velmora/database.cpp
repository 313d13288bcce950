#include "web/velmora/database.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace velmora::web {

namespace {

// As many as the service has request workers, so that a busy spell opens no new connections.
constexpr std::size_t kMaxIdleConnections = 16;

// Timestamps are microseconds since the Unix epoch, UTC.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS auth_user (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  username    TEXT    NOT NULL UNIQUE,
  password    TEXT    NOT NULL,
  is_staff    INTEGER NOT NULL DEFAULT 0,
  is_active   INTEGER NOT NULL DEFAULT 1,
  date_joined INTEGER NOT NULL,
  last_login  INTEGER
);
CREATE TABLE IF NOT EXISTS auth_token (
  digest   TEXT    PRIMARY KEY,
  user_id  INTEGER NOT NULL REFERENCES auth_user(id) ON DELETE CASCADE,
  created  INTEGER NOT NULL,
  expiry   INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS auth_token_user ON auth_token(user_id, expiry);
)sql";

// Accounts made before roles existed may change devices, as they always could.
void add_role_column(SQLite::Database& db) {
  SQLite::Statement columns(db, "PRAGMA table_info(auth_user)");
  while (columns.executeStep())
    if (columns.getColumn(1).getString() == "role") return;
  db.exec("ALTER TABLE auth_user ADD COLUMN role TEXT NOT NULL DEFAULT 'engineer'");
}

}  // namespace

Connection::Connection(const std::filesystem::path& file)
    : db_(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, static_cast<int>(kBusyTimeout.count())) {
  db_.setBusyTimeout(static_cast<int>(kBusyTimeout.count()));
  db_.exec("PRAGMA foreign_keys = ON");
  db_.exec("PRAGMA synchronous = NORMAL");
}

Connection::Query Connection::query(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it == statements_.end()) it = statements_.emplace(sql, std::make_unique<SQLite::Statement>(db_, sql)).first;
  return Query(*it->second);
}

Database::Database(std::filesystem::path file) : file_(std::move(file)) {
  // Created owner-only: it holds password hashes. SQLite gives its WAL files the same mode.
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  auto c = std::make_unique<Connection>(file_);
  c->db().exec("PRAGMA journal_mode = WAL");
  SQLite::Transaction t(c->db(), SQLite::TransactionBehavior::IMMEDIATE);
  c->db().exec(kSchema);
  add_role_column(c->db());
  t.commit();
  give_back(std::move(c));
}

Database::Lease::~Lease() {
  if (c_) owner_->give_back(std::move(c_));
}

Database::Lease Database::connect() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(c));
    }
  }
  return Lease(*this, std::make_unique<Connection>(file_));
}

void Database::give_back(std::unique_ptr<Connection> c) {
  // A connection left inside a transaction (an exception between BEGIN and COMMIT that
  // SQLite::Transaction already rolled back should leave none) is not reused.
  if (!c->db().getHandle() || !sqlite3_get_autocommit(c->db().getHandle())) return;
  std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(c));
}

}  // namespace velmora::web
