// The sea-level pressure against the standard atmosphere: a station anywhere in its table, at the
// table's pressure and temperature for its height, reduces to 1013.25 hPa.
#include <gtest/gtest.h>

#include "derived/sea_level_pressure.h"

namespace publisher {
namespace {

struct StandardAtmosphere {
  double altitude_m;
  double pressure_hpa;
  double temperature_c;
};

// The International Standard Atmosphere's table (ISO 2533), by geopotential height.
constexpr StandardAtmosphere kTable[] = {
    {0, 1013.25, 15.0},    {500, 954.61, 11.75}, {1000, 898.75, 8.5},  {2000, 794.95, 2.0},
    {3000, 701.09, -4.5},  {4000, 616.40, -11.0}, {5000, 540.20, -17.5},
};

TEST(SeaLevelPressure, TheStandardAtmosphereReducesToItsSeaLevelPressure) {
  for (const StandardAtmosphere& row : kTable)
    EXPECT_NEAR(SeaLevelPressureHpa(row.pressure_hpa, row.temperature_c, row.altitude_m), 1013.25, 0.05)
        << row.altitude_m << " m";
}

TEST(SeaLevelPressure, AtSeaLevelItIsThePressureAndWarmerAirWeighsLess) {
  EXPECT_DOUBLE_EQ(SeaLevelPressureHpa(1002.4, 23.0, 0.0), 1002.4);
  // 500 m of air at 25 °C is lighter than at 5 °C: less to add to the station's pressure.
  EXPECT_LT(SeaLevelPressureHpa(954.61, 25.0, 500), SeaLevelPressureHpa(954.61, 5.0, 500));
}

}  // namespace
}  // namespace publisher
