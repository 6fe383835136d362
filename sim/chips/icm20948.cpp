#include "chips/icm20948.h"

#include <algorithm>
#include <cmath>

#include "chips/motion_frame.h"
#include "chips/icm20948_registers.h"

namespace sim {

namespace {

using namespace icm20948_registers;

// Start-up time of each sensor after the chip wakes; data registers read 0 until then.
constexpr double kGyroStartSeconds = 0.035;
constexpr double kAccelStartSeconds = 0.020;
// Base output rates: with the low-pass filter on, divided by 1 + SMPLRT_DIV; without it, fixed.
constexpr double kGyroBaseHz = 1100.0, kGyroUnfilteredHz = 9000.0;
constexpr double kAccelBaseHz = 1125.0, kAccelUnfilteredHz = 4500.0;
// The auxiliary master's own rate is 1.1 kHz / 2^I2C_MST_ODR_CONFIG.
constexpr double kMasterBaseHz = 1100.0;
// Sensitivity by FS_SEL: ±2, 4, 8, 16 g and ±250, 500, 1000, 2000 °/s.
constexpr double kAccelCountsPerG[4] = {16384.0, 8192.0, 4096.0, 2048.0};
constexpr double kGyroCountsPerDps[4] = {131.0, 65.5, 32.8, 16.4};
// Noise as the low-pass filter at its middle settings leaves it (from the noise spectral densities
// of 230 µg/√Hz and 0.015 °/s/√Hz), and this part's zero-rate output of the gyroscope.
constexpr double kAccelNoiseG = 0.0008;
constexpr double kGyroNoiseDps = 0.06;
constexpr double kGyroZeroRateDps[3] = {0.9, -0.6, 0.35};
constexpr uint32_t kNoiseChannel = 100;  // accelerometer X, Y, Z, then gyroscope X, Y, Z

int16_t saturate(double counts) {
  return static_cast<int16_t>(std::clamp(std::lround(counts), -32768l, 32767l));
}

}  // namespace

Icm20948::Icm20948(const ChipContext& context)
    : context_(context), auxiliary_(context.clock()) {
  reset();
}

void Icm20948::reset() {
  for (auto& bank : banks_) bank.fill(0);
  bank_ = 0;
  banks_[0][WHO_AM_I] = who_am_i_;
  banks_[0][LP_CONFIG] = I2C_MST_CYCLE;
  banks_[0][PWR_MGMT_1] = SLEEP | 0x01;
  banks_[2][GYRO_CONFIG_1] = FCHOICE;
  banks_[2][ACCEL_CONFIG] = FCHOICE;
}

bool Icm20948::awake() const { return !(banks_[0][PWR_MGMT_1] & SLEEP); }

double Icm20948::accel_rate_hz() const {
  const int divider = (banks_[2][ACCEL_SMPLRT_DIV_1] & 0x0F) << 8 | banks_[2][ACCEL_SMPLRT_DIV_2];
  return banks_[2][ACCEL_CONFIG] & FCHOICE ? kAccelBaseHz / (1 + divider) : kAccelUnfilteredHz;
}

double Icm20948::gyro_rate_hz() const {
  return banks_[2][GYRO_CONFIG_1] & FCHOICE ? kGyroBaseHz / (1 + banks_[2][GYRO_SMPLRT_DIV])
                                            : kGyroUnfilteredHz;
}

// Duty-cycled (I2C_MST_CYCLE, set after reset) the master runs at its own rate; otherwise once per
// sample of the gyroscope, or of the accelerometer when the gyroscope is off, or at its own rate
// when both are.
double Icm20948::master_rate_hz() const {
  const double own = kMasterBaseHz / (1 << (banks_[3][I2C_MST_ODR_CONFIG] & 0x0F));
  if (banks_[0][LP_CONFIG] & I2C_MST_CYCLE) return own;
  const uint8_t disabled = banks_[0][PWR_MGMT_2];
  if ((disabled & DISABLE_GYRO) != DISABLE_GYRO) return gyro_rate_hz();
  if ((disabled & DISABLE_ACCEL) != DISABLE_ACCEL) return accel_rate_hz();
  return own;
}

int64_t Icm20948::master_tick() const {
  return static_cast<int64_t>(std::floor(context_.clock().now() * master_rate_hz()));
}

// Carries out the master's slave cycles that fell due since the last register access.
void Icm20948::run_master() {
  if (!(banks_[0][USER_CTRL] & I2C_MST_EN) || !awake()) return;
  const int64_t due = master_tick();
  // Only the latest cycles matter after a long time with the master on.
  master_done_tick_ = std::max(master_done_tick_, due - 8);
  for (; master_done_tick_ < due; ++master_done_tick_) master_cycle();
}

// Slaves 0 to 3 in turn; the bytes that read slaves fetch fill EXT_SLV_SENS_DATA in that order.
void Icm20948::master_cycle() {
  int offset = 0;
  for (int slave = 0; slave < 4; ++slave) {
    const uint8_t* regs = &banks_[3][I2C_SLV0_ADDR + 4 * slave];
    const uint8_t address = regs[0], reg = regs[1], ctrl = regs[2], data_out = regs[3];
    const int length = ctrl & 0x0F;
    if (!(ctrl & I2C_SLV_EN) || length == 0) continue;
    if (address & I2C_SLV_RNW) {
      std::vector<Message> messages{Message::write({reg}),
                                    Message::read(static_cast<size_t>(length))};
      // A slave that does not acknowledge leaves its bytes as they were.
      if (auxiliary_.transfer(address & 0x7F, messages)) {
        for (int n = 0; n < length && offset + n < EXT_SLV_SENS_DATA_BYTES; ++n)
          banks_[0][EXT_SLV_SENS_DATA_00 + offset + n] = messages[1].bytes[n];
      } else {
        banks_[0][I2C_MST_STATUS] |= static_cast<uint8_t>(1 << slave);
      }
      offset += length;
    } else {
      std::vector<Message> messages{Message::write({reg, data_out})};
      if (!auxiliary_.transfer(address & 0x7F, messages))
        banks_[0][I2C_MST_STATUS] |= static_cast<uint8_t>(1 << slave);
    }
  }
}

int16_t Icm20948::accel_count(int axis) const {
  const double now = context_.clock().now();
  if (!awake() || now - woke_at_ < kAccelStartSeconds) return 0;
  const uint8_t config = banks_[2][ACCEL_CONFIG];
  const double rate = accel_rate_hz();
  const double sample = std::floor(now * rate);
  const Vector3 g = resting_acceleration_g(context_.conditions_at(sample / rate));
  const double value = axis == 0 ? g.x : axis == 1 ? g.y : g.z;
  const double noise = std::sqrt(3.0) * kAccelNoiseG *
                       smooth_noise(context_.seed(), kNoiseChannel + axis, sample, 1.0);
  return saturate((value + noise) * kAccelCountsPerG[config >> 1 & 0x03]);
}

int16_t Icm20948::gyro_count(int axis) const {
  const double now = context_.clock().now();
  if (!awake() || now - woke_at_ < kGyroStartSeconds) return 0;
  const uint8_t config = banks_[2][GYRO_CONFIG_1];
  const double rate = gyro_rate_hz();
  const double sample = std::floor(now * rate);
  const Vector3 w = rate_dps(context_.scene(), sample / rate);
  const double value = axis == 0 ? w.x : axis == 1 ? w.y : w.z;
  const double noise = std::sqrt(3.0) * kGyroNoiseDps *
                       smooth_noise(context_.seed(), kNoiseChannel + 3 + axis, sample, 1.0);
  return saturate((value + kGyroZeroRateDps[axis] + noise) *
                  kGyroCountsPerDps[config >> 1 & 0x03]);
}

uint8_t Icm20948::read_register(uint8_t reg) {
  run_master();
  if (reg >= 0x80) return 0;
  if (reg == REG_BANK_SEL) return bank_;
  if (bank_ == 0 && reg == I2C_MST_STATUS) {
    // The status bits clear when they are read.
    const uint8_t status = banks_[0][I2C_MST_STATUS];
    banks_[0][I2C_MST_STATUS] = 0;
    return status;
  }
  if (bank_ == 0 && reg >= ACCEL_XOUT_H && reg <= GYRO_ZOUT_L) {
    // Big-endian: the high byte at the lower address.
    const int index = (reg - ACCEL_XOUT_H) / 2;
    const int16_t count = reg < GYRO_XOUT_H ? accel_count(index) : gyro_count(index - 3);
    const auto word = static_cast<uint16_t>(count);
    return static_cast<uint8_t>((reg - ACCEL_XOUT_H) % 2 == 0 ? word >> 8 : word);
  }
  return banks_[bank_ >> 4][reg];
}

void Icm20948::write_register(uint8_t reg, uint8_t value) {
  run_master();
  if (reg >= 0x80) return;
  if (reg == REG_BANK_SEL) {
    bank_ = value & 0x30;
    return;
  }
  auto& bank = banks_[bank_ >> 4];
  if (bank_ == 0) {
    const bool data = reg >= ACCEL_XOUT_H && reg < EXT_SLV_SENS_DATA_00 + EXT_SLV_SENS_DATA_BYTES;
    if (reg == WHO_AM_I || reg == I2C_MST_STATUS || data) return;  // read-only
    if (reg == PWR_MGMT_1) {
      if (value & DEVICE_RESET) {
        reset();
        return;
      }
      if (!awake() && !(value & SLEEP)) woke_at_ = context_.clock().now();
    }
    if (reg == USER_CTRL && (value & I2C_MST_EN) && !(bank[USER_CTRL] & I2C_MST_EN)) {
      master_done_tick_ = master_tick();
    }
  }
  bank[reg] = value;
}

bool Icm20948::sleeping() const { return banks_[0][PWR_MGMT_1] & SLEEP; }

bool Icm20948::master_enabled() const { return banks_[0][USER_CTRL] & I2C_MST_EN; }

}  // namespace sim
