#include "chips/ltr390.h"

#include <algorithm>
#include <cmath>

#include "chips/ltr390_registers.h"

namespace sim {

namespace {

using namespace ltr390_registers;

// Resolution field (bits 6:4): bits of the result and conversion time; 110 and 111 are reserved
// and taken as the shortest conversion.
struct Resolution {
  int bits;
  double ms;
};
constexpr Resolution kResolution[8] = {{20, 400.0}, {19, 200.0}, {18, 100.0}, {17, 50.0},
                                       {16, 25.0},  {13, 12.5},  {13, 12.5},  {13, 12.5}};
// Measurement-rate field (bits 2:0), in milliseconds.
constexpr double kRateMs[8] = {25.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 2000.0};
// Gain field (bits 2:0); codes above 100 are reserved and taken as gain 18.
constexpr double kGain[8] = {1.0, 3.0, 6.0, 9.0, 18.0, 18.0, 18.0, 18.0};

// UV sensitivity: 2300 counts per UV index at gain 18 and 20-bit resolution (400 ms).
constexpr double kUvCountsPerIndex = 2300.0;
// Lux = 0.6 x ALS_DATA / (gain x integration time in units of 100 ms), with no window.
constexpr double kAlsLuxPerCount = 0.6;

Resolution resolution(uint8_t meas_rate) { return kResolution[(meas_rate >> 4) & 0x07]; }
double gain(uint8_t gain_register) { return kGain[gain_register & 0x07]; }

}  // namespace

Ltr390::Ltr390(const ChipContext& context) : context_(context) { reset(); }

double Ltr390::uvs_counts(double uv_index, uint8_t gain_register, uint8_t meas_rate_register) {
  const Resolution r = resolution(meas_rate_register);
  return uv_index * kUvCountsPerIndex * gain(gain_register) / 18.0 * r.ms / 400.0;
}

double Ltr390::als_counts(double lux, uint8_t gain_register, uint8_t meas_rate_register) {
  const Resolution r = resolution(meas_rate_register);
  return lux * gain(gain_register) * (r.ms / 100.0) / kAlsLuxPerCount;
}

void Ltr390::reset() {
  registers_.fill(0);
  registers_[ALS_UVS_MEAS_RATE] = MEAS_RATE_DEFAULT;
  registers_[ALS_UVS_GAIN] = GAIN_DEFAULT;
  registers_[PART_ID] = part_id_;
  registers_[MAIN_STATUS] = MAIN_STATUS_POWER_ON;
  registers_[INT_CFG] = INT_CFG_DEFAULT;
  for (uint8_t reg = ALS_UVS_THRES_UP_0; reg < ALS_UVS_THRES_UP_0 + 3; ++reg) registers_[reg] = 0xFF;
  registers_[ALS_UVS_THRES_UP_0 + 2] = 0x0F;
  latched_.reset();
}

void Ltr390::restart() {
  started_at_ = context_.clock().now();
  latched_.reset();
}

void Ltr390::measure(double completed_at) {
  const uint8_t rate = registers_[ALS_UVS_MEAS_RATE];
  const uint8_t gain_register = registers_[ALS_UVS_GAIN];
  const Resolution r = resolution(rate);
  const Conditions now = context_.conditions_at(completed_at - r.ms / 2000.0);
  const bool uvs = registers_[MAIN_CTRL] & MAIN_CTRL_UVS_MODE;
  const double counts = uvs ? uvs_counts(now.uv_index, gain_register, rate)
                            : als_counts(now.illuminance_lux, gain_register, rate);
  const double full_scale = std::ldexp(1.0, r.bits) - 1.0;
  const auto count = static_cast<uint32_t>(std::clamp(std::round(counts), 0.0, full_scale));
  uint8_t* data = registers_.data() + (uvs ? UVS_DATA_0 : ALS_DATA_0);
  data[0] = static_cast<uint8_t>(count);
  data[1] = static_cast<uint8_t>(count >> 8);
  data[2] = static_cast<uint8_t>(count >> 16);
  registers_[MAIN_STATUS] |= MAIN_STATUS_DATA;
}

// Brings the data registers up to board time: measurements repeat at the measurement rate, or as
// fast as the conversion allows when the rate is shorter than it.
void Ltr390::update() {
  if (!(registers_[MAIN_CTRL] & MAIN_CTRL_ENABLE)) return;
  const double conversion = resolution(registers_[ALS_UVS_MEAS_RATE]).ms / 1000.0;
  const double period = std::max(kRateMs[registers_[ALS_UVS_MEAS_RATE] & 0x07] / 1000.0, conversion);
  const double elapsed = context_.clock().now() - started_at_ - conversion;
  if (elapsed < 0.0) return;
  const auto latest = static_cast<int64_t>(std::floor(elapsed / period));
  if (latched_ == latest) return;
  latched_ = latest;
  measure(started_at_ + conversion + static_cast<double>(latest) * period);
}

uint8_t Ltr390::read_register(uint8_t reg) {
  update();
  const uint8_t value = registers_[reg];
  // Power-on and data status clear once read.
  if (reg == MAIN_STATUS)
    registers_[MAIN_STATUS] &= static_cast<uint8_t>(~(MAIN_STATUS_POWER_ON | MAIN_STATUS_DATA));
  return value;
}

void Ltr390::write_register(uint8_t reg, uint8_t value) {
  update();
  switch (reg) {
    case MAIN_CTRL:
      if (value & MAIN_CTRL_SW_RESET) {
        reset();
        break;
      }
      registers_[MAIN_CTRL] = value & (MAIN_CTRL_UVS_MODE | MAIN_CTRL_ENABLE);
      restart();
      break;
    case ALS_UVS_MEAS_RATE:
      registers_[reg] = value & 0x77;
      restart();
      break;
    case ALS_UVS_GAIN:
      registers_[reg] = value & 0x07;
      restart();
      break;
    case INT_CFG:
    case INT_PST:
      registers_[reg] = value;
      break;
    default:
      if (reg >= ALS_UVS_THRES_UP_0 && reg <= ALS_UVS_THRES_LOW_2) registers_[reg] = value;
      break;  // identity, status and data registers are read-only
  }
}

bool Ltr390::light_sensor_enabled() const { return registers_[MAIN_CTRL] & MAIN_CTRL_ENABLE; }

}  // namespace sim
