// The SQLite engine: the shared store suite, and what only a file beside the service shows.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>

#include "tests/support/test_files.hpp"
#include "tests/web/history_store_suite.hpp"
#include "web/velmora/history_migrations.hpp"
#include "web/velmora/history_sqlite.hpp"
#include "web/velmora/settings.hpp"

using namespace velmora::web::history;
namespace fs = std::filesystem;

namespace {

// Each harness owns one directory from construction to destruction. open() can be called again for
// a further store on the same file, which then sees what an earlier one left there.
class SqliteHarness : public StoreHarness {
 public:
  SqliteHarness() : dir_(fresh_dir()) {
    // Process numbers come round again, so a directory left by a run that died could bear this
    // name; clearing it first keeps old events out of the counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~SqliteHarness() override {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the test program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A copy would hold the same dir_, and the first of the two destroyed would delete the files
  // under the other.
  SqliteHarness(const SqliteHarness&) = delete;
  SqliteHarness& operator=(const SqliteHarness&) = delete;
  std::unique_ptr<HistoryStore> open() override {
    return std::make_unique<SqliteHistoryStore>(dir_ / velmora::web::kHistoryDatabaseFile);
  }

 private:
  static fs::path fresh_dir() {
    // The process number separates test programs running side by side, the counter the harnesses
    // within one: process 4711 gets velmora-history-4711-0, then velmora-history-4711-1.
    static std::atomic<int> counter{0};
    return fs::temp_directory_path() / ("velmora-history-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  }
  fs::path dir_;
};

Configuration small_configuration(int n) {
  Configuration c;
  c.model = "ZR";
  c.tag = "T" + std::to_string(n);
  c.xml = "<configuration n=\"" + std::to_string(n) + "\"/>\n";
  c.hash = configuration_hash(c.xml);
  c.fields = {{"TimeRelayTelegram155", "n", std::to_string(n), "", 1, 1, -1, 0}};
  return c;
}

Event small_event(const Configuration& c, int n) {
  Event e;
  e.event_id = new_event_id();
  e.time = std::chrono::system_clock::time_point{} + std::chrono::milliseconds{n};
  e.device = UniqueId{0xCA, 0x0B, 1};
  e.model = c.model;
  e.account = "anna";
  e.station = "s";
  e.port = "p";
  e.configuration_hash = c.hash;
  e.tag = c.tag;
  return e;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sqlite, HistoryStoreTest,
                         testing::Values(HistoryEngine{"Sqlite", [] { return std::make_unique<SqliteHarness>(); }}),
                         HistoryEngineName{});

class SqliteHistoryFile : public TempDirTest {};

TEST_F(SqliteHistoryFile, IsCreatedOwnerOnlyInWalModeAtTheNewestSchema) {
  const auto file = dir / velmora::web::kHistoryDatabaseFile;
  SqliteHistoryStore store(file);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  EXPECT_EQ(store.schema_version(), sqlite_migrations().back().version);
  // SQLite keeps WAL mode in the database file, so a second connection sees what the store set.
  SQLite::Database db(file.string());
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
}

TEST_F(SqliteHistoryFile, MigrationsAreNumberedInOrderFromOne) {
  int expected = 1;
  for (const auto& m : sqlite_migrations()) {
    EXPECT_EQ(m.version, expected++) << m.name;
    EXPECT_FALSE(m.sql.empty()) << m.name;
  }
  // expected ends one above the number of migrations, so an empty list, which would pass the loop
  // unchecked, fails here.
  EXPECT_GT(expected, 1);
}

TEST_F(SqliteHistoryFile, SchemaNewerThanTheProgramIsRefusedAndLeftAlone) {
  const auto file = dir / velmora::web::kHistoryDatabaseFile;
  { SqliteHistoryStore store(file); }
  {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA user_version = 999");
  }
  try {
    SqliteHistoryStore store(file);
    FAIL() << "a newer schema was opened";
  } catch (const HistoryError& e) {
    EXPECT_NE(std::string(e.what()).find("schema version 999, newer than this program knows"), std::string::npos)
        << e.what();
  }
  SQLite::Database db(file.string());
  EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 999);
}

TEST_F(SqliteHistoryFile, FileThatIsNoDatabaseIsAHistoryError) {
  const auto file = write(std::string(velmora::web::kHistoryDatabaseFile), std::string(8192, 'x'));
  // The braces are needed: with parentheses the statement would declare a new variable called
  // file.
  EXPECT_THROW(SqliteHistoryStore{file}, HistoryError);
}

// A process killed at once (SIGKILL, no clean-up) loses none of the events whose record had
// returned: the child reports each recorded event through a pipe, the parent kills it mid-way.
TEST_F(SqliteHistoryFile, KilledProcessLosesNoRecordedEvent) {
  const auto file = dir / velmora::web::kHistoryDatabaseFile;
  { SqliteHistoryStore create(file); }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The creating store is already closed here: an SQLite connection must not be carried across a
  // fork.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    try {
      SqliteHistoryStore store(file);
      for (int n = 0;; ++n) {
        const auto c = small_configuration(n % 7);
        const auto e = small_event(c, n);
        store.record(e, c);
        const std::string line = e.event_id + "\n";
        // _exit leaves without running the destructors and test teardown that the child inherited
        // from the parent.
        if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(2);
      }
    } catch (...) {
      ::_exit(3);
    }
  }
  ::close(fds[1]);
  std::string acknowledged;
  char buffer[4096];
  while (std::count(acknowledged.begin(), acknowledged.end(), '\n') < 40) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    // A read of 0 means the child's end of the pipe is closed; the parent sees this only because
    // it closed its own copy of the write end.
    ASSERT_GT(n, 0) << "the recording process ended early";
    acknowledged.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  EXPECT_TRUE(WIFSIGNALED(status));

  SqliteHistoryStore store(file);
  std::size_t start = 0;
  std::size_t checked = 0;
  // A read may end in the middle of an id, so text after the last newline is not looked up. A
  // 36-character id has its newline at 36, and the next one starts at 37.
  for (std::size_t end; (end = acknowledged.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string id = acknowledged.substr(start, end - start);
    EXPECT_TRUE(store.find_event(id)) << id;
    ++checked;
  }
  EXPECT_GE(checked, 40U);
  // The child may have recorded further events whose lines were not read, so the store may hold
  // more than were checked.
  EXPECT_GE(store.statistics().events, checked);
}
