// Records written straight to their text against the document library's serialisation they
// replace, kept here as the reference, over random readings that reach every value each field can
// hold; and the layout of the numbers themselves.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_number.h"
#include "record.h"
#include "timestamp.h"

namespace publisher {
namespace {

// ---- The reference: the record built as a document and serialised by the library. ----

using Document = nlohmann::ordered_json;

template <typename Number>
Document Whole(const std::optional<Number>& value) {
  return value ? Document(*value) : Document();
}

template <typename Number>
Document Decimal(const std::optional<Number>& value, int decimals) {
  return value ? Document(Rounded(static_cast<double>(*value), decimals)) : Document();
}

Document Vector(const std::optional<Vector3>& value, int decimals) {
  if (!value) return Document();
  return Document::array(
      {Rounded(value->x, decimals), Rounded(value->y, decimals), Rounded(value->z, decimals)});
}

std::string ReferenceRecordText(const Reading& reading) {
  const auto key = [](DEV_Reading value) { return DEV_READINGS[value].key; };
  Document record;
  record["time"] = FormatRfc3339Millis(reading.time_ns);
  record["seq"] = reading.seq;
  record[key(DEV_READING_PRESSURE)] = Decimal(reading.pressure_hpa, 2);
  if (reading.altitude_given)
    record[key(DEV_READING_SEA_LEVEL_PRESSURE)] = Decimal(reading.sea_level_pressure_hpa, 2);
  record[key(DEV_READING_TEMPERATURE)] = Decimal(reading.temperature_c, 2);
  record[key(DEV_READING_HUMIDITY)] = Decimal(reading.humidity_pct, 2);
  record[key(DEV_READING_DEW_POINT)] = Decimal(reading.dew_point_c, 2);
  record[key(DEV_READING_BOARD_TEMPERATURE)] = Decimal(reading.board_temperature_c, 2);
  record[key(DEV_READING_BOARD_HUMIDITY)] = Decimal(reading.board_humidity_pct, 2);
  record[key(DEV_READING_CPU_TEMPERATURE)] = Decimal(reading.cpu_temperature_c, 2);
  if (reading.reference_given)
    record[key(DEV_READING_CALIBRATION_ERROR)] = Decimal(reading.calibration_error_c, 2);
  record[key(DEV_READING_ILLUMINANCE)] = Whole(reading.illuminance_lx);
  record[key(DEV_READING_UV_COUNT)] = Whole(reading.uv_count);
  record[key(DEV_READING_UV_INDEX)] = Decimal(reading.uv_index, 2);
  record[key(DEV_READING_VOC_RAW)] = Whole(reading.voc_raw);
  record[key(DEV_READING_VOC_INDEX)] = Whole(reading.voc_index);
  record[key(DEV_READING_ROLL)] = Decimal(reading.roll_deg, 2);
  record[key(DEV_READING_PITCH)] = Decimal(reading.pitch_deg, 2);
  record[key(DEV_READING_YAW)] = Decimal(reading.yaw_deg, 2);
  record[key(DEV_READING_HEADING)] = Decimal(reading.heading_deg, 2);
  record[key(DEV_READING_ACCELERATION)] = Vector(reading.acceleration_g, 5);
  record[key(DEV_READING_ROTATION)] = Vector(reading.rotation_dps, 2);
  record[key(DEV_READING_MAGNETIC)] = Vector(reading.magnetic_ut, 2);
  Document& sensors = record["sensors"] = Document::object();
  for (const DEV_Chip_Info& chip : DEV_CHIPS)
    sensors[chip.key] = ChipStateName(reading.chips[chip.id]);
  record["warming_up"] = reading.averages_warming_up || reading.voc_warming_up;
  record["temperature_compensated"] = reading.temperature_compensated;
  return record.dump();
}

// ---- Comparing the two texts. ----

// Strings whole, the structural characters one each, and the scalars between them.
std::vector<std::string_view> Tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at + 1;
    if (text[at] == '"') {
      while (text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      ++end;
    } else if (std::strchr("{}[],:", text[at]) == nullptr) {
      end = text.find_first_of("{}[],:", at);
    }
    tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  return tokens;
}

bool IsNumber(std::string_view token) { return token[0] == '-' || (token[0] >= '0' && token[0] <= '9'); }

double NumberOf(std::string_view token) {
  double value = 0;
  std::from_chars(token.data(), token.data() + token.size(), value);
  return value;
}

// The library's Grisu2 now and then misses the shortest form of a double and writes up to 17
// digits (-0.99506 as -0.9950599999999999); the writer writes the shortest. So: every token the
// same, but for numbers that read back as the very same double in no more characters.
testing::AssertionResult SameRecord(const std::string& reference, const std::string& written,
                                    int* shorter_numbers) {
  const std::vector<std::string_view> expected = Tokens(reference), got = Tokens(written);
  if (expected.size() != got.size())
    return testing::AssertionFailure() << "\n  reference " << reference << "\n  written   " << written;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == got[i]) continue;
    const bool same_double = IsNumber(expected[i]) && IsNumber(got[i]) &&
                             std::signbit(NumberOf(expected[i])) == std::signbit(NumberOf(got[i])) &&
                             NumberOf(expected[i]) == NumberOf(got[i]) &&
                             got[i].size() <= expected[i].size();
    if (!same_double)
      return testing::AssertionFailure() << got[i] << " where the reference has " << expected[i]
                                         << "\n  reference " << reference << "\n  written   "
                                         << written;
    ++*shorter_numbers;
  }
  return testing::AssertionSuccess();
}

