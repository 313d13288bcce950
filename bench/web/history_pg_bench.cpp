// The plant's history on PostgreSQL (a durable server of the benchmark's own, started by
// scripts/pg-test-cluster), same run against the station's SQLite history:
//   - recording one event at a station with the plant database configured (the station
//     history; forwarding happens in the background) against the station's history alone
//     (BM_RecordStationOnly, the baseline): the goal is the same cost, under 5 ms;
//   - a backlog of 10,000 events forwarded after an outage (goal under 10 s; manual time from
//     the database's return to nothing waiting);
//   - 100,000 devices with 20 configurations each, filled by a generator in SQL (short XML: the
//     lists do not read it): the device list's first page (goal under 100 ms) and one device's
//     history page (goal under 50 ms), against one event read by its ID (BM_PlantReadByKey);
//   - the database's size per 10,000 configurations like a SIGO device's (120 fields, 7 KB XML),
//     recorded through the store (counters of BM_PlantSizePer10000Configurations).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/pg_test_server.hpp"
#include "web/velmora/history_outbox.hpp"
#include "bench/web/history_fixture.hpp"
#include "web/velmora/history_sqlite.hpp"
#include "web/velmora/settings.hpp"

namespace fs = std::filesystem;
using namespace velmora::web::history;
using velmora::web::history::bench::configuration;
using velmora::web::history::bench::event;

