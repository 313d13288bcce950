// Frame building, reply parsing, packed ASCII, choices set by text, and one whole exchange (open, send, receive,
// close) against the simulator, which answers at once: the exchange's wall time is our own
// overhead. The wire time of the same bytes at 9600 baud (11 bits a byte) is reported beside
// it as the baseline.
#include <benchmark/benchmark.h>

#include "devices/time_relay/time_relay_telegrams.hpp"
#include "hart/hart_protocol.hpp"
#include "hart/standard_telegrams.hpp"
#include "sim/simulator.hpp"

using namespace velmora;
using namespace velmora::hart;

namespace {

Bytes command0_reply() {
  Bytes f{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x86, 0, 0, 0, 0, 0, 0x00, 19, 0, 0};
  for (int i = 0; i < 17; ++i) f.push_back(static_cast<std::uint8_t>(i));
  std::uint8_t sum = 0;
  for (std::size_t i = 5; i < f.size(); ++i) sum ^= f[i];
  f.push_back(sum);
  return f;
}

double wire_seconds(std::size_t bytes) { return static_cast<double>(bytes) * 11.0 / 9600.0; }

}  // namespace

static void BM_BuildFrame(benchmark::State& state) {
  Bytes address{202, 6, 0, 0, 0};
  Bytes data(24, 0x55);
  for (auto _ : state) benchmark::DoNotOptimize(build_frame(144, address, data));
}
BENCHMARK(BM_BuildFrame);

static void BM_ParseCommand0Reply(benchmark::State& state) {
  Bytes reply = command0_reply();
  HartResponse0 telegram;
  for (auto _ : state) {
    std::size_t pos = 0;
    auto parsed = receive_reply([&](std::size_t n) {
      Bytes out(reply.begin() + static_cast<long>(pos), reply.begin() + static_cast<long>(pos + n));
      pos += n;
      return out;
    });
    telegram.from_bytes(parsed.data);
    benchmark::DoNotOptimize(telegram.manufacturer_devtype.as_int());
  }
}
BENCHMARK(BM_ParseCommand0Reply);

static void BM_PackedAsciiRoundTrip(benchmark::State& state) {
  HartString text(Value(std::string()), 24);
  text.set(Value(std::string("VELMORA TIME RELAY 42")));
  for (auto _ : state) {
    auto bytes = text.to_bytes();
    text.from_bytes(bytes);
    benchmark::DoNotOptimize(text.text().data());
  }
}
BENCHMARK(BM_PackedAsciiRoundTrip);

// A choice set by its text goes through the full lower-case form (ICU) of the text and of every
// table text; setting the code itself is the baseline. The table is the time relay's 26 modes,
// the largest one, and the text its last entry.
static void BM_EnumSetByCode(benchmark::State& state) {
  EnumVariable mode(Value(std::int64_t{0}), {}, {}, devices::MODES_40);
  for (auto _ : state) {
    mode.set(Value(std::int64_t{75}));
    benchmark::DoNotOptimize(mode.as_int());
  }
}
BENCHMARK(BM_EnumSetByCode);

static void BM_EnumSetByText(benchmark::State& state) {
  EnumVariable mode(Value(std::int64_t{0}), {}, {}, devices::MODES_40);
  const Value text(std::string("edge-detection [RISING/FALLING EDGE]"));
  for (auto _ : state) {
    mode.set(text);
    benchmark::DoNotOptimize(mode.as_int());
  }
}
BENCHMARK(BM_EnumSetByText);

// One command-0 exchange with the simulator, including opening and closing the port.
static void BM_Command0ExchangeWithSimulator(benchmark::State& state) {
  sim::Simulator simulator(sim::config_for("ZR"));
  HartProtocol protocol(simulator.port());
  HartResponse0 telegram;
  for (auto _ : state) protocol.read_telegram(telegram, HART_BROADCAST_ADDRESS);
  // 14 request bytes, 5 + 1 + 5 + 1 + 1 + 2 + 17 + 1 = 33 reply bytes.
  state.counters["wire_ms_at_9600"] = wire_seconds(14 + 33) * 1000.0;
}
BENCHMARK(BM_Command0ExchangeWithSimulator)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
