// The publisher's attitude filter and tilt-compensated heading, fed what the simulated board's
// motion sensor would measure at a pose.
#include "compass/attitude_filter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "chips/motion_frame.h"
#include "compass/tilt_heading.h"
#include "scene.h"

namespace {

using publisher::AttitudeFilter;
using publisher::Vector3;

struct Pose {
  double heading_deg, roll_deg, pitch_deg;
};

// In a field of 19.5 µT north and 44.6 µT down: magnetic north is true north.
sim::Conditions At(const Pose& pose) {
  sim::Conditions c = sim::still_conditions();
  c.field_east_ut = 0.0;
  c.yaw_deg = -pose.heading_deg;
  c.roll_deg = pose.roll_deg;
  c.pitch_deg = pose.pitch_deg;
  return c;
}
Vector3 Acceleration(const Pose& pose) {
  const sim::Vector3 a = sim::resting_acceleration_g(At(pose));
  return {a.x, a.y, a.z};
}
Vector3 Field(const Pose& pose) {
  const sim::Vector3 f = sim::field_ut(At(pose));
  return {f.x, f.y, f.z};
}
double HeadingError(double heading, double truth) { return std::remainder(heading - truth, 360.0); }

// Held at `from` long enough to settle, then the board is at `to` (measured at once, the
// gyroscope never told): the board time until roll, pitch and heading stay within 1° of `to`.
double SettlingSeconds(const Pose& from, const Pose& to, double period) {
  AttitudeFilter filter;
  for (int i = 0; i < 100; ++i) filter.Step(Acceleration(from), {}, Field(from), period);
  double settled_at = 0.0;
  for (int i = 1; i * period <= 30.0; ++i) {
    filter.Step(Acceleration(to), {}, Field(to), period);
    const auto a = filter.attitude();
    const double heading = -a.yaw_deg;
    const bool within = std::fabs(a.roll_deg - to.roll_deg) < 1.0 &&
                        std::fabs(a.pitch_deg - to.pitch_deg) < 1.0 &&
                        std::fabs(HeadingError(heading, to.heading_deg)) < 1.0;
    if (!within) settled_at = i * period;
  }
  return settled_at;
}

// The correction runs on board time: at a cycle of 0.1 s and of 0.59 s (the publisher's own) the
// same step settles after the same seconds, within a cycle. Level and facing north, the field has
// no Y and a 30° roll no X: a correction that stopped at a zero component would never settle.
TEST(AttitudeFilter, SettlesInTheSameBoardTimeAtEitherCyclePeriod) {
  const struct {
    Pose from, to;
  } steps[] = {{{0, 0, 0}, {0, 30, 0}},
               {{0, 0, 0}, {0, 0, -30}},
               {{90, 0, 0}, {120, 0, 0}},
               {{200, 10, 5}, {170, -20, 25}}};
  for (const auto& step : steps) {
    const double fast = SettlingSeconds(step.from, step.to, 0.1);
    const double slow = SettlingSeconds(step.from, step.to, 0.59);
    EXPECT_GT(fast, 1.5) << step.to.heading_deg;
    EXPECT_LT(fast, 6.0) << step.to.heading_deg;
    EXPECT_NEAR(slow, fast, 0.59) << step.to.heading_deg;
  }
}

// The gyroscope at its real rate over the real step: 20°/s about up for 4.5 s is a quarter turn,
// at either period (no field: nothing pulls the yaw back).
TEST(AttitudeFilter, TurnsByTheGyroscopesRateOverTheRealStep) {
  for (const double period : {0.1, 0.5625}) {
    AttitudeFilter filter;
    filter.Step({0, 0, 1}, {}, std::nullopt, period);
    for (int i = 0; i * period < 4.5 - 1e-9; ++i)
      filter.Step({0, 0, 1}, {0, 0, 20.0}, std::nullopt, period);
    EXPECT_NEAR(filter.attitude().yaw_deg, 90.0, 1e-6) << period;
    EXPECT_NEAR(filter.attitude().roll_deg, 0.0, 1e-9) << period;
  }
}

// A gyroscope bias the offset missed: the integral takes it up over half an hour, where the
// proportional term alone would leave the roll about 0.6° off for every 0.6°/s of bias.
TEST(AttitudeFilter, TheIntegralTakesUpAGyroscopeBias) {
  const Pose pose{45, 10, -5};
  AttitudeFilter filter;
  for (int i = 0; i < 3000; ++i)
    filter.Step(Acceleration(pose), {0.6, -0.4, 0.3}, Field(pose), 0.59);
  const auto a = filter.attitude();
  EXPECT_NEAR(a.roll_deg, pose.roll_deg, 0.05);
  EXPECT_NEAR(a.pitch_deg, pose.pitch_deg, 0.05);
  EXPECT_NEAR(HeadingError(-a.yaw_deg, pose.heading_deg), 0.0, 0.05);
}

// North 0, east 90, from 0 to below 360, with tilts up to 30° either way; the declination turns
// magnetic north (here 2.35° east of true, in a field of 0.8 µT east) into true north.
TEST(TiltCompensatedHeading, IsTheCompassHeadingAtEveryTilt) {
  const double declination = std::atan2(0.8, 19.5) * 180.0 / std::numbers::pi;
  const auto field = [](const Pose& pose) {
    sim::Conditions c = At(pose);
    c.field_east_ut = 0.8;
    const sim::Vector3 f = sim::field_ut(c);
    return Vector3{f.x, f.y, f.z};
  };
  for (double heading = 0.0; heading < 360.0; heading += 22.5) {
    for (const auto& tilt : {Pose{0, 0, 0}, Pose{0, 30, 0}, Pose{0, -30, 0}, Pose{0, 0, 30},
                             Pose{0, 0, -30}, Pose{0, 21, -21}}) {
      const Pose pose{heading, tilt.roll_deg, tilt.pitch_deg};
      const double shown = publisher::TiltCompensatedHeading(field(pose), pose.roll_deg,
                                                             pose.pitch_deg, declination);
      EXPECT_GE(shown, 0.0);
      EXPECT_LT(shown, 360.0);
      EXPECT_NEAR(HeadingError(shown, heading), 0.0, 1e-9)
          << heading << " " << pose.roll_deg << " " << pose.pitch_deg;
    }
  }
  // Due east, and just west of north: never 360.
  EXPECT_NEAR(publisher::TiltCompensatedHeading({0, 20, -40}, 0, 0, 0), 90.0, 1e-9);
  EXPECT_NEAR(publisher::TiltCompensatedHeading({20, -1e-9, -40}, 0, 0, 0), 360.0, 1e-6);
  EXPECT_EQ(publisher::TiltCompensatedHeading({20, 0, -40}, 0, 0, 0), 0.0);
}

}  // namespace
