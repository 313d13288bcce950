// The PostgreSQL server of a test program: one cluster for the whole program, made by
// scripts/pg-test-cluster in a temporary folder.
//
// Under CTest the cluster is a fixture (tests/web/CMakeLists.txt): its setup test starts it and
// names its folder in the file $VELMORA_TEST_PG_STATE, its cleanup test stops and removes it,
// also after a failed test. A test program run by hand starts a cluster of its own on first
// use and stops it when the program ends.
#pragma once

#include <string>

// The cluster's socket folder (libpq's host).
const std::string& pg_test_host();

// A new, empty database on the test cluster; returns its connection URL.
std::string pg_test_database(const std::string& prefix = "t");

// Runs one SQL command on the cluster's "postgres" database as its superuser (for set-ups and
// checks); throws std::runtime_error with the server's message on failure.
void pg_test_admin(const std::string& database, const std::string& sql);

// A database of one test on the cluster, which the test can make unreachable (no connections
// admitted, the open ones ended) and reachable again: to a station it looks like a server
// stopped and started again, while the other tests go on using the cluster.
class PgTestDatabase {
 public:
  explicit PgTestDatabase(const std::string& prefix = "plant");
  const std::string& url() const { return url_; }
  const std::string& name() const { return name_; }
  void stop();
  void start();

 private:
  std::string url_;
  std::string name_;
};