// ---- Random readings over the whole range of each field. ----

// ChipState's values run from kOk to kWrongChip.
constexpr uint64_t kChipStateCount = static_cast<uint64_t>(ChipState::kWrongChip) + 1;

class RandomReadings {
 public:
  explicit RandomReadings(uint64_t seed) : random_(seed) {}

  Reading Next() {
    Reading reading;
    reading.time_ns = Integer<uint64_t>();
    reading.cycle = Integer<uint64_t>();
    reading.seq = Integer<uint64_t>();
    reading.pressure_hpa = Maybe(Double());
    reading.temperature_c = Maybe(Double());
    reading.humidity_pct = Maybe(Double());
    reading.altitude_given = random_() % 2 == 0;
    reading.sea_level_pressure_hpa = Maybe(Double());
    reading.board_temperature_c = Maybe(Double());
    reading.board_humidity_pct = Maybe(Double());
    reading.cpu_temperature_c = Maybe(Double());
    reading.reference_given = random_() % 2 == 0;
    reading.calibration_error_c = Maybe(Double());
    reading.temperature_compensated = random_() % 2 == 0;
    reading.illuminance_lx = Maybe(Integer<uint16_t>());
    reading.uv_count = Maybe(Integer<int32_t>());
    reading.voc_raw = Maybe(Integer<uint16_t>());
    reading.roll_deg = Maybe(Float());
    reading.pitch_deg = Maybe(Float());
    reading.yaw_deg = Maybe(Float());
    reading.heading_deg = Maybe(Double());
    reading.acceleration_g = Maybe(Vector3{Double(), Double(), Double()});
    reading.rotation_dps = Maybe(Vector3{Double(), Double(), Double()});
    reading.magnetic_ut = Maybe(Vector3{Double(), Double(), Double()});
    reading.dew_point_c = Maybe(Double());
    reading.uv_index = Maybe(Double());
    reading.voc_index = Maybe(Integer<int>());
    for (ChipState& state : reading.chips)
      state = random_() % 2 == 0 ? ChipState::kOk
                                 : static_cast<ChipState>(random_() % kChipStateCount);
    reading.averages_warming_up = random_() % 2 == 0;
    reading.voc_warming_up = random_() % 2 == 0;
    return reading;
  }

 private:
  // A quarter of the values are not there.
  template <typename Value>
  std::optional<Value> Maybe(const Value& value) {
    return random_() % 4 == 0 ? std::nullopt : std::optional<Value>(value);
  }