namespace {

// The stations' files; removed at exit.
struct BenchDir {
  fs::path path = fs::temp_directory_path() / ("velmora-pg-bench-" + std::to_string(::getpid()));
  BenchDir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
fs::path bench_dir() {
  static const BenchDir dir;
  return dir.path;
}

std::string plant_url(const std::string& prefix) {
  ::setenv("VELMORA_PG_DURABLE", "1", 0);  // fsync on: as a plant runs it
  return pg_test_database(prefix);
}

std::string database_of(const std::string& url) {
  const auto begin = url.find("///") + 3;
  return url.substr(begin, url.find('?') - begin);
}

std::unique_ptr<ForwardingHistoryStore> station(const std::string& name, const std::string& url, std::ostream& log) {
  const auto dir = bench_dir() / name;
  fs::create_directories(dir);
  ForwardingOptions options;
  options.mark_file = dir / kForwardedFileName;
  options.retry = std::chrono::milliseconds{50};
  return std::make_unique<ForwardingHistoryStore>(std::make_unique<SqliteHistoryStore>(dir / velmora::web::kHistoryDatabaseFile),
                                                  std::make_unique<PostgresHistoryStore>(url),
                                                  std::make_unique<PostgresHistoryStore>(url), options, log);
}

void BM_RecordStationOnly(benchmark::State& state) {
  SqliteHistoryStore store(bench_dir() / "alone.sqlite3");
  const auto c = configuration(1, 0);
  std::int64_t t = 0;
  for (auto _ : state) store.record(event(1, c, ++t), c);
}
BENCHMARK(BM_RecordStationOnly)->Unit(benchmark::kMillisecond);

void BM_RecordWithPlantDatabase(benchmark::State& state) {
  std::ostringstream log;
  auto store = station("recording", plant_url("recording"), log);
  const auto c = configuration(1, 0);
  std::int64_t t = 0;
  for (auto _ : state) store->record(event(1, c, ++t), c);
  // Outside the timed loop: the forwarding the recording left behind.
  store->wait_until_forwarded(std::chrono::minutes{2});
}
BENCHMARK(BM_RecordWithPlantDatabase)->Unit(benchmark::kMillisecond);

void BM_DrainBacklogOf10000Events(benchmark::State& state) {
  for (auto _ : state) {
    const std::string url = plant_url("backlog");
    const std::string name = database_of(url);
    pg_test_admin("postgres", "ALTER DATABASE " + name + " ALLOW_CONNECTIONS false");
    std::ostringstream log;
    auto store = station("backlog-" + name, url, log);
    std::vector<Configuration> configurations;
    configurations.reserve(20);
    for (int n = 0; n < 20; ++n) configurations.push_back(configuration(7, n));
    for (int i = 0; i < 10'000; ++i) {
      const auto& c = configurations[static_cast<std::size_t>(i % 20)];
      store->record(event(7 + i / 20, c, i), c);
    }
    const auto start = std::chrono::steady_clock::now();
    pg_test_admin("postgres", "ALTER DATABASE " + name + " ALLOW_CONNECTIONS true");
    if (!store->wait_until_forwarded(std::chrono::minutes{5})) state.SkipWithError("the backlog did not drain");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_DrainBacklogOf10000Events)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// 100,000 devices with 20 configurations and 20 events each.
PostgresHistoryStore& plant() {
  static std::unique_ptr<PostgresHistoryStore> store = [] {
    const std::string url = plant_url("plant");
    auto s = std::make_unique<PostgresHistoryStore>(url);
    s->open();
    const std::string db = database_of(url);
    pg_test_admin(db,
                  "INSERT INTO history_device (unique_id, model, last_tag, last_seen) "
                  "SELECT 'CA-2C-' || lpad(upper(to_hex(d)), 6, '0'), 'SIGO_TA', 'TT' || d, "
                  "timestamptz 'epoch' + (d * 20 + 19) * interval '1 second' FROM generate_series(1, 100000) d");
    pg_test_admin(db,
                  "INSERT INTO history_configuration (hash, model, tag, xml, fields) "
                  "SELECT md5(d || '-' || n) || md5(n || '-' || d), 'SIGO_TA', 'TT' || d, "
                  "'<SigoDevice n=\"' || n || '\"/>', '[]' FROM generate_series(1, 100000) d, generate_series(0, 19) n");
    pg_test_admin(db,
                  "INSERT INTO history_held (device_id, configuration_hash, first_seen, last_seen) "
                  "SELECT dev.id, md5(dev.id || '-' || n) || md5(n || '-' || dev.id), "
                  "timestamptz 'epoch' + (dev.id * 20 + n) * interval '1 second', "
                  "timestamptz 'epoch' + (dev.id * 20 + n) * interval '1 second' "
                  "FROM history_device dev, generate_series(0, 19) n");
    pg_test_admin(db,
                  "INSERT INTO history_event (event_id, device_id, time, account, station, port, action, "
                  "config_change_counter, configuration_hash, tag, changes, written, not_written) "
                  "SELECT gen_random_uuid(), dev.id, timestamptz 'epoch' + (dev.id * 20 + n) * interval '1 second', "
                  "'engineer1', 'station-' || (dev.id % 7), '/dev/ttyUSB0', 'Read', n, "
                  "md5(dev.id || '-' || n) || md5(n || '-' || dev.id), 'TT' || dev.id, '[]', '[]', '[]' "
                  "FROM history_device dev, generate_series(0, 19) n");
    pg_test_admin(db, "ANALYZE");
    return s;
  }();
  return *store;
}

void BM_PlantReadByKey(benchmark::State& state) {
  auto& store = plant();
  const auto page = store.list_events(UniqueId{0xCA, 0x2C, 500}, {0, 1});
  const std::string id = page.items.at(0).event_id;
  for (auto _ : state) benchmark::DoNotOptimize(store.find_event(id));
}
BENCHMARK(BM_PlantReadByKey)->Unit(benchmark::kMillisecond);

void BM_PlantDeviceListFirstPageOf100000Devices(benchmark::State& state) {
  auto& store = plant();
  for (auto _ : state) benchmark::DoNotOptimize(store.list_devices({0, 50}));
}
BENCHMARK(BM_PlantDeviceListFirstPageOf100000Devices)->Unit(benchmark::kMillisecond);

void BM_PlantOneDevicesHistory(benchmark::State& state) {
  auto& store = plant();
  int device = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.list_events(UniqueId{0xCA, 0x2C, static_cast<std::uint32_t>(device)}, {0, 50}));
    device = device % 100000 + 7919;
  }
}
BENCHMARK(BM_PlantOneDevicesHistory)->Unit(benchmark::kMillisecond);

void BM_PlantSizePer10000Configurations(benchmark::State& state) {
  for (auto _ : state) {
    PostgresHistoryStore store(plant_url("size"));
    store.open();
    const auto empty = store.statistics().bytes;
    std::vector<std::pair<Event, Configuration>> batch;
    for (int device = 0; device < 500; ++device) {
      for (int n = 0; n < 20; ++n) {
        auto c = configuration(device, n);
        batch.emplace_back(event(device, c, device * 20 + n), std::move(c));
      }
      if (batch.size() >= 500) {
        store.record_all(batch);
        batch.clear();
      }
    }
    const auto full = store.statistics();
    state.counters["configurations"] = static_cast<double>(full.configurations);
    state.counters["MB_per_10000_configurations"] =
        static_cast<double>(full.bytes - empty) / 1e6 * 10'000.0 / static_cast<double>(full.configurations);
  }
}
BENCHMARK(BM_PlantSizePer10000Configurations)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
