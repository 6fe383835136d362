/*
 * Simulates a pressure, temperature and humidity sensor without a timer: a read burst or a write
 * first works out which conversion should have finished by board time. update() derives that from
 * the moment of the last ctrl_meas write. When a new conversion is due, latch_measurement() takes
 * the scene's conditions at its completion time, and raw_for() searches for the counts that
 * compensate back to them. The trimming in the registers and the copy in calibration_ must agree,
 * because a reader undoes the search with the former.
 */
#include "chips/bme280.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "chips/bme280_registers.h"

namespace sim {

namespace {

using namespace bme280_registers;

// osrs_x field to oversampling factor; 0 skips the measurement.
int oversampling(uint8_t field) {
  // Codes 5 to 7 all mean x16. The mask below lets callers pass a shifted register with
  // neighbouring fields still in it.
  static constexpr int kFactor[8] = {0, 1, 2, 4, 8, 16, 16, 16};
  return kFactor[field & 0x07];
}

// t_sb field of config to standby time in milliseconds.
double standby_ms(uint8_t field) {
  // Not in ascending order: codes 6 and 7 are the short 10 and 20 ms standbys.
  static constexpr double kStandby[8] = {0.5, 62.5, 125.0, 250.0, 500.0, 1000.0, 10.0, 20.0};
  return kStandby[field & 0x07];
}

// The datasheet's compensation formulas in double precision.
struct Compensation {
  // Held by reference, so the calibration must outlive this object.
  const Bme280::Calibration& c;

  double t_fine(int32_t adc_T) const {
    const double var1 = (adc_T / 16384.0 - c.T1 / 1024.0) * c.T2;
    const double d = adc_T / 131072.0 - c.T1 / 8192.0;
    const double var2 = d * d * c.T3;
    // The cast drops the fraction, so pressure and humidity work from a whole-number t_fine, while
    // temperature() keeps the fraction.
    return static_cast<int32_t>(var1 + var2);
  }
  double temperature(int32_t adc_T) const {
    const double var1 = (adc_T / 16384.0 - c.T1 / 1024.0) * c.T2;
    const double d = adc_T / 131072.0 - c.T1 / 8192.0;
    return (var1 + d * d * c.T3) / 5120.0;
  }
  double pressure_pa(int32_t adc_P, double t_fine) const {
    double var1 = t_fine / 2.0 - 64000.0;
    double var2 = var1 * var1 * c.P6 / 32768.0;
    var2 = var2 + var1 * c.P5 * 2.0;
    var2 = var2 / 4.0 + c.P4 * 65536.0;
    var1 = (c.P3 * var1 * var1 / 524288.0 + c.P2 * var1) / 524288.0;
    var1 = (1.0 + var1 / 32768.0) * c.P1;
    // A zero P1 makes the divisor below zero; the result is then 0 Pa.
    if (var1 == 0.0) return 0.0;
    double p = 1048576.0 - adc_P;
    p = (p - var2 / 4096.0) * 6250.0 / var1;
    var1 = c.P9 * p * p / 2147483648.0;
    var2 = p * c.P8 / 32768.0;
    return p + (var1 + var2 + c.P7) / 16.0;
  }
  double humidity(int32_t adc_H, double t_fine) const {
    double h = t_fine - 76800.0;
    h = (adc_H - (c.H4 * 64.0 + c.H5 / 16384.0 * h)) *
        (c.H2 / 65536.0 * (1.0 + c.H6 / 67108864.0 * h * (1.0 + c.H3 / 67108864.0 * h)));
    h = h * (1.0 - c.H1 * h / 524288.0);
    // The clamp makes the curve flat at both ends, so several counts can share the value 0 or 100.
    return std::clamp(h, 0.0, 100.0);
  }
};

// The count in [0, limit) whose value is closest to target, for a value monotonic in the count.
int32_t invert(const std::function<double(int32_t)>& value, double target, int32_t limit) {
  // The direction is taken from the two end points, since a larger count can mean a lower value,
  // as with pressure, where the count is subtracted.
  const bool rising = value(limit - 1) >= value(0);
  int32_t low = 0, high = limit - 1;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    const bool below = rising ? value(mid) < target : value(mid) > target;
    // Narrows to the first count whose value has reached the target, or to limit - 1 if none does.
    if (below) low = mid + 1; else high = mid;
  }
  // The count just before may be nearer, having stopped short of the target; a tie goes to the
  // lower count.
  if (low > 0 && std::abs(value(low - 1) - target) <= std::abs(value(low) - target)) --low;
  return low;
}

}  // namespace

