// The field listing of the device API in process: a device object with default values walked
// through the field dictionaries and the value calculator, and the list written out as JSON,
// for every device model in this build. The baseline of the same run is writing out the
// already built list alone; building the device object, which every request does before its
// listing, is timed beside it, and so is the help table that gives the fields their help flags.
//
//   build/bin/api_bench --benchmark_filter=sigo_ta
#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/util.hpp"
#include "web/api/dictionaries.hpp"
#include "web/api/help.hpp"
#include "web/api/listings.hpp"
#include "web/velmora/http.hpp"

using namespace velmora;
using namespace velmora::web::api;

namespace {

const std::shared_ptr<const ToolTable>& tool_table() {
  static auto table = ToolTable::load(velmora::root_directory() / "dictionaries");
  return table;
}
const ToolTable& tools() { return *tool_table(); }

void help_table(benchmark::State& state, const std::string& device_name) {
  HelpLibrary help(velmora::root_directory() / "help", tool_table());
  for (auto _ : state) benchmark::DoNotOptimize(help.get_help_dictionaries(100, device_name));
}

void device_object(benchmark::State& state, const std::string& device_name) {
  for (auto _ : state) benchmark::DoNotOptimize(tools().get_device(device_name, 100));
}

void json_only(benchmark::State& state, const std::string& device_name) {
  auto device = tools().get_device(device_name, 100);
  auto fields = get_fields_of_device(*device, tools().get_tool_dicts(100), {});
  for (auto _ : state) benchmark::DoNotOptimize(to_json_text(fields));
}

void listing_only(benchmark::State& state, const std::string& device_name) {
  auto device = tools().get_device(device_name, 100);
  const auto& dictionaries = tools().get_tool_dicts(100);
  for (auto _ : state) benchmark::DoNotOptimize(get_fields_of_device(*device, dictionaries, {}));
}

void listing_with_json(benchmark::State& state, const std::string& device_name) {
  auto device = tools().get_device(device_name, 100);
  const auto& dictionaries = tools().get_tool_dicts(100);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = to_json_text(get_fields_of_device(*device, dictionaries, {}));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& c : devices::CLASS_DICT()) {
    if (!c.create) continue;
    auto name = to_lower(c.identifier);
    benchmark::RegisterBenchmark(("BM_DeviceObject/" + name).c_str(), device_object, name)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_JsonOnly/" + name).c_str(), json_only, name)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_Listing/" + name).c_str(), listing_only, name)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_ListingWithJson/" + name).c_str(), listing_with_json, name)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_HelpTable/" + name).c_str(), help_table, name)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
