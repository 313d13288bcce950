/*
 * Gives tests their databases on one PostgreSQL cluster, which is looked up or started on first
 * use. The work goes through pg_test_host, which settles the socket folder once for the whole
 * program; pg_test_admin opens a connection there for one call and closes it again, and the
 * database helpers are built on that. Process ID and a running number keep database names apart
 * between and within programs.
 */
#include "pg_test_server.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "test_paths.hpp"

namespace fs = std::filesystem;

namespace {

// A cluster this program started itself, stopped at exit.
// (The stop command is made at start: at exit, other statics may be gone already.)
struct OwnCluster {
  std::string stop_command;
  ~OwnCluster() {
    if (std::system(stop_command.c_str()) != 0) std::cerr << "could not stop the test cluster\n";
  }
};

std::string read_host(const fs::path& state) {
  std::ifstream in(state);
  std::string host;
  std::getline(in, host);
  if (host.empty()) throw std::runtime_error("no test cluster named in " + state.string());
  return host;
}

// Quotes a value for a libpq connection string: a'b becomes 'a\'b', and an empty value or one with
// spaces still reads as one value.
std::string conninfo_escaped(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "'";
}

}  // namespace

const std::string& pg_test_host() {
  static std::once_flag once;
  static std::string host;
  static std::unique_ptr<OwnCluster> own;
  // If the function throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    if (const char* state = std::getenv("VELMORA_TEST_PG_STATE"); state != nullptr && fs::exists(state)) {
      host = read_host(state);
      return;
    }
    const fs::path state = fs::temp_directory_path() / ("velmora-pg-state-" + std::to_string(::getpid()));
    const std::string script = (velmora_source_dir() / "scripts/pg-test-cluster").string();
    // Made before the start, so that a cluster whose start failed halfway gets the stop command
    // too.
    own = std::make_unique<OwnCluster>();
    own->stop_command = script + " stop " + state.string();
    const std::string command = script + " start " + state.string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the test cluster did not start");
    host = read_host(state);
  });
  return host;
}

void pg_test_admin(const std::string& database, const std::string& sql) {
  const std::string conninfo = "host=" + conninfo_escaped(pg_test_host()) + " user=velmora_test dbname=" +
                               conninfo_escaped(database);
  PGconn* conn = PQconnectdb(conninfo.c_str());
  // libpq returns a connection object even when connecting failed, and that one must be finished
  // as well.
  std::unique_ptr<PGconn, decltype(&PQfinish)> guard(conn, &PQfinish);
  if (PQstatus(conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn));
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn, sql.c_str()), &PQclear);
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(PQresultErrorMessage(result.get()));
}

std::string pg_test_database(const std::string& prefix) {
  static std::atomic<int> counter{0};
  // The name goes into the SQL unquoted, so the prefix must be a plain lower-case identifier.
  const std::string name = prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  pg_test_admin("postgres", "CREATE DATABASE " + name);
  return "postgresql:///" + name + "?host=" + pg_test_host() + "&user=velmora_test";
}

PgTestDatabase::PgTestDatabase(const std::string& prefix) : url_(pg_test_database(prefix)) {
  const auto begin = url_.find("///") + 3;
  name_ = url_.substr(begin, url_.find('?') - begin);
}

void PgTestDatabase::stop() {
  // New connections are barred first; otherwise a client could reconnect right after its old
  // connection was ended.
  pg_test_admin("postgres", "ALTER DATABASE " + name_ + " ALLOW_CONNECTIONS false");
  // Waits (up to 10 s) until each ended connection is gone: a station must not get one more
  // statement through.
  pg_test_admin("postgres", "SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = '" + name_ + "'");
}

void PgTestDatabase::start() { pg_test_admin("postgres", "ALTER DATABASE " + name_ + " ALLOW_CONNECTIONS true"); }
