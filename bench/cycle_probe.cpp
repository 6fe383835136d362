// The monitor's set-up and report cycle on the simulated board's real clock, as envmon-sim runs
// them, with one line per cycle on standard output for the bench: wall and processor time of the
// monitor's thread, and the processor time the board's own bus-time sleeps took of it (all in
// nanoseconds since the start). The report itself goes to /dev/null, written as the monitor does.
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "DEV_Config.h"
#include "Sensor_Cycle.h"
#include "board.h"

namespace {

void record_interrupt(int) { DEV_Exit_Requested = 1; }

int64_t ns_of(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

int main() {
  signal(SIGINT, record_interrupt);
  std::FILE* report = std::fopen("/dev/null", "w");
  if (!report) return 1;
  const int64_t start_ns = ns_of(CLOCK_MONOTONIC);
  DEV_ModuleInit();
  Sensor_Setup();
  while (!DEV_Exit_Requested) {
    Sensor_Readings r;
    Sensor_Cycle(&r, SGP40_Default_Compensation);
    std::fprintf(report, "\r\n pressure : %7.2fhPa\r\n temp :%7.2f\r\n hum :%7.2f\r\n Lux = %d\r\n"
                 " UVS: %d\r\n gas : %d\r\n Roll: %.2f Pitch: %.2f Yaw: %.2f \r\n",
                 r.pressure_hpa, r.temperature_c, r.humidity_pct, r.lux, r.uv, r.gas,
                 r.angles.fRoll, r.angles.fPitch, r.angles.fYaw);
    std::fflush(report);
    std::printf("%" PRId64 " %" PRId64 " %" PRId64 "\n", ns_of(CLOCK_MONOTONIC) - start_ns,
                ns_of(CLOCK_THREAD_CPUTIME_ID), sim::board().bus_sleep_processor_ns());
    std::fflush(stdout);
  }
  return 0;
}
