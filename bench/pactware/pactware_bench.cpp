// In-process timings of one device's conversion out of a 200-device project, both formats,
// against fetching the same row from the .pw5 with SQLite directly.
#include <benchmark/benchmark.h>

#include "bench_projects.hpp"
#include "common/util.hpp"
#include "common/xml.hpp"
#include "pactware_converter/enum_db.hpp"
#include "pactware_converter/extraction.hpp"
#include "pactware_converter/formatter.hpp"

namespace {

using namespace velmora;

// The project pair is generated on the first call and then shared by every benchmark here. Being a
// function static, it is destroyed at normal program exit, which removes the temporary folder.
const bench::BenchProjects& projects() {
  static const bench::BenchProjects p;
  return p;
}

// Opens the database and prepares the statement anew in each round, so the baseline pays for the
// connection as well as for the row.
void BM_SqliteFetchRow(benchmark::State& state) {
  const auto& p = projects();
  for (auto _ : state) {
    SQLite::Database db(p.pw5.string(), SQLite::OPEN_READONLY);
    SQLite::Statement q(db, p.row_query());
    q.executeStep();
    benchmark::DoNotOptimize(q.getColumn(0).getString());
  }
}

void BM_ExtractPw5(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pactware::extract_file(projects().pw5, bench::kDeviceType));
}

void BM_ExtractPw4(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pactware::extract_file(projects().pw4, bench::kDeviceType));
}

void BM_LoadEnumDatabase(benchmark::State& state) {
  // Looked up once before the loop, so the rounds time only the building of the helper.
  auto database = pactware::find_enum_database();
  for (auto _ : state) benchmark::DoNotOptimize(pactware::EnumDbHelper(database));
}

void BM_ConvertPw5(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pactware::pactware_convert(projects().pw5, bench::kDeviceType));
  // Set after the loop, outside the timing. A file of 20971520 bytes divided by 1048576 shows as
  // 20.
  state.counters["project_MB"] = static_cast<double>(std::filesystem::file_size(projects().pw5)) / 1048576.0;
}

void BM_ConvertPw4(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pactware::pactware_convert(projects().pw4, bench::kDeviceType));
  state.counters["project_MB"] = static_cast<double>(std::filesystem::file_size(projects().pw4)) / 1048576.0;
}

BENCHMARK(BM_SqliteFetchRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractPw5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractPw4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadEnumDatabase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertPw5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertPw4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  velmora::xml_init();
  // Some benchmarks first call projects() inside their timed loop. Without this line, a run
  // filtered to BM_ExtractPw5 would count the generation of both files in its first round.
  projects();  // written before the first timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
