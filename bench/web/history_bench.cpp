// The configuration history in SQLite, through the store interface:
//   - recording one event (a new configuration, and one already stored) into a store holding
//     10,000 events, against the baseline of one plain committed INSERT of the same bytes into
//     a table of a file with the same settings (WAL, synchronous=NORMAL);
//   - a device with 10,000 events: its newest page of 50 (goal under 50 ms), and comparing two of
//     its configurations (goal under 20 ms);
//   - 10,000 devices with 20 configurations each: the first page of the device list (goal
//     under 100 ms);
//   - the store's size per configuration (counters of BM_StoreSizePerConfiguration).
// Quote the figures as ratios to BM_BaselinePlainInsert and BM_BaselineReadByKey of the same run.
// The configurations look like a SIGO device's: 120 fields in 12 groups, a 7 KB XML file.
#include <SQLiteCpp/SQLiteCpp.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/web/history_fixture.hpp"
#include "web/velmora/history_sqlite.hpp"

namespace fs = std::filesystem;
using namespace velmora::web::history;
using velmora::web::history::bench::configuration;
using velmora::web::history::bench::event;

namespace {

fs::path bench_dir() {
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("velmora-history-bench-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// One device with 10,000 events over 20 configurations.
SqliteHistoryStore& busy_device_store() {
  static std::unique_ptr<SqliteHistoryStore> store = [] {
    auto s = std::make_unique<SqliteHistoryStore>(bench_dir() / "busy.sqlite3");
    std::vector<Configuration> versions;
    versions.reserve(20);
    for (int n = 0; n < 20; ++n) versions.push_back(configuration(1, n));
    std::vector<std::pair<Event, Configuration>> batch;
    for (int i = 0; i < 10000; ++i) {
      const auto& c = versions[static_cast<std::size_t>(i % 20)];
      auto e = event(1, c, 1'000'000 + i);
      if (i > 0) e.changes = changed_fields(versions[static_cast<std::size_t>((i - 1) % 20)].fields, c.fields);
      batch.emplace_back(std::move(e), c);
    }
    s->record_all(batch);
    return s;
  }();
  return *store;
}

// A small configuration of its own for every device and version: the device list's cost
// depends on the number of devices, configurations and events, not on their size.
Configuration small_configuration(int device, int n) {
  Configuration c;
  c.model = "SIGO_TA";
  c.tag = "TT" + std::to_string(device);
  c.xml = "<SigoDevice tag=\"" + c.tag + "\" n=\"" + std::to_string(n) + "\"/>\n";
  c.fields = {{"SigoTelegram130", "tag", c.tag, "", 0, 0, -1, 0}, {"SigoTelegram130", "n", std::to_string(n), "", 0, 0, -1, 1}};
  c.hash = configuration_hash(c.xml);
  return c;
}

// The file's size with everything in the main file (the WAL checkpointed into it).
std::uintmax_t checkpointed_size(const fs::path& file) {
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE);
  db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return fs::file_size(file);
}

// 10,000 devices with 20 configurations (and 20 events) each.
SqliteHistoryStore& plant_store() {
  static std::unique_ptr<SqliteHistoryStore> store = [] {
    auto s = std::make_unique<SqliteHistoryStore>(bench_dir() / "plant.sqlite3");
    for (int device = 0; device < 10000; device += 500) {
      std::vector<std::pair<Event, Configuration>> batch;
      for (int d = device; d < device + 500; ++d) {
        for (int n = 0; n < 20; ++n) {
          auto c = small_configuration(d, n);
          auto e = event(d, c, std::int64_t{d} * 100 + n);
          batch.emplace_back(std::move(e), std::move(c));
        }
      }
      s->record_all(batch);
    }
    return s;
  }();
  return *store;
}

}  // namespace

static void BM_BaselinePlainInsert(benchmark::State& state) {
  const auto file = bench_dir() / "baseline.sqlite3";
  SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("PRAGMA journal_mode = WAL");
  db.exec("PRAGMA synchronous = NORMAL");
  db.exec("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, xml TEXT NOT NULL)");
  const auto c = configuration(1, 0);
  for (auto _ : state) {
    SQLite::Transaction t(db, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement q(db, "INSERT INTO t(xml) VALUES (?)");
    q.bind(1, c.xml);
    q.exec();
    t.commit();
  }
}
BENCHMARK(BM_BaselinePlainInsert)->Unit(benchmark::kMillisecond);

static void BM_BaselineReadByKey(benchmark::State& state) {
  auto& store = busy_device_store();
  const auto hash = configuration(1, 3).hash;
  SQLite::Database db(store.file().string());
  for (auto _ : state) {
    SQLite::Statement q(db, "SELECT xml FROM history_configuration WHERE hash = ?");
    q.bind(1, hash);
    q.executeStep();
    benchmark::DoNotOptimize(q.getColumn(0).getString());
  }
}
BENCHMARK(BM_BaselineReadByKey)->Unit(benchmark::kMillisecond);

// A read that found a configuration the store has not seen yet (the change list included).
static void BM_RecordNewConfiguration(benchmark::State& state) {
  auto& store = busy_device_store();
  const auto previous = configuration(1, 0);
  int n = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    const auto c = configuration(1, n++);
    auto e = event(1, c, 2'000'000 + n);
    e.changes = changed_fields(previous.fields, c.fields);
    state.ResumeTiming();
    store.record(e, c);
  }
}
BENCHMARK(BM_RecordNewConfiguration)->Unit(benchmark::kMillisecond);

// A read that found what the device held last time: the usual case.
static void BM_RecordKnownConfiguration(benchmark::State& state) {
  auto& store = busy_device_store();
  const auto c = configuration(1, 5);
  int n = 0;
  for (auto _ : state) {
    store.record(event(1, c, 3'000'000 + n++), c);
  }
}
BENCHMARK(BM_RecordKnownConfiguration)->Unit(benchmark::kMillisecond);

static void BM_NewestPageOfDeviceWith10000Events(benchmark::State& state) {
  auto& store = busy_device_store();
  const UniqueId device{0xCA, 0x2C, 1};
  for (auto _ : state) {
    auto page = store.list_events(device, {0, 50});
    benchmark::DoNotOptimize(page);
    if (page.items.size() != 50) state.SkipWithError("short page");
  }
}
BENCHMARK(BM_NewestPageOfDeviceWith10000Events)->Unit(benchmark::kMillisecond);

static void BM_CompareTwoConfigurations(benchmark::State& state) {
  auto& store = busy_device_store();
  const auto a = configuration(1, 2).hash;
  const auto b = configuration(1, 17).hash;
  for (auto _ : state) {
    auto differences = store.compare(a, b);
    benchmark::DoNotOptimize(differences);
    if (!differences || differences->empty()) state.SkipWithError("nothing compared");
  }
}
BENCHMARK(BM_CompareTwoConfigurations)->Unit(benchmark::kMillisecond);

static void BM_DeviceListOf10000DevicesWith20Configurations(benchmark::State& state) {
  auto& store = plant_store();
  for (auto _ : state) {
    auto page = store.list_devices({0, 50});
    benchmark::DoNotOptimize(page);
    if (page.total != 10000) state.SkipWithError("wrong plant");
  }
  state.counters["configurations"] = static_cast<double>(store.statistics().configurations);
}
BENCHMARK(BM_DeviceListOf10000DevicesWith20Configurations)->Unit(benchmark::kMillisecond);

// Bytes of the file per stored configuration: 1,000 devices, each read once with a
// configuration of its own (XML, fields, the event and the indexes).
static void BM_StoreSizePerConfiguration(benchmark::State& state) {
  const auto file = bench_dir() / "size.sqlite3";
  Statistics stats;
  for (auto _ : state) {
    SqliteHistoryStore store(file);
    std::vector<std::pair<Event, Configuration>> batch;
    for (int d = 0; d < 1000; ++d) {
      auto c = configuration(d, d);
      c.xml += "<!-- " + c.tag + " -->\n";  // a file of its own for every device
      c.hash = configuration_hash(c.xml);
      auto e = event(d, c, d);
      batch.emplace_back(std::move(e), std::move(c));
    }
    store.record_all(batch);
    stats = store.statistics();
  }
  state.counters["configurations"] = static_cast<double>(stats.configurations);
  state.counters["bytes_per_configuration"] =
      static_cast<double>(checkpointed_size(file)) / static_cast<double>(std::max<std::size_t>(stats.configurations, 1));
  state.counters["xml_bytes"] = static_cast<double>(configuration(1, 0).xml.size());
}
BENCHMARK(BM_StoreSizePerConfiguration)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
