// The PostgreSQL engine: the shared store suite against a real server, and what only a shared
// database shows (its schema, two stations at once, messages without the password).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/pg_test_server.hpp"
#include "tests/web/history_store_suite.hpp"
#include "web/velmora/history_migrations.hpp"
#include "web/velmora/history_postgresql.hpp"

using namespace velmora::web::history;
using testing::HasSubstr;
using testing::Not;

namespace {

class PostgresHarness : public StoreHarness {
 public:
  std::unique_ptr<HistoryStore> open() override {
    auto store = std::make_unique<PostgresHistoryStore>(url_);
    store->open();
    return store;
  }

 private:
  std::string url_ = pg_test_database();
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Postgres, HistoryStoreTest,
                         testing::Values(HistoryEngine{"Postgres", [] { return std::make_unique<PostgresHarness>(); }}),
                         HistoryEngineName{});

TEST(PostgresHistorySchema, IsMadeOnFirstUseAndVersioned) {
  PostgresHistoryStore store(pg_test_database());
  EXPECT_EQ(store.schema_version(), 0);
  store.open();
  EXPECT_EQ(store.schema_version(), postgresql_known_schema_version());
  EXPECT_GE(postgresql_known_schema_version(), 1);
}

TEST(PostgresHistorySchema, StationsStartingAtOnceMakeOneSchema) {
  const std::string url = pg_test_database();
  constexpr int kStations = 8;
  std::vector<std::string> failures(kStations);
  std::vector<std::thread> stations;
  stations.reserve(kStations);
  for (int i = 0; i < kStations; ++i) {
    stations.emplace_back([&, i] {
      try {
        PostgresHistoryStore(url).open();
      } catch (const HistoryError& e) {
        failures[static_cast<std::size_t>(i)] = e.what();
      }
    });
  }
  for (auto& t : stations) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  PostgresHistoryStore check(url);
  EXPECT_EQ(check.schema_version(), postgresql_known_schema_version());
  // One row per migration: nobody ran one twice.
  const std::string name = url.substr(url.find("///") + 3, url.find('?') - url.find("///") - 3);
  EXPECT_NO_THROW(pg_test_admin(name, "DO $$ BEGIN IF (SELECT count(*) FROM history_schema) <> " +
                                          std::to_string(postgresql_migrations().size()) +
                                          " THEN RAISE EXCEPTION 'migrations ran twice'; END IF; END $$"));
}

TEST(PostgresHistorySchema, NewerSchemaIsRefusedWithAClearMessage) {
  const std::string url = pg_test_database();
  PostgresHistoryStore(url).open();
  const std::string name = url.substr(url.find("///") + 3, url.find('?') - url.find("///") - 3);
  pg_test_admin(name, "INSERT INTO history_schema (version, name) VALUES (999, '999_future.sql')");
  PostgresHistoryStore older(url);
  try {
    older.open();
    FAIL() << "a newer schema was accepted";
  } catch (const HistoryError& e) {
    EXPECT_THAT(e.what(), HasSubstr("schema version 999, newer than this station knows"));
  }
  EXPECT_THROW(older.list_devices({}), HistoryError);
}

TEST(PostgresHistoryConnection, UnreachableDatabaseIsAHistoryErrorWithoutThePassword) {
  // A socket folder where no server listens.
  PostgresHistoryStore store("postgresql://anna:s3cret-pw@/nothing?host=/nonexistent-velmora&password=s3cret-pw");
  try {
    store.open();
    FAIL() << "connected to nothing";
  } catch (const HistoryError& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot be reached"));
    EXPECT_THAT(e.what(), Not(HasSubstr("s3cret-pw")));
  }
  EXPECT_THAT(store.display_url(), Not(HasSubstr("s3cret-pw")));
}

TEST(PostgresHistoryConnection, PasswordsAreTakenOutOfEveryFormOfTheUrl) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"postgresql://velmora:pw@db.plant/history", "postgresql://velmora:***@db.plant/history"},
      {"postgres://velmora:p%40ss@db:5433/h?sslmode=require", "postgres://velmora:***@db:5433/h?sslmode=require"},
      {"postgresql://velmora@db/history?password=pw&sslmode=require",
       "postgresql://velmora@db/history?password=***&sslmode=require"},
      {"postgresql://db/history?sslmode=require&password=pw", "postgresql://db/history?sslmode=require&password=***"},
      {"postgresql://velmora@db/history", "postgresql://velmora@db/history"},
      {"host=db dbname=history password=pw user=velmora", "host=db dbname=history password=*** user=velmora"},
      {"host=db password = 'a b\\'c' user=velmora", "host=db password = *** user=velmora"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_url(c.url), c.shown) << c.url;
}

TEST(PostgresHistoryConnection, StoreReconnectsAfterTheServerEndedItsConnection) {
  const std::string url = pg_test_database();
  PostgresHistoryStore store(url);
  store.open();
  const std::string name = url.substr(url.find("///") + 3, url.find('?') - url.find("///") - 3);
  pg_test_admin("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name +
                                "' AND application_name = 'velmora-service'");
  // The first call may find the connection gone; the next one connects anew.
  try {
    store.list_devices({});
  } catch (const HistoryError&) {
  }
  EXPECT_EQ(store.list_devices({}).total, 0u);
}

TEST(PostgresHistoryCheck, SaysWhatAStationFindsInThePlantDatabase) {
  const std::string fresh = pg_test_database();
  const std::string current = pg_test_database();
  PostgresHistoryStore(current).open();
  const std::string newer = pg_test_database();
  PostgresHistoryStore(newer).open();
  pg_test_admin(newer.substr(newer.find("///") + 3, newer.find('?') - newer.find("///") - 3),
                "INSERT INTO history_schema (version, name) VALUES (999, '999_future.sql')");
  const struct {
    std::string url;
    bool usable;
    const char* says;
  } cases[] = {
      {fresh, true, "this station brings it to version"},
      {current, true, "as this station knows; 0 devices, 0 events"},
      {newer, false, "newer than this station knows"},
      {"postgresql://velmora:s3cret-pw@/x?host=/nonexistent-velmora", false, "cannot be reached"},
  };
  for (const auto& c : cases) {
    const auto check = check_plant_database(c.url);
    EXPECT_EQ(check.usable, c.usable) << c.url;
    std::string all;
    for (const auto& line : check.lines) all += line + "\n";
    EXPECT_THAT(all, HasSubstr(c.says)) << c.url;
    EXPECT_THAT(all, Not(HasSubstr("s3cret-pw")));
  }
}
