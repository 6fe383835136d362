// The stage that calibrates the board from the reference thermometer as the run goes: a sample a
// minute of board time, the room's temperature from the fit once there is one, the fit saved every
// ten minutes beside what the calibration file already holds.
#include "derived/reference_calibration.h"

#include <gtest/gtest.h>

#include <memory>

#include "calibration_file.h"
#include "derived/room_climate.h"
#include "temp_folder.h"

namespace publisher {
namespace {

constexpr uint64_t kSerial = 0x2dec89025cc1;
constexpr uint64_t kSecondNs = 1'000'000'000;

// The cycles of a board with k 0.25 and 0.4 °C of its own in a room at 21 °C, a cycle a second,
// its processor idle and busy by turns of ten minutes, its air following the processor with the
// default lag.
class Board {
 public:
  Reading CycleAt(uint64_t second) {
    Reading reading;
    reading.time_ns = second * kSecondNs;
    const double cpu_c = second / 600 % 2 == 0 ? 45.0 : 75.0;
    reading.cpu_temperature_c = cpu_c;
    const double heat_c = air_.Update(cpu_c, reading.time_ns);
    reading.temperature_c = room_c + 0.25 * (heat_c - room_c) + 0.4;
    reading.humidity_pct = 40.0;
    return reading;
  }

  double room_c = 21.0;

 private:
  CpuTemperatureFilter air_{kDefaultThermalLagS};
};

TEST(ReferenceCalibrationStage, FitsFromTheReferenceAndSavesEveryTenMinutesKeepingTheCompass) {
  const test::TempFolder folder("reference_stage");
  const std::string path = folder / "calibration";
  Calibration before;
  before.compass = CompassCalibration{{1.0, 2.0, 3.0}, {{{1, 0, 0}, {0, 2, 0}, {0, 0, 1}}}};
  ASSERT_FALSE(SaveCalibrationFile(path, before, kSerial));

  auto reference = std::make_shared<ReferenceThermometer>("room/t", std::vector<std::string>{},
                                                          [](const std::string&) {});
  RoomClimate climate(std::nullopt);
  ReferenceCalibration stage(reference, std::nullopt, CalibrationStore{path, kSerial});
  const auto saved_fit = [&] {
    return LoadCalibrationFile(path, kSerial).calibration->temperature;
  };

  // No reference yet: nothing to learn from.
  Board board;
  uint64_t second = 0;
  // The cycles before `end`; the last one's reading.
  const auto run_until = [&](uint64_t end) {
    Reading reading;
    for (; second < end; ++second) {
      reading = board.CycleAt(second);
      climate.Apply(reading);
      stage.Apply(reading, climate);
      EXPECT_TRUE(reading.reference_given);
    }
    return reading;
  };
  Reading last = run_until(300);
  EXPECT_FALSE(last.calibration_error_c);
  EXPECT_FALSE(last.temperature_compensated);

  reference->Offer("21.0");
  // Ten samples make the first fit: the records give the room from the next cycle on.
  last = run_until(300 + 9 * 60 + 1);
  EXPECT_FALSE(last.temperature_compensated);
  EXPECT_FALSE(last.calibration_error_c);
  last = run_until(300 + 9 * 60 + 2);
  EXPECT_TRUE(last.temperature_compensated);
  EXPECT_NEAR(*last.temperature_c, 21.0, 0.5);
  EXPECT_FALSE(saved_fit());
  // Ten minutes after the first fit, the first save; ten more, the next.
  last = run_until(300 + 19 * 60);
  EXPECT_FALSE(saved_fit());
  last = run_until(300 + 19 * 60 + 1);
  ASSERT_TRUE(saved_fit());
  const double first_k = saved_fit()->k;
  last = run_until(300 + 29 * 60);
  EXPECT_EQ(saved_fit()->k, first_k);
  last = run_until(300 + 29 * 60 + 1);
  EXPECT_NE(saved_fit()->k, first_k);

  // An hour on, at both loads: the board's k and offset, and an error of hundredths.
  last = run_until(300 + 80 * 60 + 1);
  EXPECT_NEAR(*last.temperature_c, 21.0, 0.05);
  EXPECT_LT(*last.calibration_error_c, 0.05);
  stage.Finish();
  const CalibrationLoad saved = LoadCalibrationFile(path, kSerial);
  ASSERT_TRUE(saved.calibration) << saved.reason;
  ASSERT_TRUE(saved.calibration->temperature);
  EXPECT_NEAR(saved.calibration->temperature->k, 0.25, 0.01);
  EXPECT_NEAR(saved.calibration->temperature->offset_c, -0.4 / 0.75, 0.05);
  ASSERT_TRUE(saved.calibration->compass);
  EXPECT_EQ(saved.calibration->compass->hard_iron_ut, before.compass->hard_iron_ut);
  EXPECT_EQ(saved.calibration->compass->soft_iron, before.compass->soft_iron);
}

// A reference that dies with its last temperature retained on the broker must not teach the fit
// that the board runs warmer when the room warms.
TEST(ReferenceCalibrationStage, AReferenceSilentForAnHourIsNoLongerSampled) {
  auto reference = std::make_shared<ReferenceThermometer>("room/t", std::vector<std::string>{},
                                                          [](const std::string&) {});
  RoomClimate climate(std::nullopt);
  ReferenceCalibration stage(reference, std::nullopt, std::nullopt);
  Board board;
  Reading reading;
  uint64_t second = 0;
  const auto run_until = [&](uint64_t end) {
    for (; second < end; ++second) {
      reading = board.CycleAt(second);
      climate.Apply(reading);
      stage.Apply(reading, climate);
    }
  };
  // Two hours of a reference that speaks every five minutes: a sound fit.
  for (uint64_t minute = 0; minute < 120; minute += 5) {
    reference->Offer("21.0");
    run_until((minute + 5) * 60);
  }
  ASSERT_TRUE(reading.temperature_compensated);
  EXPECT_NEAR(*reading.temperature_c, 21.0, 0.05);
  // Its last word held, the room stays for the hour the reference may be silent, then warms by
  // four degrees over half an hour and stays.
  testing::internal::CaptureStderr();
  run_until(second + 3600);
  for (int step = 1; step <= 30; ++step) {
    board.room_c = 21.0 + 4.0 * step / 30;
    run_until(second + 60);
  }
  run_until(second + 4 * 3600);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "envmon-publish: the reference on 'room/t' has given no temperature for an hour; the "
            "calibration waits for its next\n");
  EXPECT_NEAR(*reading.temperature_c, 25.0, 0.3);
  // A word again, and the fit learns from it.
  testing::internal::CaptureStderr();
  reference->Offer("25.0");
  run_until(second + 3600);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NEAR(*reading.temperature_c, 25.0, 0.1);
}

}  // namespace
}  // namespace publisher
