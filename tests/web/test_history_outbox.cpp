// A station in a plant: events recorded on the station first and forwarded to the shared
// PostgreSQL database in the background, through an outage and a killed station.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <sstream>

#include "tests/support/pg_test_server.hpp"
#include "web/velmora/history_outbox.hpp"
#include "web/velmora/history_sqlite.hpp"
#include "web/velmora/settings.hpp"

using namespace velmora::web::history;
using std::chrono::milliseconds;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

Configuration configuration_number(int n) {
  Configuration c;
  c.model = "ZR";
  c.tag = "RELAY" + std::to_string(n);
  c.xml = "<configuration device=\"ZR\"><tag>" + c.tag + "</tag></configuration>\n";
  c.hash = configuration_hash(c.xml);
  c.fields = {{"TimeRelayTelegram155", "tag", c.tag, "", 1, 1, -1, 0}};
  return c;
}

Event event_number(const Configuration& c, int n, const std::string& station) {
  Event e;
  e.event_id = new_event_id();
  e.time = std::chrono::system_clock::time_point{} + std::chrono::hours{24 * 365 * 57} + milliseconds{n};
  e.device = UniqueId{0xCA, 0x0B, 0x00012F};
  e.model = c.model;
  e.account = "anna";
  e.station = station;
  e.port = "/dev/ttyUSB0";
  e.configuration_hash = c.hash;
  e.tag = c.tag;
  return e;
}

using PlantDatabase = PgTestDatabase;