  // Its smallest and largest value, zero, or any.
  template <typename Int>
  Int Integer() {
    using Limits = std::numeric_limits<Int>;
    switch (random_() % 8) {
      case 0: return Limits::min();
      case 1: return Limits::max();
      case 2: return 0;
      default: return static_cast<Int>(random_());
    }
  }

  // A room's values, values at every rounding and layout boundary, any bit pattern (NaN,
  // infinities, subnormals among them), or one of the extremes.
  template <typename Real, typename Bits>
  Real Any(Real room_low, Real room_high) {
    using Limits = std::numeric_limits<Real>;
    static constexpr Real kExtremes[] = {
        0, -Real{0}, Limits::max(), -Limits::max(), Limits::min(), -Limits::min(),
        Limits::denorm_min(), -Limits::denorm_min(), Limits::infinity(), -Limits::infinity(),
        Limits::quiet_NaN(), Real(0.005), Real(-0.005), Real(0.00005), Real(1e15), Real(-1e15)};
    switch (random_() % 6) {
      case 0: return std::uniform_real_distribution<Real>(room_low, room_high)(random_);
      // Within a unit in the last place of halfway between two hundredths, or hundred-thousandths.
      case 4: return Real(static_cast<int64_t>(random_() % 2000001) - 1000000) / Real(200);
      case 5: return Real(static_cast<int64_t>(random_() % 2000001) - 1000000) / Real(200000);
      case 1: {
        const Bits bits = static_cast<Bits>(random_());
        Real value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      case 2:
        return std::ldexp(std::uniform_real_distribution<Real>(-1, 1)(random_),
                          static_cast<int>(random_() % 120) - 60);
      default: return kExtremes[random_() % std::size(kExtremes)];
    }
  }

  double Double() { return Any<double, uint64_t>(-2000.0, 2000.0); }
  float Float() { return Any<float, uint32_t>(-180.0f, 180.0f); }

  std::mt19937_64 random_;
};

TEST(RecordWriter, WritesWhatTheDocumentLibraryWroteOverRandomReadings) {
  RandomReadings readings(20240501);
  int shorter_numbers = 0;
  for (int i = 0; i < 100000; ++i) {
    const Reading reading = readings.Next();
    ASSERT_TRUE(SameRecord(ReferenceRecordText(reading), SerialiseRecord(reading), &shorter_numbers))
        << "reading " << i;
  }
  // How often the library wrote more digits than a double needs, for the record.
  RecordProperty("numbers_the_library_wrote_longer", shorter_numbers);
}

// The layout the records have always had: a whole number keeps ".0", exponents from 1e15 and
// below 1e-4 with a sign and two digits at least, printf's rounding of the exact binary value.
TEST(JsonDecimal, LaysNumbersOutAsTheRecordsAlwaysHave) {
  struct Case {
    double value;
    int decimals;
    std::string_view text;
  };
  const Case cases[] = {
      {1006.5299999999999, 2, "1006.53"},
      {48.004, 2, "48.0"},
      {0.0, 2, "0.0"},
      {-0.0, 5, "-0.0"},
      {-0.001, 2, "-0.0"},  // printf's "-0.00"
      {0.125, 2, "0.12"},   // halfway in binary too: to even
      {0.375, 2, "0.38"},
      {0.000061, 5, "6e-05"},
      {0.0001, 5, "0.0001"},
      {-0.00015, 5, "-0.00015"},
      {999999999999999.0, 2, "999999999999999.0"},
      {1e15, 2, "1e+15"},
      {1.5e20, 2, "1.5e+20"},
      {123456789.125, 2, "123456789.12"},
      {std::numeric_limits<double>::max(), 2, "1.7976931348623157e+308"},
      {-std::numeric_limits<double>::max(), 5, "-1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), 2, "0.0"},
      {std::numeric_limits<double>::quiet_NaN(), 2, "null"},
      {-std::numeric_limits<double>::infinity(), 2, "null"},
  };
  for (const Case& c : cases) {
    JsonNumberBuffer buffer;
    EXPECT_EQ(JsonDecimal(c.value, c.decimals, buffer), c.text) << c.value;
  }
}

}  // namespace
}  // namespace publisher
