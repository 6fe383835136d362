#include "chips/tsl2591.h"

#include <algorithm>
#include <cmath>

#include "chips/tsl2591_registers.h"

namespace sim {

namespace {

using namespace tsl2591_registers;

// Typical gain scaling relative to low gain, by AGAIN code; at maximum gain the two channels
// differ.
constexpr double kGainChannel0[4] = {1.0, 24.5, 400.0, 9200.0};
constexpr double kGainChannel1[4] = {1.0, 24.5, 400.0, 9900.0};
// A typical part's channel 0 response to visible light at low gain, in counts per lux and
// millisecond of integration. Channel 1 is blind to visible light; channel 0 answers infrared
// twice as strongly as channel 1 does.
constexpr double kVisibleCountsPerLuxMs = 1.0 / 762.0;
constexpr double kChannel0InfraredFactor = 2.0;
// Consecutive out-of-range cycles that APERS 1 to 15 require; APERS 0 interrupts on every cycle.
constexpr int kPersistCycles[16] = {0, 1, 2, 3, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60};

uint16_t word_at(const std::array<uint8_t, 32>& registers, uint8_t low) {
  return static_cast<uint16_t>(registers[low] | registers[low + 1] << 8);
}

void set_word(std::array<uint8_t, 32>& registers, uint8_t low, uint16_t value) {
  registers[low] = static_cast<uint8_t>(value);
  registers[low + 1] = static_cast<uint8_t>(value >> 8);
}

// ATIME codes 110 and 111 are reserved; they integrate as the longest defined time.
int integration_ms(uint8_t atime) { return (std::min<int>(atime & CONTROL_ATIME, 5) + 1) * 100; }

}  // namespace

Tsl2591::Tsl2591(const ChipContext& context) : context_(context) { reset(); }

Tsl2591::Counts Tsl2591::counts_for(double illuminance_lux, double infrared_ratio, uint8_t again,
                                    uint8_t atime) {
  const double ratio = std::clamp(infrared_ratio, 0.0, 0.99);
  const double infrared_lux = illuminance_lux * ratio / (1.0 - ratio);
  const double per_lux = kVisibleCountsPerLuxMs * integration_ms(atime);
  const double ch0 = (illuminance_lux + kChannel0InfraredFactor * infrared_lux) * per_lux;
  const double ch1 = infrared_lux * per_lux;
  return {ch0 * kGainChannel0[again & 0x03], ch1 * kGainChannel1[again & 0x03]};
}

uint16_t Tsl2591::max_count(uint8_t atime) { return (atime & CONTROL_ATIME) == 0 ? 37888 : 65535; }

void Tsl2591::reset() {
  registers_.fill(0);
  registers_[ID] = id_;
  registers_[PID] = 0x00;
  cycles_done_ = 0;
  out_of_range_run_ = 0;
}

bool Tsl2591::integrating() const {
  const uint8_t on = ENABLE_PON | ENABLE_AEN;
  return (registers_[ENABLE] & on) == on;
}

double Tsl2591::period_seconds() const { return integration_ms(registers_[CONTROL]) / 1000.0; }

void Tsl2591::restart_integration() {
  integration_start_ = context_.clock().now();
  cycles_done_ = 0;
  registers_[STATUS] &= static_cast<uint8_t>(~STATUS_AVALID);
}

void Tsl2591::complete_cycle(double end_seconds) {
  const uint8_t control = registers_[CONTROL];
  const uint8_t again = (control & CONTROL_AGAIN) >> 4;
  const uint8_t atime = control & CONTROL_ATIME;
  const Conditions light = context_.conditions_at(end_seconds - period_seconds() / 2.0);
  const Counts counts = counts_for(light.illuminance_lux, light.infrared_ratio, again, atime);
  const double full_scale = max_count(atime);
  const auto adc = [&](double count) {
    return static_cast<uint16_t>(std::clamp(std::floor(count), 0.0, full_scale));
  };
  const uint16_t ch0 = adc(counts.ch0);
  set_word(registers_, C0DATAL, ch0);
  set_word(registers_, C1DATAL, adc(counts.ch1));
  registers_[STATUS] |= STATUS_AVALID;

  // Both interrupts watch channel 0.
  const bool outside = ch0 < word_at(registers_, AILTL) || ch0 > word_at(registers_, AIHTL);
  out_of_range_run_ = outside ? out_of_range_run_ + 1 : 0;
  const int persist = kPersistCycles[registers_[PERSIST] & PERSIST_APERS];
  const bool persisted = persist == 0 || out_of_range_run_ >= persist;
  if (persisted && (registers_[ENABLE] & ENABLE_AIEN)) registers_[STATUS] |= STATUS_AINT;
  const bool np_outside = ch0 < word_at(registers_, NPAILTL) || ch0 > word_at(registers_, NPAIHTL);
  if (np_outside && (registers_[ENABLE] & ENABLE_NPIEN)) registers_[STATUS] |= STATUS_NPINTR;
}

// Brings the data registers up to board time: one integration cycle after another since the
// sensor was enabled, the latest completed one in the data registers.
void Tsl2591::update() {
  if (!integrating()) return;
  const double period = period_seconds();
  const auto completed =
      static_cast<int64_t>(std::floor((context_.clock().now() - integration_start_) / period));
  if (completed <= cycles_done_) return;
  // Older cycles than the longest persist filter cannot change the outcome.
  constexpr int64_t kHistory = 64;
  for (int64_t cycle = std::max(cycles_done_ + 1, completed - kHistory + 1); cycle <= completed;
       ++cycle)
    complete_cycle(integration_start_ + static_cast<double>(cycle) * period);
  cycles_done_ = completed;
}

void Tsl2591::special_function(uint8_t function) {
  switch (function) {
    case SF_INTERRUPT_SET:
      registers_[STATUS] |= STATUS_AINT;
      break;
    case SF_CLEAR_ALS_INT:
      registers_[STATUS] &= static_cast<uint8_t>(~STATUS_AINT);
      break;
    case SF_CLEAR_ALS_AND_NP_INT:
      registers_[STATUS] &= static_cast<uint8_t>(~(STATUS_AINT | STATUS_NPINTR));
      break;
    case SF_CLEAR_NP_INT:
      registers_[STATUS] &= static_cast<uint8_t>(~STATUS_NPINTR);
      break;
    default:
      break;  // reserved
  }
}

uint8_t Tsl2591::read_register(uint8_t reg) { return registers_[reg & COMMAND_ADDR]; }

void Tsl2591::write_register(uint8_t reg, uint8_t value) {
  reg &= COMMAND_ADDR;
  switch (reg) {
    case ENABLE: {
      const bool was_integrating = integrating();
      registers_[ENABLE] = value & ENABLE_WRITABLE;
      // Switched off, the sensor keeps every register; switched on, it starts a new integration.
      if (!was_integrating && integrating()) restart_integration();
      break;
    }
    case CONTROL:
      if (value & CONTROL_SRESET) {
        reset();
        break;
      }
      registers_[CONTROL] = value & (CONTROL_AGAIN | CONTROL_ATIME);
      if (integrating()) restart_integration();
      break;
    case PERSIST:
      registers_[PERSIST] = value & PERSIST_APERS;
      break;
    default:
      if (reg >= AILTL && reg <= NPAIHTL + 1) registers_[reg] = value;
      break;  // identity, status and data registers are read-only
  }
}

bool Tsl2591::transfer(std::span<Message> messages) {
  update();
  return RegisterChip::transfer(messages);
}

std::optional<uint8_t> Tsl2591::start_write(uint8_t command) {
  // Bytes that do not start with a COMMAND byte address nothing.
  if (!(command & COMMAND_CMD)) return std::nullopt;
  const uint8_t transaction = command & COMMAND_TRANSACTION;
  if (transaction == TRANSACTION_SPECIAL) {
    // A special function acts on the command byte alone; no register takes the bytes after it.
    special_function(command & COMMAND_ADDR);
    return std::nullopt;
  }
  if (transaction == TRANSACTION_NORMAL) return command & COMMAND_ADDR;
  return std::nullopt;  // reserved transaction types
}

}  // namespace sim
