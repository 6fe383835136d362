#include "publish_run.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include <lgpio.h>

#include "DEV_Config.h"
#include "DEV_Fault_Tracking.h"
#include "SGP40.h"
#include "interval_average.h"
#include "mqtt_rate.h"
#include "voc_tracker.h"

namespace publisher {
namespace {

volatile sig_atomic_t stop_requested = 0;

void RequestStop(int) { stop_requested = 1; }

// The motion unit's averaging rings hold eight samples; the accelerometer's and the
// magnetometer's get their first in the first cycle, so the eighth cycle's averages are the first
// over eight real samples.
constexpr uint64_t kRingSamples = 8;

ChipState StateOf(DEV_Chip chip) {
  return DEV_Fault_Failed_Last_Period(chip) ? ChipState::kFailing : ChipState::kOk;
}

Axes AxesOf(const ImuAxes& axes) { return Axes{axes.s16X, axes.s16Y, axes.s16Z}; }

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

Delivery JsonLinesSink::Deliver(const Record& record) {
  const std::string line = record.dump() + "\n";
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = write(fd_, line.data() + written, line.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    // A stop asked for while the reader holds the line back ends the run at once.
    if (n < 0 && errno == EINTR) {
      if (StopRequested()) return {};
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd_, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno == EINTR && StopRequested()) return {};
      continue;
    }
    if (n < 0 && errno == EPIPE) return {Delivery::Outcome::kReaderGone, EPIPE};
    return {Delivery::Outcome::kFailed, n < 0 ? errno : EIO};
  }
  return {};
}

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

Reading MakeReading(const Sensor_Readings& readings, uint64_t time_ns, uint64_t seq, uint64_t cycle) {
  Reading reading;
  reading.time_ns = time_ns;
  reading.seq = seq;
  reading.pressure_hpa = readings.pressure_hpa;
  reading.temperature_c = readings.temperature_c;
  reading.humidity_pct = readings.humidity_pct;
  reading.lux = readings.lux;
  reading.uv_count = readings.uv;
  reading.voc_raw = readings.gas;
  reading.roll_deg = readings.angles.fRoll;
  reading.pitch_deg = readings.angles.fPitch;
  reading.yaw_deg = readings.angles.fYaw;
  reading.accel = AxesOf(readings.accel);
  reading.gyro = AxesOf(readings.gyro);
  reading.mag = AxesOf(readings.magn);
  for (const DEV_Chip_Info& chip : DEV_CHIPS) reading.chips[chip.id] = StateOf(chip.id);
  reading.averages_warming_up = cycle < kRingSamples;
  return reading;
}

RunEnd Run(RecordSink& sink, unsigned interval_s, const char* issue_path,
           const std::optional<std::string>& voc_state) {
  // No GPIO chip: the publisher drives no line, and lgpio starts a thread with every open chip.
  char issue[DEV_ISSUE_WORD_CAPACITY];
  const int issue_bytes = DEV_Issue_Start(issue_path, issue, sizeof issue);
  if (issue_bytes < 0 ||
      !IssueNamesSystem(std::string_view(issue, static_cast<size_t>(issue_bytes))))
    std::fprintf(stderr, "envmon-publish: %s names no system; going on\n", issue_path);
  Sensor_Setup();
  VocTracker voc(VocStoreAt(voc_state), static_cast<int64_t>(lguTimestamp()));

  StateRate rate(interval_s);
  IntervalAverage average;
  RunEnd end;
  uint64_t seq = 0;
  for (uint64_t cycle = 1; !StopRequested(); ++cycle) {
    Sensor_Readings readings;
    Sensor_Cycle(&readings, Sensor_Compensation_From_BME280);
    const uint64_t now_ns = lguTimestamp();
    const VocOutput index = voc.Cycle(static_cast<int64_t>(now_ns),
                                      DEV_Fault_Failed_Last_Period(DEV_CHIP_SGP40)
                                          ? std::nullopt
                                          : std::optional<uint16_t>(readings.gas));
    Reading reading = MakeReading(readings, now_ns, seq + 1, cycle);
    reading.voc_index = index.index;
    reading.voc_warming_up = index.warming_up;
    const Record record = MakeRecord(reading);
    if (interval_s > 0) average.Add(record, reading.chips);
    if (!rate.Due(static_cast<int64_t>(now_ns))) continue;
    ++seq;
    const Delivery delivery = sink.Deliver(interval_s > 0 ? average.Take() : record);
    if (delivery.outcome == Delivery::Outcome::kReaderGone) {
      end.reason = RunEnd::Reason::kReaderGone;
      break;
    }
    if (delivery.outcome == Delivery::Outcome::kFailed) {
      end = {RunEnd::Reason::kWriteFailed, delivery.error};
      break;
    }
  }
  Sensor_Rest();
  voc.Finish(static_cast<int64_t>(lguTimestamp()));
  return end;
}

}  // namespace publisher
