// The account database (users and tokens) in SQLite, shared safely between request threads.
//
// Every thread borrows a connection of its own from a small pool for the length of one piece
// of work; no connection is used by two threads at once. The file runs in WAL mode so that
// readers never wait for the writer, every connection waits up to kBusyTimeout for a lock
// instead of failing, and transactions that write start with BEGIN IMMEDIATE so that two of
// them can never deadlock upgrading a read lock.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::web {

inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

class Connection {
 public:
  explicit Connection(const std::filesystem::path& file);
  SQLite::Database& db() { return db_; }

  // A statement compiled once per connection; reset and unbound again when the returned
  // handle goes out of scope, so it never holds a read snapshot open.
  class Query {
   public:
    explicit Query(SQLite::Statement& s) : s_(&s) {}
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query() {
      try {
        s_->reset();
      } catch (...) {
      }
      s_->clearBindings();
    }
    SQLite::Statement* operator->() { return s_; }
    SQLite::Statement& operator*() { return *s_; }

   private:
    SQLite::Statement* s_;
  };
  Query query(const std::string& sql);

 private:
  SQLite::Database db_;
  std::map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
};

class Database {
 public:
  // Opens (creating file and schema when missing) the database. The file is owner-only.
  explicit Database(std::filesystem::path file);

  class Lease {
   public:
    Lease(Database& owner, std::unique_ptr<Connection> c) : owner_(&owner), c_(std::move(c)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = default;
    ~Lease();
    Connection& operator*() { return *c_; }
    Connection* operator->() { return c_.get(); }

   private:
    Database* owner_;
    std::unique_ptr<Connection> c_;
  };
  Lease connect();

  const std::filesystem::path& file() const { return file_; }

 private:
  void give_back(std::unique_ptr<Connection> c);

  std::filesystem::path file_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace velmora::web
