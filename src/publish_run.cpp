#include "publish_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include <lgpio.h>

#include "DEV_Config.h"
#include "DEV_Fault_Tracking.h"
#include "SGP40.h"
#include "units.h"
#include "voc_tracker.h"

namespace publisher {
namespace {

volatile sig_atomic_t stop_requested = 0;

void RequestStop(int) { stop_requested = 1; }

// The motion unit's averaging rings hold eight samples; the accelerometer's and the
// magnetometer's get their first in the first cycle, so the eighth cycle's averages are the first
// over eight real samples.
constexpr uint64_t kRingSamples = 8;

std::optional<Vector3> VectorOf(const ImuAxes& axes, double (*to_unit)(int16_t)) {
  return Vector3{to_unit(axes.s16X), to_unit(axes.s16Y), to_unit(axes.s16Z)};
}

// The learning belongs to one SGP40: without its serial number no file can tell whose it is.
std::optional<VocStore> VocStoreAt(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  uint64_t serial = 0;
  if (!SGP40_Read_Serial(&serial)) {
    std::fprintf(stderr,
                 "envmon-publish: cannot read the SGP40's serial number; the VOC index's learning"
                 " is not kept in %s\n",
                 path->c_str());
    return std::nullopt;
  }
  return VocStore{*path, serial};
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write returns EINTR
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return stop_requested != 0; }

void ClearStopRequest() { stop_requested = 0; }

bool IssueNamesSystem(std::string_view text) {
  // As the console monitor's check reads it: the first word within its buffer.
  const int held = static_cast<int>(std::min<size_t>(text.size(), DEV_ISSUE_WORD_CAPACITY));
  const int length = DEV_Issue_Word_Length(text.data(), held);
  return length >= 0 && DEV_System_Of_Word(text.data(), length) != DEV_SYSTEM_UNKNOWN;
}

ChipStates ChipStatesOfLastCycle() {
  ChipStates chips{};
  for (const DEV_Chip_Info& chip : DEV_CHIPS)
    chips[chip.id] = DEV_Fault_Failed_Last_Period(chip.id) ? ChipState::kFailing : ChipState::kOk;
  return chips;
}

Reading MakeReading(const Sensor_Readings& readings, const ChipStates& chips, uint64_t time_ns,
                    uint64_t cycle) {
  const auto ok = [&](DEV_Chip chip) { return chips[chip] == ChipState::kOk; };
  // While the averaging rings fill the motion values ramp up from zero (the unit divides by eight
  // from the first sample): they are not the board's.
  const bool rings_full = cycle >= kRingSamples;
  const bool motion = ok(DEV_CHIP_ICM20948) && rings_full;
  // The magnetometer is reached only through the ICM-20948; the heading rests on its field.
  const bool field = motion && ok(DEV_CHIP_AK09916);
  Reading reading;
  reading.time_ns = time_ns;
  reading.cycle = cycle;
  if (ok(DEV_CHIP_BME280)) {
    reading.pressure_hpa = readings.pressure_hpa;
    reading.temperature_c = readings.temperature_c;
    reading.humidity_pct = readings.humidity_pct;
  }
  if (ok(DEV_CHIP_TSL2591)) reading.illuminance_lx = readings.lux;
  if (ok(DEV_CHIP_LTR390)) reading.uv_count = readings.uv;
  if (ok(DEV_CHIP_SGP40)) reading.voc_raw = readings.gas;
  if (motion) {
    reading.roll_deg = readings.angles.fRoll;
    reading.pitch_deg = readings.angles.fPitch;
    reading.acceleration_g = VectorOf(readings.accel, AccelerationG);
    reading.rotation_dps = VectorOf(readings.gyro, RotationDps);
  }
  if (field) {
    reading.yaw_deg = readings.angles.fYaw;
    reading.magnetic_ut = VectorOf(readings.magn, MagneticMicrotesla);
  }
  reading.chips = chips;
  reading.averages_warming_up = !rings_full;
  return reading;
}

RunEnd Run(const Options& options, std::vector<RatedOutput> outputs, const char* issue_path) {
  // No GPIO chip: the publisher drives no line, and lgpio starts a thread with every open chip.
  char issue[DEV_ISSUE_WORD_CAPACITY];
  const int issue_bytes = DEV_Issue_Start(issue_path, issue, sizeof issue);
  if (issue_bytes < 0 ||
      !IssueNamesSystem(std::string_view(issue, static_cast<size_t>(issue_bytes))))
    std::fprintf(stderr, "envmon-publish: %s names no system; going on\n", issue_path);
  Sensor_Setup();
  Pipeline pipeline(
      DerivedStages(VocTracker(VocStoreAt(options.voc_state), static_cast<int64_t>(lguTimestamp()))),
      std::move(outputs));

  std::optional<OutputEnd> ended;
  uint64_t cycle = 0;
  while (!StopRequested() && !ended) {
    Sensor_Readings readings;
    Sensor_Cycle(&readings, Sensor_Compensation_From_BME280);
    pipeline.Cycle(MakeReading(readings, ChipStatesOfLastCycle(), lguTimestamp(), ++cycle));
    ended = pipeline.Ended();
  }
  Sensor_Rest();
  const std::optional<OutputEnd> finished = pipeline.Finish(static_cast<int64_t>(lguTimestamp()));
  if (!ended) ended = finished;
  if (!ended) return {};
  if (ended->reason == OutputEnd::Reason::kReaderGone) return {RunEnd::Reason::kReaderGone, 0};
  return {RunEnd::Reason::kWriteFailed, ended->error};
}

}  // namespace publisher
