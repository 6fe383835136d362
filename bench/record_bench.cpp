// Cost of one record: building it from a cycle's readings and serialising it as one JSON line.
#include <benchmark/benchmark.h>

#include <string>

#include "record.h"
#include "typical_reading.h"

namespace {

void BuildAndSerialiseRecord(benchmark::State& state) {
  publisher::Reading reading = test::typical_reading();
  for (auto _ : state) {
    ++reading.seq;
    reading.time_ns += 590'000'000;
    std::string line = publisher::SerialiseRecord(reading);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BuildAndSerialiseRecord);

}  // namespace

BENCHMARK_MAIN();
