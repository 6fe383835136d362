#include "publish_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include <lgpio.h>

#include "BME280.h"
#include "DEV_Config.h"
#include "DEV_Fault_Tracking.h"
#include "SGP40.h"
#include "Sensor_Sample_Cycle.h"
#include "DEV_Host_Files.h"
#include "calibration_file.h"
#include "cpu_temperature.h"
#include "publish_checks.h"
#include "units.h"
#include "voc_tracker.h"

namespace publisher {
namespace {

volatile sig_atomic_t stop_requested = 0;

// The signals that end a process by default and are sent to it from outside (a terminal's hang-up
// and quit, kill, a service manager, a timer): each one stops the run as SIGINT does, so that the
// board rests whichever comes. SIGPIPE is the reader gone, which the sink tells.
constexpr int kStopSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

void RequestStop(int) { stop_requested = 1; }

// The motion unit's averaging rings hold eight samples; the accelerometer's and the
// magnetometer's get one each cycle their chip is read, so the eighth such cycle's averages are
// the first over eight real samples. (The gyroscope's are full from the offset calibration.)
constexpr uint64_t kRingSamples = 8;

// The BME280's state as the checks last judged it, for the SGP40's compensation words.
ChipState bme280_state = ChipState::kOk;

// The words for the air the BME280 has just measured when its values are the air's (the chip
// neither stuck, absent nor another part, its sample read this cycle and in range), the default
// words otherwise.
SGP40_Compensation CompensationForTheAir() {
  const bool trusted = bme280_state != ChipState::kStuck && bme280_state != ChipState::kAbsent &&
                       bme280_state != ChipState::kWrongChip;
  const bool air = trusted && Bme280InRange(pres_raw[0], pres_raw[1], pres_raw[2]);
  return air ? Sensor_Compensation_From_BME280() : SGP40_Default_Compensation();
}

std::optional<Vector3> VectorOf(const ImuAxes& axes, double (*to_unit)(int16_t)) {
  return Vector3{to_unit(axes.s16X), to_unit(axes.s16Y), to_unit(axes.s16Z)};
}

// The learning belongs to one SGP40: without its serial number no file can tell whose it is.
// The SGP40's serial number, which the files kept for this board belong to: read once for them
// all, and only when one is kept.
std::optional<uint64_t> BoardSerialFor(const Options& options) {
  uint64_t serial = 0;
  if ((options.voc_state || options.calibration) && SGP40_Read_Serial(&serial)) return serial;
  return std::nullopt;
}

std::optional<VocStore> VocStoreAt(const std::optional<std::string>& path,
                                   std::optional<uint64_t> serial) {
  if (!path) return std::nullopt;
  if (!serial) {
    std::fprintf(stderr,
                 "%s: cannot read the SGP40's serial number; the VOC index's learning"
                 " is not kept in %s\n",
                 program_invocation_short_name, path->c_str());
    return std::nullopt;
  }
  return VocStore{*path, *serial};
}

// The board's calibration, when one is kept for this board, and where it is kept; any other file
// is one stderr line, and the readings go on uncalibrated.
struct BoardCalibration {
  Calibration calibration;
  std::optional<CalibrationStore> store;
};

BoardCalibration BoardCalibrationAt(const std::optional<std::string>& path,
                                    std::optional<uint64_t> serial) {
  if (!path) return {};
  if (!serial) {
    std::fprintf(stderr,
                 "envmon-publish: cannot read the SGP40's serial number, which %s belongs to; the "
                 "temperature, the humidity and the compass are not calibrated\n",
                 path->c_str());
    return {};
  }
  const CalibrationStore store{*path, *serial};
  CalibrationLoad load = LoadCalibrationFile(*path, *serial);
  if (!load.calibration) {
    if (load.problem != CalibrationProblem::kMissing)
      std::fprintf(stderr,
                   "envmon-publish: %s; the temperature, the humidity and the compass are not "
                   "calibrated\n",
                   load.reason.c_str());
    return {{}, store};
  }
  return {std::move(*load.calibration), store};
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write returns EINTR
  for (const int stop : kStopSignals) sigaction(stop, &action, nullptr);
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

Reading MakeReading(const Sensor_Readings& readings, const ChipStates& chips, uint64_t time_ns,
                    uint64_t cycle, uint64_t ring_samples) {
  const auto ok = [&](DEV_Chip chip) { return chips[chip] == ChipState::kOk; };
  // While the averaging rings fill the motion values ramp up from zero (the unit divides by eight
  // from the first sample): they are not the board's.
  const bool rings_full = ring_samples >= kRingSamples;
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

void RingFill::Cycle(const Sensor_Sample_Readings& readings) {
  for (const DEV_Chip chip : {DEV_CHIP_ICM20948, DEV_CHIP_AK09916})
    if (readings.samples[chip].read && samples_[chip] < kRingSamples) ++samples_[chip];
}

uint64_t RingFill::Fewest(const ChipStates& states) const {
  uint64_t fewest = kRingSamples;
  for (const DEV_Chip chip : {DEV_CHIP_ICM20948, DEV_CHIP_AK09916})
    if (states[chip] == ChipState::kOk) fewest = std::min(fewest, samples_[chip]);
  return fewest;
}

BoardCycles::BoardCycles() : checks_(IdentitiesAtSetUp()) {
  bme280_state = checks_.at_set_up()[DEV_CHIP_BME280];
}

Reading BoardCycles::Next() {
  Sensor_Sample_Readings sampled;
  Sensor_Sample_Cycle(&sampled, CompensationForTheAir);
  RecheckIdentities(checks_);
  const ChipStates states = checks_.Judge(SamplesOf(sampled));
  bme280_state = states[DEV_CHIP_BME280];
  rings_.Cycle(sampled);
  Reading reading =
      MakeReading(sampled.values, states, lguTimestamp(), ++cycle_, rings_.Fewest(states));
  const Sensor_Sample& field = sampled.samples[DEV_CHIP_AK09916];
  if (states[DEV_CHIP_AK09916] == ChipState::kOk && states[DEV_CHIP_ICM20948] == ChipState::kOk &&
      field.read)
    reading.field_sample_ut = FieldSampleMicrotesla(field.data);
  reading.cpu_temperature_c = ReadCpuTemperatureC(DEV_Thermal_Zone_Path());
  if (!reading.cpu_temperature_c && !told_no_zone_) {
    std::fprintf(stderr,
                 "envmon-publish: no processor temperature in %s; the temperature and humidity "
                 "are the board's, not the room's\n",
                 DEV_Thermal_Zone_Path());
    told_no_zone_ = true;
  }
  return reading;
}

RunEnd Run(const Options& options, std::vector<RatedOutput> outputs, const char* issue_path,
           std::shared_ptr<const ReferenceThermometer> reference) {
  // No GPIO chip: the publisher drives no line, and lgpio starts a thread with every open chip.
  char issue[DEV_ISSUE_WORD_CAPACITY];
  const int issue_bytes = DEV_Issue_Start(issue_path, issue, sizeof issue);
  if (issue_bytes < 0 ||
      !IssueNamesSystem(std::string_view(issue, static_cast<size_t>(issue_bytes))))
    std::fprintf(stderr, "%s: %s names no system; going on\n", program_invocation_short_name,
                 issue_path);
  Sensor_Setup();
  BoardCycles board;
  const std::optional<uint64_t> serial = BoardSerialFor(options);
  BoardCalibration board_calibration = BoardCalibrationAt(options.calibration, serial);
  Calibration& calibration = board_calibration.calibration;
  std::optional<ReferenceCalibration> from_reference;
  if (reference) {
    if (!options.calibration)
      std::fprintf(stderr,
                   "%s: no calibration file (--calibration FILE, or the service's state "
                   "directory): the fit from the reference thermometer lasts only this run\n",
                   program_invocation_short_name);
    from_reference.emplace(std::move(reference), calibration.temperature, board_calibration.store);
  }
  Pipeline pipeline(
      DerivedStages(VocTracker(VocStoreAt(options.voc_state, serial),
                               static_cast<int64_t>(lguTimestamp())),
                    HeadingStage(std::move(calibration.compass), options.declination_deg),
                    RoomClimate(std::move(calibration.temperature)), options.altitude_m,
                    std::move(from_reference)),
      std::move(outputs));

  std::optional<OutputEnd> ended;
  while (!StopRequested() && !ended) {
    pipeline.Cycle(board.Next());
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
