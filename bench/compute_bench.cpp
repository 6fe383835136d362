// Per-call cost of the monitor's arithmetic: the BME280 compensation and the orientation filter.
#include <benchmark/benchmark.h>

#include "BME280.h"
#include "ICM20948.h"

namespace {

void set_typical_calibration() {
  const int32_t t[3] = {27504, 26435, -1000};
  const int32_t p[9] = {36477, -10685, 3024, 2855, 140, -7, 15500, -14600, 6000};
  const int32_t h[6] = {75, 362, 0, 313, 50, 30};
  std::copy(t, t + 3, digT);
  std::copy(p, p + 9, digP);
  std::copy(h, h + 6, digH);
}

void BME280Compensation(benchmark::State& state) {
  set_typical_calibration();
  int32_t raw_temperature = 519888, raw_pressure = 415148, raw_humidity = 30000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(raw_temperature);
    benchmark::DoNotOptimize(compensate_T(raw_temperature));
    benchmark::DoNotOptimize(compensate_P(raw_pressure));
    benchmark::DoNotOptimize(compensate_H(raw_humidity));
  }
}
BENCHMARK(BME280Compensation);

// One filter step with the board tilted and turning slowly: gyroscope in rad/s, accelerometer and
// magnetometer in raw counts (the filter normalises them).
void OrientationFilterStep(benchmark::State& state) {
  float gx = 0.01f, gy = -0.02f, gz = 0.005f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gx);
    imuAHRSupdate(gx, gy, gz, 1422.0f, 2823.0f, 16076.0f, 120.0f, -80.0f, -300.0f);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(OrientationFilterStep);

}  // namespace

BENCHMARK_MAIN();
