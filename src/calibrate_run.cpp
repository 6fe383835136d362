/*
 * Calibrates the board's temperature or its compass, or shows what the calibration file holds when
 * neither is asked for. RunCalibrate sets the sensors up, reads the SGP40's serial, which decides
 * whether the file belongs to this board, and passes the loaded calibration to one of the two
 * paths. That path replaces its own part and saves the whole, so the other part survives. The
 * readings come from BoardCycles and need the set-up done first. The save comes last: a stop,
 * missing samples or a failed fit leaves the file as it was.
 */
#include "calibrate_run.h"

#include <atomic>
#include <span>
#include <thread>
#include <vector>

#include <lgpio.h>

#include "DEV_Host_Files.h"
#include "SGP40.h"
#include "Sensor_Cycle.h"
#include "cpu_temperature.h"
#include "derived/room_climate.h"
#include "publish_run.h"
#include "compass/ellipsoid_fit.h"
#include "temperature_fit.h"

namespace publisher {
namespace {

constexpr uint64_t kNsPerMinute = 60'000'000'000ull;
// The compass's turning: up to a minute, or until every direction has been seen by this many
// samples.
constexpr uint64_t kCompassTurningNs = kNsPerMinute;
constexpr size_t kCompassEnoughSamples = 60;

// Every core busy, for as long as the object lives: the processor's heat at load.
class ProcessorLoad {
 public:
  // hardware_concurrency may return 0 when the count is unknown; one thread runs then. The threads
  // capture `this`, so the object must stay where it was built until they are joined.
  ProcessorLoad() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores; ++i)
      threads_.emplace_back([this] {
        // volatile makes each addition a real load and store, so the compiler cannot drop the
        // work.
        volatile uint64_t spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  // The flag has to be set before the joins, which would otherwise wait for ever. Joining is
  // required too: destroying a std::thread that is still joinable ends the program.
  ~ProcessorLoad() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// The board's and the processor's temperatures of each cycle over `minutes` of board time.
class SampleReader {
 public:
  // Appends the samples of `minutes`; false when a stop cut it short.
  bool Read(unsigned minutes, std::vector<BoardSample>* samples) {
    // The 64-bit constant keeps the product in 64 bits: 5 minutes are 300,000,000,000 ns. The end
    // is looked at between cycles, so the last one may run past it.
    const uint64_t end_ns = lguTimestamp() + minutes * kNsPerMinute;
    while (lguTimestamp() < end_ns) {
      if (StopRequested()) return false;
      // A cycle that lacks either temperature is skipped, so a full reading can still append
      // nothing; the caller checks for that.
      const Reading reading = board_.Next();
      if (reading.temperature_c && reading.cpu_temperature_c)
        samples->push_back({static_cast<double>(reading.time_ns) / 1e9, *reading.temperature_c,
                            *reading.cpu_temperature_c});
    }
    return true;
  }

 private:
  BoardCycles board_;
};

// The point of the samples from `first` on: the board's mean and the lagged processor's.
TemperaturePoint PointOf(std::span<const BoardSample> samples, std::span<const double> lagged,
                         size_t first, double room_c) {
  // `lagged` runs parallel to `samples` and must be at least as long. Each value adds its share of
  // the mean: 40 and 42 give 20 + 21 = 41. With `first` at the end both means would be 0, which
  // the caller rules out beforehand.
  double board = 0, cpu = 0;
  const double n = static_cast<double>(samples.size() - first);
  for (size_t i = first; i < samples.size(); ++i) {
    board += samples[i].board_c / n;
    cpu += lagged[i] / n;
  }
  return {board, cpu, room_c};
}

void Show(std::FILE* out, const std::string& path, const Calibration& calibration) {
  std::fprintf(out, "calibration %s\n", path.c_str());
  if (!calibration.temperature) {
    std::fprintf(out, "temperature: not calibrated\n");
  } else {
    const TemperatureCalibration& t = *calibration.temperature;
    std::fprintf(out,
                 "temperature: k %.4f, offset %+.2f °C, residual %.2f °C, lag %.0f s, %zu points\n",
                 t.k, t.offset_c, t.residual_c, t.lag_s, t.points.size());
  }
  std::fprintf(out, "compass: %s\n", calibration.compass ? "calibrated" : "not calibrated");
}

// Adds one idle point, and with `with_load` a second one at load, to the points already in the
// file, then fits them all together. With 10 minutes and the load, that is 30 minutes of reading:
// idle, settling, loaded.
int CalibrateTemperature(const CalibrateOptions& options, Calibration calibration, uint64_t serial, std::FILE* out) {
  // Tried once up front, so that an unreadable file is reported before minutes of reading are
  // spent.
  if (!ReadCpuTemperatureC(DEV_Thermal_Zone_Path())) {
    std::fprintf(stderr,
                 "envmon-publish: cannot read the processor's temperature from %s; its heat on "
                 "the board cannot be calibrated\n",
                 DEV_Thermal_Zone_Path());
    return 1;
  }
  // Holds a value here: RunCalibrate takes this path only when the room temperature was given.
  const double room_c = *options.room_temperature_c;
  std::vector<TemperaturePoint> points;
  double lag_s = kDefaultThermalLagS;
  if (calibration.temperature) {
    points = calibration.temperature->points;
    lag_s = calibration.temperature->lag_s;
  }
  SampleReader reader;
  std::vector<BoardSample> samples;
  std::fprintf(out, "reading the board for %u minutes\n", options.minutes);
  bool read = reader.Read(options.minutes, &samples);
  // The two indexes split the series. With 600 samples in each part, the idle point takes 0 to 599
  // and the loaded one starts at 1200; the settling samples between them count for the lag but for
  // neither mean.
  const size_t idle_samples = samples.size();
  size_t loaded_from = 0;
  if (read && options.with_load) {
    std::fprintf(out, "now with the processor busy: %u minutes to settle, %u to read\n",
                 options.minutes, options.minutes);
    // Lives to the end of this block, so the cores are released before the fitting, after a stop
    // as well.
    const ProcessorLoad load;
    read = reader.Read(options.minutes, &samples);
    loaded_from = samples.size();
    read = read && reader.Read(options.minutes, &samples);
  }
  if (!read) {
    std::fprintf(stderr, "envmon-publish: calibration stopped; nothing saved\n");
    return 1;
  }
  // Without the load `loaded_from` is 0, so the second test adds nothing to the first.
  if (idle_samples == 0 || loaded_from == samples.size()) {
    std::fprintf(stderr, "envmon-publish: the BME280 gave no temperature; nothing saved\n");
    return 1;
  }
  // Two loads show how fast the board follows the processor: the lag for every point from here.
  if (options.with_load) lag_s = EstimateLag(samples);
  // Worked out over the whole series, settling included, so that the same index serves both
  // vectors in PointOf.
  const std::vector<double> lagged = LaggedCpu(samples, lag_s);
  std::vector<TemperaturePoint> read_points{
      PointOf(std::span(samples).first(idle_samples), lagged, 0, room_c)};
  if (options.with_load) read_points.push_back(PointOf(samples, lagged, loaded_from, room_c));
  // Numbered on from the file's points: with two stored, the new ones are 3 and 4.
  for (const TemperaturePoint& point : read_points) {
    std::fprintf(out, "point %zu: board %.2f °C, processor %.2f °C, room %.2f °C\n",
                 points.size() + 1, point.board_c, point.cpu_c, point.room_c);
    points.push_back(point);
  }
  std::string why;
  std::optional<TemperatureCalibration> fit = FitTemperature(points, &why);
  if (!fit) {
    std::fprintf(stderr, "envmon-publish: no fit from these points: %s; nothing saved\n",
                 why.c_str());
    return 1;
  }
  // FitTemperature is not given the lag, so it is stored here; a later run without the load starts
  // from it.
  fit->lag_s = lag_s;
  std::fprintf(out,
               "fit from %zu point%s: k %.4f, offset %+.2f °C, residual %.2f °C, lag %.0f s\n",
               points.size(), points.size() == 1 ? "" : "s", fit->k, fit->offset_c,
               fit->residual_c, fit->lag_s);
  calibration.temperature = std::move(fit);
  if (auto error = SaveCalibrationFile(options.calibration, calibration, serial)) {
    std::fprintf(stderr, "envmon-publish: %s\n", error->c_str());
    return 1;
  }
  std::fprintf(out, "saved in %s\n", options.calibration.c_str());
  return 0;
}

// Gathers field samples while the user turns the board, fits an ellipsoid to them and saves its
// calibration unless RefusalOf gives a reason against it.
int CalibrateCompass(const CalibrateOptions& options, Calibration calibration, uint64_t serial,
                     std::FILE* out) {
  std::fprintf(out,
               "turn the board slowly through every orientation, upside down and on its edges "
               "too, for up to a minute\n");
  // The instruction must not sit in a buffer while the minute is already running.
  std::fflush(out);
  BoardCycles board;
  std::vector<Vector3> samples;
  const uint64_t end_ns = lguTimestamp() + kCompassTurningNs;
  int shown_percent = -1;
  while (!StopRequested() && lguTimestamp() < end_ns) {
    const Reading reading = board.Next();
    if (!reading.field_sample_ut) continue;
    samples.push_back(*reading.field_sample_ut);
    // No fit exists yet, so the directions are judged from the box centre, worked out anew from
    // all samples so far.
    const double coverage = Coverage(samples, BoxCentre(samples));
    // Truncated, so 0.996 shows as 99. A line is printed only when the number changes; the start
    // value of -1 lets even 0 be shown.
    const int percent = static_cast<int>(100.0 * coverage);
    if (percent != shown_percent) {
      std::fprintf(stderr, "envmon-publish: %d %% of the directions seen (%zu sample%s)\n",
                   percent, samples.size(), samples.size() == 1 ? "" : "s");
      shown_percent = percent;
    }
    if (coverage >= 1.0 && samples.size() >= kCompassEnoughSamples) break;
  }
  // A stop discards the samples, whereas a minute that runs out goes on to the fit with what there
  // is.
  if (StopRequested()) {
    std::fprintf(stderr, "envmon-publish: calibration stopped; nothing saved\n");
    return 1;
  }
  const std::optional<EllipsoidFit> fit = FitEllipsoid(samples);
  // The final coverage is taken around the fitted centre, which replaces the box centre once there
  // is a fit.
  const double coverage = Coverage(samples, fit ? HardIronOf(fit->calibration) : BoxCentre(samples));
  if (fit) {
    const auto& h = fit->calibration.hard_iron_ut;
    std::fprintf(out,
                 "fit from %zu samples: hard iron %.1f, %.1f, %.1f µT; field %.1f µT (the "
                 "earth's: 25 to 65); residual %.1f %% of the field; %.0f %% of the directions\n",
                 samples.size(), h[0], h[1], h[2], fit->field_ut, 100.0 * fit->residual_share,
                 100.0 * coverage);
  }
  const std::string refusal = RefusalOf(fit, coverage);
  if (!refusal.empty()) {
    std::fprintf(stderr, "envmon-publish: compass calibration refused: %s; nothing saved\n",
                 refusal.c_str());
    return 1;
  }
  // Dereferenced without a test: RefusalOf has to give a reason whenever there is no fit.
  calibration.compass = fit->calibration;
  if (auto error = SaveCalibrationFile(options.calibration, calibration, serial)) {
    std::fprintf(stderr, "envmon-publish: %s\n", error->c_str());
    return 1;
  }
  std::fprintf(out, "saved in %s\n", options.calibration.c_str());
  return 0;
}

}  // namespace

std::optional<Calibration> CalibrationToAddTo(const std::string& path, uint64_t serial) {
  CalibrationLoad load = LoadCalibrationFile(path, serial);
  switch (load.problem) {
    case CalibrationProblem::kNone:
      return std::move(load.calibration);
    case CalibrationProblem::kMissing:
      return Calibration{};
    case CalibrationProblem::kCorrupt:
    case CalibrationProblem::kOtherBoard:
      std::fprintf(stderr, "envmon-publish: %s; starting a new calibration\n", load.reason.c_str());
      return Calibration{};
    // The empty result makes RunCalibrate skip the calibration, so no save can replace the file.
    case CalibrationProblem::kUnreadable:
    case CalibrationProblem::kWrongVersion:
      break;
  }
  std::fprintf(stderr, "envmon-publish: %s; kept as it is\n", load.reason.c_str());
  return std::nullopt;
}

std::optional<uint64_t> BoardSerial(const std::string& path) {
  uint64_t serial = 0;
  if (SGP40_Read_Serial(&serial)) return serial;
  std::fprintf(stderr,
               "envmon-publish: cannot read the SGP40's serial number, which %s belongs to\n",
               path.c_str());
  return std::nullopt;
}

// `status` starts as failure and changes only where a path finishes, and no branch returns early,
// so Sensor_Rest always runs. When both a compass and a room temperature are given, the compass
// wins.
int RunCalibrate(const CalibrateOptions& options, std::FILE* out) {
  Sensor_Setup();
  int status = 1;
  if (const std::optional<uint64_t> serial = BoardSerial(options.calibration)) {
    if (options.compass) {
      if (std::optional<Calibration> calibration = CalibrationToAddTo(options.calibration, *serial))
        status = CalibrateCompass(options, std::move(*calibration), *serial, out);
    } else if (!options.room_temperature_c) {
      // Loaded directly, not through CalibrationToAddTo: when only showing, a corrupt or foreign
      // file is an error, not an empty start.
      const CalibrationLoad load = LoadCalibrationFile(options.calibration, *serial);
      if (load.calibration) {
        Show(out, options.calibration, *load.calibration);
        status = 0;
      } else if (load.problem == CalibrationProblem::kMissing) {
        Show(out, options.calibration, Calibration{});
        status = 0;
      } else {
        std::fprintf(stderr, "envmon-publish: %s\n", load.reason.c_str());
      }
    } else if (std::optional<Calibration> calibration =
                   CalibrationToAddTo(options.calibration, *serial)) {
      status = CalibrateTemperature(options, std::move(*calibration), *serial, out);
    }
  }
  Sensor_Rest();
  return status;
}

}  // namespace publisher
