#include "chips/ak09916.h"

#include <algorithm>
#include <cmath>

#include "chips/motion_frame.h"
#include "chips/ak09916_registers.h"

namespace sim {

namespace {

using namespace ak09916_registers;

constexpr double kMicroteslaPerCount = 0.15;
constexpr int32_t kMaxCount = 32752;  // ±4912 µT
constexpr double kMeasurementSeconds = 0.0082;

// Continuous measurement modes 1 to 4 and their rates.
double continuous_hz(uint8_t mode) {
  switch (mode) {
    case 0x02: return 10.0;
    case 0x04: return 20.0;
    case 0x06: return 50.0;
    case 0x08: return 100.0;
    default: return 0.0;
  }
}

}  // namespace

Ak09916::Ak09916(const ChipContext& context) : context_(context) {
  reset();
}

void Ak09916::reset() {
  mode_ = MODE_POWER_DOWN;
  measurements_ = 0;
  drdy_ = dor_ = data_read_ = false;
  data_.fill(0);
}

void Ak09916::set_mode(uint8_t mode) {
  mode_ = mode;
  mode_set_at_ = context_.clock().now();
  measurements_ = 0;
}

void Ak09916::set_distortion(const std::array<double, 3>& offset_ut,
                             const std::array<double, 6>& soft_iron) {
  offset_ut_ = offset_ut;
  soft_iron_ = soft_iron;
}

void Ak09916::latch_measurement(double at_seconds) {
  const Vector3 board_field = field_ut(context_.conditions_at(at_seconds));
  // The chip's X is the ICM-20948's X; its Y and Z point the other way.
  const double f[3] = {board_field.x, -board_field.y, -board_field.z};
  const auto& s = soft_iron_;
  const double axes[3] = {s[0] * f[0] + s[3] * f[1] + s[4] * f[2] + offset_ut_[0],
                          s[3] * f[0] + s[1] * f[1] + s[5] * f[2] + offset_ut_[1],
                          s[4] * f[0] + s[5] * f[1] + s[2] * f[2] + offset_ut_[2]};
  for (int axis = 0; axis < 3; ++axis) {
    const long count = std::clamp(std::lround(axes[axis] / kMicroteslaPerCount), long{-kMaxCount},
                                  long{kMaxCount});
    const auto word = static_cast<uint16_t>(count);
    data_[2 * axis] = static_cast<uint8_t>(word);  // little-endian: low byte first
    data_[2 * axis + 1] = static_cast<uint8_t>(word >> 8);
  }
}

// Stores the measurements completed by now; one that completes before the last was read sets DOR.
// During a data read the registers are protected: a measurement completed then is skipped, and
// DOR says so.
void Ak09916::update() {
  const double elapsed = context_.clock().now() - mode_set_at_ - kMeasurementSeconds;
  if (elapsed < 0.0) return;
  if (mode_ == MODE_SINGLE) {
    if (!data_read_) {
      latch_measurement(mode_set_at_ + kMeasurementSeconds);
      drdy_ = true;
    }
    mode_ = MODE_POWER_DOWN;
    return;
  }
  const double hz = continuous_hz(mode_);
  if (hz == 0.0) return;
  const int64_t completed = static_cast<int64_t>(elapsed * hz) + 1;
  if (completed == measurements_) return;
  if (drdy_ || data_read_ || completed - measurements_ > 1) dor_ = true;
  measurements_ = completed;
  if (data_read_) return;
  latch_measurement(mode_set_at_ + (completed - 1) / hz + kMeasurementSeconds);
  drdy_ = true;
}

uint8_t Ak09916::read_register(uint8_t reg) {
  update();
  switch (reg) {
    case WIA1: return WIA1_VALUE;
    case WIA2: return wia2_;
    case ST1:
      return static_cast<uint8_t>((drdy_ && !never_ready_ ? ST1_DRDY : 0) | (dor_ ? ST1_DOR : 0));
    case CNTL2: return mode_;
    default: break;
  }
  if (reg >= HXL && reg <= ST2) {
    // Reading a data register or ST2 starts a data read, which clears DRDY and DOR; ST2 ends it.
    if (!data_read_) drdy_ = dor_ = false;
    data_read_ = reg != ST2;
    if (reg <= HZH) return data_[reg - HXL];
  }
  return 0;  // TMPS, ST2 without overflow, reserved registers
}

void Ak09916::write_register(uint8_t reg, uint8_t value) {
  update();
  if (reg == CNTL2) {
    // Writing the mode it already runs leaves the measurement cycle alone.
    if ((value & 0x1F) != mode_) set_mode(value & 0x1F);
  } else if (reg == CNTL3 && (value & CNTL3_SRST)) {
    reset();
  }
}

}  // namespace sim
