// The cost of the checked reader and the atomic writer against a plain stream of the same
// bytes in the same folder (the baselines): a configuration file of 4 KB, as the read mode
// writes one and every load reads one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/files.hpp"

namespace fs = std::filesystem;

namespace {

const std::string& content() {
  static const std::string text = [] {
    std::string t = "<?xml version=\"1.0\" ?>\n<TimeRelay version=\"4.0\">\n";
    while (t.size() < 4000) t += "    <T1 val=\"50\" unit=\"0\" note=\"\"/>\n";
    return t + "</TimeRelay>\n";
  }();
  return text;
}

fs::path bench_file() {
  static const fs::path file = fs::temp_directory_path() / ("velmora-files-bench-" + std::to_string(::getpid()) + ".xml");
  return file;
}

}  // namespace

static void BM_WritePlainStream(benchmark::State& state) {
  for (auto _ : state) {
    std::ofstream out(bench_file(), std::ios::binary | std::ios::trunc);
    out << content();
  }
}
BENCHMARK(BM_WritePlainStream);

static void BM_WriteFileAtomically(benchmark::State& state) {
  for (auto _ : state) velmora::write_file_atomically(bench_file(), content());
}
BENCHMARK(BM_WriteFileAtomically);

static void BM_ReadPlainStream(benchmark::State& state) {
  { std::ofstream(bench_file(), std::ios::binary) << content(); }
  for (auto _ : state) {
    std::ifstream in(bench_file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    benchmark::DoNotOptimize(text.str());
  }
}
BENCHMARK(BM_ReadPlainStream);

static void BM_ReadInputFile(benchmark::State& state) {
  { std::ofstream(bench_file(), std::ios::binary) << content(); }
  for (auto _ : state) benchmark::DoNotOptimize(velmora::read_input_file(bench_file(), velmora::kMaxXmlFileBytes));
  fs::remove(bench_file());
}
BENCHMARK(BM_ReadInputFile);

BENCHMARK_MAIN();