// One station: its folder with the history and the forwarding mark, and its log.
class Station {
 public:
  explicit Station(std::string name) : name_(std::move(name)), dir_(fresh_dir()) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Station() {
    store_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  ForwardingHistoryStore& start(const std::string& url) {
    ForwardingOptions options;
    options.mark_file = dir_ / kForwardedFileName;
    options.retry = milliseconds{50};
    store_ = std::make_unique<ForwardingHistoryStore>(std::make_unique<SqliteHistoryStore>(dir_ / velmora::web::kHistoryDatabaseFile),
                                                      std::make_unique<PostgresHistoryStore>(url),
                                                      std::make_unique<PostgresHistoryStore>(url), options, log_);
    return *store_;
  }
  void stop() { store_.reset(); }
  ForwardingHistoryStore& store() { return *store_; }
  std::string log() const { return log_.str(); }
  const std::string& name() const { return name_; }
  const fs::path& dir() const { return dir_; }

 private:
  static fs::path fresh_dir() {
    static int counter = 0;
    return fs::temp_directory_path() / ("velmora-station-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  }

  std::string name_;
  fs::path dir_;
  std::ostringstream log_;
  std::unique_ptr<ForwardingHistoryStore> store_;
};

std::vector<std::string> tags_oldest_first(const Page<Event>& page) {
  std::vector<std::string> out;
  for (std::size_t i = page.items.size(); i-- > 0;) out.push_back(page.items[i].tag + "@" + page.items[i].station);
  return out;
}

const UniqueId kRelay{0xCA, 0x0B, 0x00012F};
constexpr milliseconds kPatience{20'000};

}  // namespace

TEST(PlantHistory, EventRecordedAtOneStationAppearsInTheOthersHistory) {
  PlantDatabase plant;
  Station a("station-a");
  Station b("station-b");
  a.start(plant.url());
  b.start(plant.url());
  const auto c = configuration_number(1);
  ASSERT_TRUE(a.store().record(event_number(c, 1, a.name()), c));
  ASSERT_TRUE(a.store().wait_until_forwarded(kPatience));

  const auto page = b.store().list_events(kRelay, {});
  EXPECT_FALSE(page.station_only);
  EXPECT_EQ(tags_oldest_first(page), std::vector<std::string>{"RELAY1@station-a"});
  ASSERT_TRUE(b.store().configuration(c.hash));
  EXPECT_EQ(b.store().configuration(c.hash)->xml, c.xml);
  // B's own file knows nothing of it: the plant database answered.
  EXPECT_EQ(SqliteHistoryStore(b.dir() / velmora::web::kHistoryDatabaseFile).list_events(kRelay, {}).total, 0u);
}

TEST(PlantHistory, OutageKeepsRecordingLocallyAndTheBacklogArrivesInOrderAndOnce) {
  PlantDatabase plant;
  Station a("station-a");
  Station b("station-b");
  a.start(plant.url());
  b.start(plant.url());
  const auto c0 = configuration_number(0);
  a.store().record(event_number(c0, 0, a.name()), c0);
  ASSERT_TRUE(a.store().wait_until_forwarded(kPatience));

  plant.stop();
  std::vector<std::string> expected{"RELAY0@station-a"};
  for (int n = 1; n <= 5; ++n) {
    const auto c = configuration_number(n);
    EXPECT_TRUE(a.store().record(event_number(c, n, a.name()), c)) << n;  // goes on, and at once
    expected.push_back(c.tag + "@station-a");
  }
  EXPECT_EQ(a.store().waiting(), 5u);
  // Once the station has noticed the loss, it answers from its own records, and says so.
  for (int i = 0; i < 400 && a.store().plant_reachable(); ++i) std::this_thread::sleep_for(milliseconds{10});
  EXPECT_FALSE(a.store().plant_reachable());
  const auto local = a.store().list_events(kRelay, {});
  EXPECT_TRUE(local.station_only);
  EXPECT_EQ(tags_oldest_first(local), expected);
  EXPECT_THAT(a.log(), HasSubstr("lost the history database"));

  plant.start();
  ASSERT_TRUE(a.store().wait_until_forwarded(kPatience));
  const auto shared = b.store().list_events(kRelay, {});
  EXPECT_FALSE(shared.station_only);
  EXPECT_EQ(tags_oldest_first(shared), expected);
  EXPECT_EQ(shared.total, expected.size());
  EXPECT_THAT(a.log(), HasSubstr("answers again; 5 events waited here"));
  EXPECT_THAT(a.log(), testing::Not(HasSubstr("velmora_test@")));
}

TEST(PlantHistory, StationKilledWhileEventsWaitForwardsThemOnceAfterItsRestart) {
  PlantDatabase plant;
  Station a("station-a");
  plant.stop();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto& store = a.start(plant.url());
    for (int n = 1; n <= 3; ++n) {
      const auto c = configuration_number(n);
      store.record(event_number(c, n, a.name()), c);
    }
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  plant.start();
  auto& restarted = a.start(plant.url());
  EXPECT_THAT(a.log(), HasSubstr("3 events wait"));
  ASSERT_TRUE(restarted.wait_until_forwarded(kPatience));
  a.stop();
  // Started once more: nothing is sent twice.
  a.start(plant.url());
  ASSERT_TRUE(a.store().wait_until_forwarded(kPatience));
  PostgresHistoryStore check(plant.url());
  EXPECT_EQ(tags_oldest_first(check.list_events(kRelay, {})),
            (std::vector<std::string>{"RELAY1@station-a", "RELAY2@station-a", "RELAY3@station-a"}));
  EXPECT_EQ(SqliteHistoryStore(a.dir() / velmora::web::kHistoryDatabaseFile).list_events(kRelay, {}).total, 3u);
}

TEST(PlantHistory, RepeatedForwardingOfTheSameEventsChangesNothing) {
  PlantDatabase plant;
  PostgresHistoryStore store(plant.url());
  std::vector<std::pair<Event, Configuration>> batch;
  for (int n = 1; n <= 3; ++n) {
    const auto c = configuration_number(n);
    batch.emplace_back(event_number(c, n, "station-a"), c);
  }
  EXPECT_EQ(store.record_all(batch), 3u);
  EXPECT_EQ(store.record_all(batch), 0u);  // as after a crash between sending and marking
  EXPECT_EQ(store.list_events(kRelay, {}).total, 3u);
}

// A plant database that answers but holds a newer schema than the station knows gets nothing
// from it; the events wait, and the log says why rather than that the database is away.
TEST(PlantHistory, NewerSchemaInThePlantKeepsTheEventsWaitingAndTheLogSaysWhy) {
  PlantDatabase plant;
  PostgresHistoryStore(plant.url()).open();
  pg_test_admin(plant.name(), "INSERT INTO history_schema (version, name) VALUES (999, '999_future.sql')");
  Station a("station-a");
  a.start(plant.url());
  const auto c = configuration_number(1);
  EXPECT_TRUE(a.store().record(event_number(c, 1, a.name()), c));
  EXPECT_FALSE(a.store().wait_until_forwarded(milliseconds{300}));
  EXPECT_EQ(a.store().waiting(), 1u);
  EXPECT_THAT(a.log(), HasSubstr("refuses the events"));
  EXPECT_THAT(a.log(), HasSubstr("newer than this station knows"));
}

// A station that joins a plant brings the history it kept alone.
TEST(PlantHistory, StationJoiningAPlantForwardsTheHistoryItKeptAlone) {
  PlantDatabase plant;
  Station a("station-a");
  {
    SqliteHistoryStore alone(a.dir() / velmora::web::kHistoryDatabaseFile);
    for (int n = 1; n <= 2; ++n) {
      const auto c = configuration_number(n);
      alone.record(event_number(c, n, a.name()), c);
    }
  }
  a.start(plant.url());
  ASSERT_TRUE(a.store().wait_until_forwarded(kPatience));
  EXPECT_EQ(tags_oldest_first(PostgresHistoryStore(plant.url()).list_events(kRelay, {})),
            (std::vector<std::string>{"RELAY1@station-a", "RELAY2@station-a"}));
}
