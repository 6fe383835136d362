// Cost of one record: building it from a cycle's readings and serialising it as one JSON line.
#include <benchmark/benchmark.h>

#include <string>

#include "record.h"

namespace {

publisher::Reading TypicalReading() {
  publisher::Reading reading;
  reading.time_ns = 1'714'566'896'789'123'456;
  reading.seq = 1234;
  reading.pressure_hpa = 1006.5299999999999;
  reading.temperature_c = 21.456;
  reading.humidity_pct = 48.004;
  reading.lux = 312;
  reading.uv_count = 767;
  reading.voc_raw = 31245;
  reading.voc_index = 103;
  reading.roll_deg = 1.2345f;
  reading.pitch_deg = -0.5f;
  reading.yaw_deg = -179.99f;
  reading.accel = {164, -82, 16384};
  reading.gyro = {33, -328, 0};
  reading.mag = {120, -80, -300};
  return reading;
}

void BuildAndSerialiseRecord(benchmark::State& state) {
  publisher::Reading reading = TypicalReading();
  for (auto _ : state) {
    ++reading.seq;
    reading.time_ns += 590'000'000;
    std::string line = publisher::MakeRecord(reading).dump();
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BuildAndSerialiseRecord);

}  // namespace

BENCHMARK_MAIN();
