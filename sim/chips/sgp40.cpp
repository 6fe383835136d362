#include "chips/sgp40.h"

#include <algorithm>
#include <cmath>


namespace sim {

namespace {

constexpr uint8_t CRC8_POLYNOMIAL = 0x31;
constexpr uint8_t CRC8_INIT = 0xFF;
constexpr size_t MEASURE_RAW_FRAME_BYTES = 8;  // command word, humidity and temperature with CRCs
// An answer byte past the end of the answer: the chip no longer drives SDA.
constexpr uint8_t IDLE_BUS = 0xFF;

// The datasheet gives no transfer function for the raw signal, only its range (0 to 65535 ticks).
// The model uses the usual response of a heated metal-oxide layer: its resistance, and with it
// the signal, falls with the logarithm of the concentration of reducing gases, and water vapour
// lowers it as well. The chip removes the water-vapour part by the compensation values it is
// given, so what is left is the difference between the air's absolute humidity and the one the
// compensation values describe.
constexpr double BASELINE_TICKS = 30000.0;     // at the reference concentration, compensated
constexpr double REFERENCE_VOC_PPB = 100.0;
constexpr double LOWEST_VOC_PPB = 1.0;
constexpr double TICKS_PER_E_FOLD = 512.0;     // ticks lost when the concentration grows e-fold
constexpr double TICKS_PER_G_M3 = 100.0;       // ticks lost per g/m3 of uncompensated water

// Absolute humidity in g/m3 (Magnus formula over water).
double absolute_humidity(double rh_pct, double t_c) {
  const double saturation_hpa = 6.112 * std::exp(17.62 * t_c / (243.12 + t_c));
  return 216.7 * (rh_pct / 100.0 * saturation_hpa) / (273.15 + t_c);
}

// Compensation words are ticks over the chip's ranges: 0 to 100 %RH and -45 to 130 degrees C.
double humidity_from_ticks(uint16_t ticks) { return ticks * 100.0 / 65535.0; }
double temperature_from_ticks(uint16_t ticks) { return ticks * 175.0 / 65535.0 - 45.0; }

// A 48-bit number from a seed, well spread even for neighbouring seeds (the splitmix64 finaliser).
uint64_t serial_from_seed(uint64_t seed) {
  uint64_t z = seed + 0x9E3779B97F4A7C15;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return (z ^ (z >> 31)) & 0xFFFF'FFFF'FFFF;
}

uint16_t word_at(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

}  // namespace

uint8_t Sgp40::crc(uint16_t word) {
  uint8_t c = CRC8_INIT;
  for (const uint8_t byte : {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)}) {
    c ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ CRC8_POLYNOMIAL : c << 1);
  }
  return c;
}

uint16_t Sgp40::raw_signal(const Conditions& air, double compensation_rh_pct,
                           double compensation_t_c) {
  const double voc = std::max(air.voc_ppb, LOWEST_VOC_PPB);
  const double water = absolute_humidity(air.humidity_pct, air.temperature_c) -
                       absolute_humidity(compensation_rh_pct, compensation_t_c);
  const double ticks = BASELINE_TICKS - TICKS_PER_E_FOLD * std::log(voc / REFERENCE_VOC_PPB) -
                       TICKS_PER_G_M3 * water;
  return static_cast<uint16_t>(std::lround(std::clamp(ticks, 0.0, 65535.0)));
}

Sgp40::Sgp40(const ChipContext& context)
    : context_(context), serial_number_(serial_from_seed(context.seed())) {}

bool Sgp40::busy() const { return command_ && context_.clock().now_ns() < ready_ns_; }

bool Sgp40::transfer(std::span<Message> messages) {
  for (auto& message : messages) {
    if (busy()) return false;
    const bool acknowledged =
        message.kind == Message::Kind::Write ? command(message.bytes) : answer(message);
    if (!acknowledged) return false;
  }
  return true;
}

// A write too short to hold a command word (the register byte of an SMBus-style block read) is
// no command: the chip ignores it and keeps its answer.
bool Sgp40::command(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 2) return true;
  const uint16_t word = word_at(bytes, 0);
  const int64_t now = context_.clock().now_ns();
  switch (word) {
    case SGP40_MEASURE_RAW_SIGNAL:
      // Without both parameter words the command never starts.
      if (bytes.size() < MEASURE_RAW_FRAME_BYTES) return true;
      // The chip checks each parameter word's CRC as it arrives and does not acknowledge a wrong
      // one; the command is dropped, so nothing is measured and no answer waits. Each word's
      // ticks span its whole range, 0x0000 to 0xFFFF for 0 to 100 %RH and for -45 to 130 degrees
      // C, so no word that passes its CRC is out of range.
      for (const size_t at : {size_t{2}, size_t{5}}) {
        if (crc(word_at(bytes, at)) != bytes[at + 2]) {
          command_.reset();
          return false;
        }
      }
      humidity_ticks_ = word_at(bytes, 2);
      temperature_ticks_ = word_at(bytes, 5);
      command_ = word;
      ready_ns_ = now + MEASURE_RAW_NS;
      hotplate_on_ = true;
      return true;
    case SGP40_EXECUTE_SELF_TEST:
      command_ = word;
      ready_ns_ = now + SELF_TEST_NS;
      hotplate_on_ = false;
      return true;
    case SGP40_GET_FEATURE_SET:
      command_ = word;
      ready_ns_ = now + FEATURE_SET_NS;
      return true;
    case SGP4X_GET_SERIAL_NUMBER:
      command_ = word;
      ready_ns_ = now + SERIAL_NUMBER_NS;
      return true;
    case SGP4X_TURN_HEATER_OFF:
      command_.reset();  // idle, nothing to answer
      hotplate_on_ = false;
      return true;
    default:
      return false;  // an unknown command is not acknowledged
  }
}

// The answer words of the finished command.
std::vector<uint16_t> Sgp40::answer_words() const {
  switch (*command_) {
    case SGP40_MEASURE_RAW_SIGNAL: {
      const Conditions air = context_.conditions_at(static_cast<double>(ready_ns_) / 1e9);
      return {raw_signal(air, humidity_from_ticks(humidity_ticks_),
                         temperature_from_ticks(temperature_ticks_))};
    }
    case SGP40_EXECUTE_SELF_TEST:
      return {defective_ ? SELF_TEST_FAILED : SELF_TEST_PASSED};
    case SGP4X_GET_SERIAL_NUMBER:
      return {static_cast<uint16_t>(serial_number_ >> 32),
              static_cast<uint16_t>(serial_number_ >> 16), static_cast<uint16_t>(serial_number_)};
    default:  // SGP40_GET_FEATURE_SET, the one other command with an answer
      return {feature_set_};
  }
}

// The answer of the finished command, each word followed by its CRC; it can be read once. With no
// answer waiting the chip does not acknowledge the read.
bool Sgp40::answer(Message& message) {
  if (!command_) return false;
  std::vector<uint8_t> bytes;
  for (const uint16_t word : answer_words()) {
    bytes.insert(bytes.end(),
                 {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word), crc(word)});
  }
  if (bad_crc_every_ != 0 && ++answers_ % bad_crc_every_ == 0) bytes[2] ^= 0x01;
  command_.reset();
  message.bytes.assign(message.read_length, IDLE_BUS);
  std::copy_n(bytes.begin(), std::min(message.read_length, bytes.size()), message.bytes.begin());
  return true;
}

}  // namespace sim
