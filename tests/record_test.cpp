// One cycle's reading as a record: keys, nulls for what was not measured, warming up, number
// precision.
#include "record.h"

#include "derived/derived_stages.h"
#include "typical_reading.h"
#include "units.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace publisher {
namespace {

Reading TypicalReading() { return test::typical_reading(); }

// The text of a member's value (a number, null or an array of numbers) as the record has it.
std::string MemberText(const std::string& record, const std::string& key) {
  const std::size_t start = record.find("\"" + key + "\":") + key.size() + 3;
  if (record[start] == '[') return record.substr(start, record.find(']', start) + 1 - start);
  return record.substr(start, record.find_first_of(",}", start) - start);
}

TEST(Record, EveryKeyInOrderWithTheConsolesPrecision) {
  EXPECT_EQ(SerialiseRecord(TypicalReading()),
            R"({"time":"2024-05-01T12:34:56.789Z","seq":42,"pressure_hpa":1006.53,)"
            R"("temperature_c":21.46,"humidity_pct":48.0,"dew_point_c":9.99,)"
            R"("board_temperature_c":27.91,"board_humidity_pct":32.5,"cpu_temperature_c":47.25,)"
            R"("illuminance_lx":312,"uv_count":767,"uv_index":2.0,"voc_raw":31245,"voc_index":103,)"
            R"("roll_deg":1.23,"pitch_deg":-0.5,"yaw_deg":-179.99,"heading_deg":357.65,)"
            R"("acceleration_g":[0.01001,-0.005,1.0],"rotation_dps":[1.01,-10.0,0.0],)"
            R"("magnetic_ut":[18.0,-12.0,-45.0],)"
            R"("sensors":{"bme280":"ok","tsl2591":"ok","ltr390":"ok","sgp40":"ok",)"
            R"("icm20948":"ok","ak09916":"ok"},"warming_up":false,"temperature_compensated":true})");
  // With the board's altitude the sea-level pressure follows the pressure.
  Reading at_altitude = TypicalReading();
  at_altitude.altitude_given = true;
  at_altitude.sea_level_pressure_hpa = 1018.456;
  EXPECT_EQ(MemberText(SerialiseRecord(at_altitude), "sea_level_pressure_hpa"), "1018.46");
  EXPECT_EQ(SerialiseRecord(at_altitude).find("\"sea_level_pressure_hpa\""),
            SerialiseRecord(at_altitude).find(",", SerialiseRecord(at_altitude).find("pressure_hpa")) + 1);
  // With a reference thermometer the calibration's error follows the processor's temperature,
  // null until there is a fit.
  Reading with_reference = TypicalReading();
  with_reference.reference_given = true;
  EXPECT_NE(SerialiseRecord(with_reference).find(R"("cpu_temperature_c":47.25,"calibration_error_c":null,)"),
            std::string::npos);
  with_reference.calibration_error_c = 0.1234;
  EXPECT_EQ(MemberText(SerialiseRecord(with_reference), "calibration_error_c"), "0.12");
}

// The console prints %.2f; a record must show the same digits, and no more, for any value.
TEST(Record, TwoDecimalValuesSerialiseAsTheConsolePrintsThem) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> pressure(300.0, 1100.0);
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
  Reading reading = TypicalReading();
  for (int i = 0; i < 20000; ++i) {
    const double pressure_hpa = pressure(random);
    const float roll_deg = angle(random);
    reading.pressure_hpa = pressure_hpa;
    reading.roll_deg = roll_deg;
    const std::string record = SerialiseRecord(reading);
    char pressure_text[32];
    char roll_text[32];
    std::snprintf(pressure_text, sizeof pressure_text, "%.2f", pressure_hpa);
    std::snprintf(roll_text, sizeof roll_text, "%.2f", static_cast<double>(roll_deg));
    // The shortest form drops trailing zeros ("1006.50" is written 1006.5): compare as numbers
    // of hundredths, and the text's length as a bound on its digits.
    const std::string pressure_json = MemberText(record, "pressure_hpa");
    const std::string roll_json = MemberText(record, "roll_deg");
    ASSERT_EQ(std::stod(pressure_json), std::stod(pressure_text)) << pressure_json;
    ASSERT_EQ(std::stod(roll_json), std::stod(roll_text)) << roll_json;
    ASSERT_LE(pressure_json.size(), std::string(pressure_text).size()) << pressure_json;
    ASSERT_LE(roll_json.size(), std::string(roll_text).size()) << roll_json;
  }
}

