#include "processor.h"

#include <cmath>
#include <span>

namespace sim {
namespace {

constexpr double kIdleC = 45.0;
constexpr double kBusyC = 75.0;
constexpr double kMiddleC = 62.0;
// The board's own parts (its regulator, the sensors themselves) warm its air a little whatever the
// processor does.
constexpr double kOwnWarmingC = 0.4;

struct Breakpoint {
  double seconds;
  double celsius;
};

// Linear between breakpoints; two at the same time are a step. Repeats from the last.
constexpr double kStepsPeriodSeconds = 7200.0;
constexpr Breakpoint kSteps[] = {
    {0, kIdleC},        {300, kIdleC},      {300, kBusyC},   {1800, kBusyC},
    {2400, kIdleC},     {3600, kIdleC},     {3900, kMiddleC}, {5400, kMiddleC},
    {5400, kIdleC},     {kStepsPeriodSeconds, kIdleC},
};

double steps_at(double in_period) {
  for (size_t i = 1; i < std::size(kSteps); ++i) {
    const Breakpoint& a = kSteps[i - 1];
    const Breakpoint& b = kSteps[i];
    if (in_period < b.seconds) {
      if (b.seconds == a.seconds) return b.celsius;
      return a.celsius + (b.celsius - a.celsius) * (in_period - a.seconds) / (b.seconds - a.seconds);
    }
  }
  return kSteps[std::size(kSteps) - 1].celsius;
}

// Water vapour's saturation pressure over water (WMO's Magnus constants), in hPa.
double saturation_hpa(double celsius) { return 6.112 * std::exp(17.62 * celsius / (243.12 + celsius)); }

class HeatedBoard : public Scene {
 public:
  HeatedBoard(std::unique_ptr<Scene> room, const Heating& heating, uint64_t seed)
      : room_(std::move(room)), heating_(heating), seed_(seed) {}

  Conditions at(double t) const override {
    Conditions c = room_->at(t);
    c.room_temperature_c = c.temperature_c;
    c.room_humidity_pct = c.humidity_pct;
    // The thermal zone's own jitter; the board's air sees the processor's heat smoothed.
    c.cpu_temperature_c = cpu_temperature_c(heating_.load, t) + 0.4 * smooth_noise(seed_, 40, t, 7.0);
    const double heat_c = lagged_cpu_temperature_c(heating_.load, heating_.lag_seconds, t);
    c.temperature_c =
        c.room_temperature_c + heating_.k * (heat_c - c.room_temperature_c) + kOwnWarmingC;
    const double vapour_hpa = c.room_humidity_pct / 100.0 * saturation_hpa(c.room_temperature_c);
    c.humidity_pct = 100.0 * vapour_hpa / saturation_hpa(c.temperature_c);
    return c;
  }

 private:
  std::unique_ptr<Scene> room_;
  Heating heating_;
  uint64_t seed_;
};

}  // namespace

double cpu_temperature_c(CpuLoad load, double seconds) {
  switch (load) {
    case CpuLoad::Idle:
      return kIdleC;
    case CpuLoad::Busy:
      return kBusyC;
    case CpuLoad::Steps:
      break;
  }
  return steps_at(std::fmod(std::max(0.0, seconds), kStepsPeriodSeconds));
}

// Over a segment where the input is u(t) = a + b (t - t0), the lag's output from y0 is
// y(t) = u(t) - b tau + (y0 - a + b tau) exp(-(t - t0) / tau).
double lagged_cpu_temperature_c(CpuLoad load, double lag_seconds, double seconds) {
  if (load != CpuLoad::Steps || seconds <= 0) return cpu_temperature_c(load, seconds);
  const double tau = lag_seconds;
  double y = kSteps[0].celsius;
  for (double period_start = 0;; period_start += kStepsPeriodSeconds) {
    for (size_t i = 1; i < std::size(kSteps); ++i) {
      const Breakpoint& a = kSteps[i - 1];
      const Breakpoint& b = kSteps[i];
      if (b.seconds == a.seconds) continue;
      const double t0 = period_start + a.seconds;
      const double slope = (b.celsius - a.celsius) / (b.seconds - a.seconds);
      const double t1 = std::min(seconds, period_start + b.seconds);
      const double u1 = a.celsius + slope * (t1 - t0);
      y = u1 - slope * tau + (y - a.celsius + slope * tau) * std::exp(-(t1 - t0) / tau);
      if (t1 >= seconds) return y;
    }
  }
}

std::unique_ptr<Scene> heated_board(std::unique_ptr<Scene> room, const Heating& heating,
                                    uint64_t seed) {
  return std::make_unique<HeatedBoard>(std::move(room), heating, seed);
}

}  // namespace sim
