// Time until a file with very many attributes on one element is done with (refused, or parsed
// where nothing refuses it), against a plain file of the same size: the same number of bytes
// as ordinary configuration elements of three attributes each. Both go through
// XmlDocument::parse_file, the reader under every configuration file, project and upload.
//
//     build/bin/xml_shape_bench [--benchmark_filter=...]
//
// The counters give the file size; compare each ManyAttributes/N with PlainFile/N of the same
// run (same N: the same size). ShapeCheckOfPlainFile/N is what the check itself adds to the
// parse of PlainFile/N (the text in memory, looked at whole).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "common/xml.hpp"
#include "common/xml_shape.hpp"

namespace fs = std::filesystem;

namespace {

std::string many_attributes(int count) {
  std::string text = "<?xml version=\"1.0\" ?>\n<TimeRelay";
  for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"1\"";
  return text + "/>\n";
}

std::string plain_of_size(std::size_t size) {
  std::string text = "<?xml version=\"1.0\" ?>\n<TimeRelay version=\"4.0\">\n";
  for (int i = 0; text.size() + 16 < size; ++i)
    text += "    <T" + std::to_string(i % 10) + " val=\"50\" unit=\"0\" note=\"\"/>\n";
  return text + "</TimeRelay>\n";
}

fs::path bench_file(const std::string& kind, int count) {
  return fs::temp_directory_path() /
         ("velmora-xml-shape-bench-" + std::to_string(::getpid()) + "-" + kind + std::to_string(count) + ".xml");
}

// Written once per case; removed at the end of the run.
struct Files {
  ~Files() {
    for (const auto& f : written) fs::remove(f);
  }
  std::vector<fs::path> written;
};
Files files;

fs::path file_of(const std::string& kind, int count) {
  auto path = bench_file(kind, count);
  if (!fs::exists(path)) {
    std::string many = many_attributes(count);
    std::ofstream(path, std::ios::binary) << (kind == "many" ? many : plain_of_size(many.size()));
    files.written.push_back(path);
  }
  return path;
}

void run(benchmark::State& state, const std::string& kind) {
  auto path = file_of(kind, static_cast<int>(state.range(0)));
  bool refused = false;
  for (auto _ : state) {
    try {
      auto doc = velmora::XmlDocument::parse_file(path);
      benchmark::DoNotOptimize(doc.root());
    } catch (const std::exception&) {
      refused = true;
    }
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
  state.counters["refused"] = refused ? 1 : 0;
}

}  // namespace

static void BM_PlainFile(benchmark::State& state) { run(state, "plain"); }
static void BM_ShapeCheckOfPlainFile(benchmark::State& state) {
  std::string text = plain_of_size(many_attributes(static_cast<int>(state.range(0))).size());
  for (auto _ : state) benchmark::DoNotOptimize(velmora::detail::xml_shape_refusal(text));
  state.counters["bytes"] = static_cast<double>(text.size());
}
static void BM_ManyAttributes(benchmark::State& state) { run(state, "many"); }

// 200 000 attributes took more than 30 s before the shape check: one iteration each is enough
// to see that, and Google Benchmark's own minimum time repeats the fast cases.
BENCHMARK(BM_PlainFile)->Arg(10'000)->Arg(40'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShapeCheckOfPlainFile)->Arg(10'000)->Arg(40'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyAttributes)->Arg(10'000)->Arg(40'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