TEST(Record, AReadingWithoutValuesLeavesOnlyTimeSeqSensorsAndWarmingUp) {
  Reading reading;
  reading.chips.fill(ChipState::kFailing);
  const Record record = MakeRecord(reading);
  std::vector<std::string> not_null;
  for (const auto& [key, value] : record.items()) {
    if (!value.is_null()) not_null.push_back(key);
  }
  EXPECT_EQ(not_null, (std::vector<std::string>{"time", "seq", "sensors", "warming_up",
                                                "temperature_compensated"}));
  for (const auto& [chip, state] : record["sensors"].items()) EXPECT_EQ(state, "failing") << chip;
}

// The record's keys are the chip table's, in its order.
TEST(Record, KeysFollowTheChipTable) {
  Reading reading = TypicalReading();
  reading.altitude_given = true;
  reading.reference_given = true;
  const Record record = MakeRecord(reading);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  std::vector<std::string> expected{"time", "seq"};
  for (const DEV_Reading_Info& value : DEV_READINGS) expected.push_back(value.key);
  expected.insert(expected.end(), {"sensors", "warming_up", "temperature_compensated"});
  EXPECT_EQ(keys, expected);
  std::vector<std::string> chips;
  for (const auto& [chip, state] : record["sensors"].items()) chips.push_back(chip);
  std::vector<std::string> table;
  for (const DEV_Chip_Info& chip : DEV_CHIPS) table.push_back(chip.key);
  EXPECT_EQ(chips, table);
}

// "warming_up" is either value settling; the values stay as the reading has them (the reading of a
// cycle whose rings are still filling has no motion values: PublishReading).
TEST(Record, WarmingUpIsEitherValueSettling) {
  for (const bool averages : {false, true}) {
    for (const bool voc : {false, true}) {
      Reading reading = TypicalReading();
      reading.averages_warming_up = averages;
      reading.voc_warming_up = voc;
      const Record record = MakeRecord(reading);
      const Record typical = MakeRecord(TypicalReading());
      EXPECT_EQ(record["warming_up"], averages || voc) << averages << voc;
      for (const auto& [key, value] : record.items()) {
        if (key == "warming_up") continue;
        EXPECT_EQ(value, typical[key]) << key;
      }
    }
  }
}

TEST(Record, VocIndexIsNullUntilAvailable) {
  Reading reading = TypicalReading();
  reading.voc_index.reset();
  reading.voc_warming_up = true;
  const Record record = MakeRecord(reading);
  EXPECT_TRUE(record["voc_index"].is_null());
  EXPECT_EQ(record["voc_raw"], 31245);
}

TEST(Record, NoDewPointInDryAir) {
  Reading reading = TypicalReading();
  reading.humidity_pct = 0.0;
  reading.dew_point_c.reset();
  DeriveFromMeasurements(reading);
  const Record record = MakeRecord(reading);
  EXPECT_TRUE(record["dew_point_c"].is_null());
  EXPECT_EQ(record["humidity_pct"], 0.0);
}

TEST(Record, ExtremeCountsStayExact) {
  Reading reading = TypicalReading();
  reading.illuminance_lx = 65535;
  reading.uv_count = 16777215;  // three data bytes, none masked
  reading.voc_raw = 65535;
  reading.acceleration_g = {AccelerationG(-32768), AccelerationG(32767), AccelerationG(0)};
  reading.magnetic_ut = {MagneticMicrotesla(-32752), MagneticMicrotesla(32752),
                         MagneticMicrotesla(1)};
  const std::string record = SerialiseRecord(reading);
  EXPECT_EQ(MemberText(record, "illuminance_lx"), "65535");
  EXPECT_EQ(MemberText(record, "uv_count"), "16777215");
  EXPECT_EQ(MemberText(record, "voc_raw"), "65535");
  EXPECT_EQ(MemberText(record, "acceleration_g"), "[-2.0,1.99994,0.0]");
  EXPECT_EQ(MemberText(record, "magnetic_ut"), "[-4912.8,4912.8,0.15]");
}

}  // namespace
}  // namespace publisher