Bme280::Raw Bme280::raw_for(const Calibration& calibration, double temperature_c,
                            double pressure_hpa, double humidity_pct) {
  const Compensation comp{calibration};
  Raw raw{};
  // Temperature comes first because the other two compensations need t_fine, which is taken from
  // the count found here and not from the exact temperature.
  raw.temperature = invert([&](int32_t adc) { return comp.temperature(adc); }, temperature_c, 1 << 20);
  const double t_fine = comp.t_fine(raw.temperature);
  raw.pressure = invert([&](int32_t adc) { return comp.pressure_pa(adc, t_fine); },
                        pressure_hpa * 100.0, 1 << 20);
  raw.humidity =
      invert([&](int32_t adc) { return comp.humidity(adc, t_fine); }, humidity_pct, 1 << 16);
  return raw;
}

Bme280::Bme280(const ChipContext& context, const Calibration& calibration) : context_(context) {
  const Calibration& c = calibration;
  const uint16_t words[12] = {c.T1,
                              static_cast<uint16_t>(c.T2),
                              static_cast<uint16_t>(c.T3),
                              c.P1,
                              static_cast<uint16_t>(c.P2),
                              static_cast<uint16_t>(c.P3),
                              static_cast<uint16_t>(c.P4),
                              static_cast<uint16_t>(c.P5),
                              static_cast<uint16_t>(c.P6),
                              static_cast<uint16_t>(c.P7),
                              static_cast<uint16_t>(c.P8),
                              static_cast<uint16_t>(c.P9)};
  for (int i = 0; i < 12; ++i) {
    // Low byte first: T1 = 27504 (0x6B70) puts 0x70 at 0x88 and 0x6B at 0x89.
    registers_[CALIB00 + 2 * i] = static_cast<uint8_t>(words[i]);
    registers_[CALIB00 + 2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
  }
  registers_[CALIB25] = c.H1;
  registers_[CALIB26] = static_cast<uint8_t>(c.H2);
  registers_[CALIB26 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(c.H2) >> 8);
  registers_[CALIB26 + 2] = c.H3;
  const auto h4 = static_cast<uint16_t>(c.H4), h5 = static_cast<uint16_t>(c.H5);
  // H4 and H5 are 12 bits each and share the middle byte. H4 = 313 (0x139) and H5 = 50 (0x032)
  // give 0x13, 0x29, 0x03.
  registers_[CALIB26 + 3] = static_cast<uint8_t>(h4 >> 4);                       // 0xE4
  registers_[CALIB26 + 4] = static_cast<uint8_t>((h4 & 0x0F) | (h5 & 0x0F) << 4);  // 0xE5
  registers_[CALIB26 + 5] = static_cast<uint8_t>(h5 >> 4);                       // 0xE6
  registers_[CALIB26 + 6] = static_cast<uint8_t>(c.H6);                          // 0xE7
  calibration_ = calibration;
  reset();
}

// Trimming and chip_id_ survive, so a part given another identity keeps it through a soft reset.
void Bme280::reset() {
  registers_[ID] = chip_id_;
  registers_[CTRL_HUM] = registers_[CTRL_MEAS] = registers_[CONFIG] = registers_[STATUS] = 0;
  // Data registers after power-on: 0x80000 for pressure and temperature, 0x8000 for humidity.
  const uint8_t data_reset[8] = {0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00};
  std::copy(std::begin(data_reset), std::end(data_reset), registers_.begin() + PRESS_MSB);
  ctrl_hum_pending_ = 0;
  osrs_h_ = 0;
  latched_cycle_.reset();
}

double Bme280::measurement_seconds() const {
  // Typical measurement time: 1 ms plus 2 ms per oversampled conversion, plus 0.5 ms for each of
  // pressure and humidity when they are measured.
  const int t = oversampling(registers_[CTRL_MEAS] >> 5);
  const int p = oversampling(registers_[CTRL_MEAS] >> 2);
  const int h = oversampling(osrs_h_);
  // With temperature x2, pressure x16 and humidity x1 this is 1 + 4 + 32.5 + 2.5 = 40 ms.
  const double ms = 1.0 + 2.0 * t + (p ? 2.0 * p + 0.5 : 0.0) + (h ? 2.0 * h + 0.5 : 0.0);
  return ms / 1000.0;
}

double Bme280::standby_seconds() const { return standby_ms(registers_[CONFIG] >> 5) / 1000.0; }

void Bme280::latch_measurement(double at_seconds) {
  const Conditions now = context_.conditions_at(at_seconds);
  Raw raw = raw_for(calibration_, now.temperature_c, now.pressure_hpa, now.humidity_pct);
  const int osrs_t = registers_[CTRL_MEAS] >> 5 & 0x07;
  const int osrs_p = registers_[CTRL_MEAS] >> 2 & 0x07;
  // With the IIR filter off the resolution is 16 bits plus one per oversampling step above x1;
  // the bits below it read 0. A skipped measurement reads as its reset value.
  const auto resolve = [](int32_t value, int field) {
    if (field == 0) return int32_t{0x80000};
    // Field 1 gives 16 bits and a step of 16; field 5 and above give 20 bits and a step of 1.
    const int bits = 16 + std::min(field, 5) - 1;
    const int32_t step = 1 << (20 - bits);
    // Rounds to the nearest step. The cap keeps the top in 20 bits: with step 16, 0xFFFF8 would
    // round to 0x100000 and becomes 0xFFFF0.
    return std::min((value + step / 2) & ~(step - 1), (1 << 20) - step);
  };
  raw.temperature = resolve(raw.temperature, osrs_t);
  raw.pressure = resolve(raw.pressure, osrs_p);
  if (osrs_h_ == 0) raw.humidity = 0x8000;
  uint8_t* data = registers_.data() + PRESS_MSB;
  // The 20 bits are left-aligned over three bytes: 0x12345 is stored as 0x12, 0x34, 0x50.
  data[0] = static_cast<uint8_t>(raw.pressure >> 12);
  data[1] = static_cast<uint8_t>(raw.pressure >> 4);
  data[2] = static_cast<uint8_t>((raw.pressure & 0x0F) << 4);
  data[3] = static_cast<uint8_t>(raw.temperature >> 12);
  data[4] = static_cast<uint8_t>(raw.temperature >> 4);
  data[5] = static_cast<uint8_t>((raw.temperature & 0x0F) << 4);
  data[6] = static_cast<uint8_t>(raw.humidity >> 8);
  data[7] = static_cast<uint8_t>(raw.humidity);
}

// Brings the data registers up to board time: the result of the latest completed measurement.
void Bme280::update() {
  const uint8_t mode = registers_[CTRL_MEAS] & 0x03;
  registers_[STATUS] = 0;
  // The data registers keep the last result while asleep.
  if (mode == MODE_SLEEP) return;
  const double elapsed = context_.clock().now() - mode_set_at_;
  const double measure = measurement_seconds();
  // A period of 0 marks a single conversion; both mode codes other than sleep and normal take this
  // path.
  const double period = mode == MODE_NORMAL ? measure + standby_seconds() : 0.0;
  if (elapsed < measure) {
    registers_[STATUS] = STATUS_MEASURING;
    return;
  }
  // With an 8 ms conversion and 0.5 ms standby, 30 ms after the start gives (30 - 8) / 8.5, so
  // cycle 2, which completed at 25 ms. The next conversion began at 25.5 ms, so the status shows
  // measuring.
  const int64_t cycle = period > 0.0 ? static_cast<int64_t>((elapsed - measure) / period) : 0;
  // In normal mode each period begins with a conversion.
  if (period > 0.0 && std::fmod(elapsed, period) < measure) registers_[STATUS] = STATUS_MEASURING;
  // Latches once per cycle and skips cycles nobody read. An empty latched_cycle_ differs from
  // every number, so the first result after a restart is always taken.
  if (latched_cycle_ != cycle) {
    latched_cycle_ = cycle;
    latch_measurement(mode_set_at_ + cycle * period + measure);
  }
  // A forced measurement ends in sleep mode.
  if (mode != MODE_NORMAL) registers_[CTRL_MEAS] &= 0xFC;
}

void Bme280::start_read() { update(); }

uint8_t Bme280::read_register(uint8_t reg) { return registers_[reg]; }

void Bme280::write_register(uint8_t reg, uint8_t value) {
  // Settles what was due under the old settings before the write changes them; otherwise a
  // finished but unread measurement would be lost.
  update();
  switch (reg) {
    case RESET:
      if (value == RESET_WORD) reset();
      break;
    case CTRL_HUM:
      ctrl_hum_pending_ = value & 0x07;
      registers_[CTRL_HUM] = ctrl_hum_pending_;
      break;
    case CTRL_MEAS:
      osrs_h_ = ctrl_hum_pending_;  // ctrl_hum only takes effect after a write to ctrl_meas
      registers_[CTRL_MEAS] = value;
      // Any write here restarts the timing, even with an unchanged value, which is how another
      // forced measurement is started.
      mode_set_at_ = context_.clock().now();
      latched_cycle_.reset();
      break;
    case CONFIG:
      // Bit 1 is not stored and reads back as 0.
      registers_[CONFIG] = value & 0xFD;
      break;
    default:
      break;  // calibration, identity and data registers are read-only
  }
}

}  // namespace sim
