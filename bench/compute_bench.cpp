// Per-call cost of the monitor's arithmetic: the BME280 compensation and the orientation filter.
#include <benchmark/benchmark.h>

#include "BME280_Compensation.h"
#include "ICM20948.h"

namespace {

// A typical part's trimming.
constexpr BME280_Calibration kTypicalCalibration = {
    {27504, 26435, -1000},
    {36477, -10685, 3024, 2855, 140, -7, 15500, -14600, 6000},
    {75, 362, 0, 313, 50, 30}};

void BME280Compensation(benchmark::State& state) {
  BME280_Raw raw = {415148, 519888, 30000};
  for (auto _ : state) {
    benchmark::DoNotOptimize(raw);
    int32_t t_fine = 0;
    benchmark::DoNotOptimize(BME280_Compensate_Temperature(&raw, &kTypicalCalibration, &t_fine));
    benchmark::DoNotOptimize(BME280_Compensate_Pressure(&raw, &kTypicalCalibration, t_fine));
    benchmark::DoNotOptimize(BME280_Compensate_Humidity(&raw, &kTypicalCalibration, t_fine));
  }
}
BENCHMARK(BME280Compensation);

// One filter step with the board tilted and turning slowly: gyroscope in rad/s, accelerometer and
// magnetometer in raw counts (the filter normalises them).
void OrientationFilterStep(benchmark::State& state) {
  imuFilterStart();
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
