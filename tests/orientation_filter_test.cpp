// The orientation filter: the fast inverse square root and single filter steps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "ICM20948.h"

namespace {

void set_quaternion(float w, float x, float y, float z) {
  q0 = w;
  q1 = x;
  q2 = y;
  q3 = z;
}

TEST(InvSqrt, ErrsLowByAtMostTheNewtonStepsBound) {
  struct Case {
    float x, expected;
  };
  for (const Case c :
       {Case{1.0f, 0.99830717f}, Case{4.0f, 0.49915358f}, Case{100.0f, 0.09984488f}}) {
    EXPECT_FLOAT_EQ(invSqrt(c.x), c.expected) << c.x;
  }
  for (float x = 0.01f; x < 1.0e6f; x *= 1.7f) {
    const float exact = 1.0f / std::sqrt(x);
    EXPECT_LE(invSqrt(x), exact * 1.000001f) << x;
    EXPECT_GE(invSqrt(x), exact * 0.9982f) << x;
  }
}

TEST(InvSqrt, OfZeroIsLargeAndFinite) {
  const float y = invSqrt(0.0f);
  EXPECT_TRUE(std::isfinite(y));
  EXPECT_NEAR(y, 1.98e19f, 0.01e19f);
}

TEST(FilterStep, WithNothingMeasuredOnlyTheRenormalisationActs) {
  set_quaternion(1.0f, 0.0f, 0.0f, 0.0f);
  imuAHRSupdate(0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(q0, 0.99830717f);
  EXPECT_EQ(q1, 0.0f);
  EXPECT_EQ(q2, 0.0f);
  EXPECT_EQ(q3, 0.0f);
  for (int step = 0; step < 5; ++step) {
    imuAHRSupdate(0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(q0, 0.9983124f) << step;
  }
}

// At the identity, gravity along (1, 1, 0) gives errors (0.71, -0.71, 0): one exact zero, so the
// correction is off and the step is the uncorrected one. A field along Y adds a Z error of -1.
TEST(FilterStep, AnErrorWithOneZeroComponentDisablesTheCorrection) {
  set_quaternion(1.0f, 0.0f, 0.0f, 0.0f);
  imuAHRSupdate(0, 0, 0, 1, 1, 0, 0, 0, 0);
  EXPECT_EQ(q0, 0.99830717f);
  EXPECT_EQ(q1, 0.0f);
  EXPECT_EQ(q2, 0.0f);
  EXPECT_EQ(q3, 0.0f);

  set_quaternion(1.0f, 0.0f, 0.0f, 0.0f);
  imuAHRSupdate(0, 0, 0, 1, 1, 0, 0, 1, 0);
  EXPECT_GT(q1, 0.0f);
  EXPECT_LT(q2, 0.0f);
  EXPECT_LT(q3, 0.0f);
}

TEST(FilterStep, CarriesNoIntegralFromOneStepToTheNext) {
  set_quaternion(1.0f, 0.0f, 0.0f, 0.0f);
  imuAHRSupdate(0.1f, -0.2f, 0.05f, 1, 2, 9, 20, 1, -40);
  const float first[4] = {q0, q1, q2, q3};
  imuAHRSupdate(0.1f, -0.2f, 0.05f, 1, 2, 9, 20, 1, -40);
  set_quaternion(1.0f, 0.0f, 0.0f, 0.0f);
  imuAHRSupdate(0.1f, -0.2f, 0.05f, 1, 2, 9, 20, 1, -40);
  EXPECT_EQ(q0, first[0]);
  EXPECT_EQ(q1, first[1]);
  EXPECT_EQ(q2, first[2]);
  EXPECT_EQ(q3, first[3]);
}

// Without feedback a rate turns the quaternion by rate times the 0.048 s step, whatever the time.
// With nothing measured the correction is off, so from the identity with rates (1, 2, 3) the
// integration alone acts: q1 = 0.024, then q2 = (2 - 0.024 * 3) * 0.024 = 0.046272 with the new
// q1, and q3 = (3 + 0.024 * 2 - 0.046272) * 0.024 = 0.072041472 with the new q1 and q2. From the
// components at the start of the step q2 and q3 would be 0.048 and 0.072. The renormalisation
// scales all four alike, so the ratios tell the order.
TEST(FilterStep, IntegratesInPlaceEachLineUsingTheComponentsAlreadyUpdated) {
  set_quaternion(1.0f, 0.0f, 0.0f, 0.0f);
  imuAHRSupdate(1.0f, 2.0f, 3.0f, 0, 0, 0, 0, 0, 0);
  EXPECT_NEAR(q0 / q1, 1.0f / 0.024f, 1e-3f);
  EXPECT_NEAR(q2 / q1, 0.046272f / 0.024f, 1e-5f);
  EXPECT_NEAR(q3 / q1, 0.072041472f / 0.024f, 1e-5f);
}

TEST(FilterStep, IntegratesOverTheFixedStep) {
  set_quaternion(1.0f, 0.0f, 0.0f, 0.0f);
  imuAHRSupdate(0.0f, 0.0f, 1.0f, 0, 0, 0, 0, 0, 0);
  EXPECT_NEAR(2.0f * std::atan2(q3, q0), 0.048f, 1e-5f);
}

// A general step: every rate, axis and quaternion component non-zero and inexact in binary, so
// that a build which fuses a multiply into the following add (contraction on) rounds differently
// and changes the last bits.
TEST(FilterStep, AGeneralStepGivesExactlyTheseBits) {
  set_quaternion(0.9f, 0.1f, -0.3f, 0.2f);
  imuAHRSupdate(0.0533536561f, -0.0211f, 0.0137f, 1422.0f, -2823.0f, 16076.0f, 120.0f, -80.0f,
                -300.0f);
  EXPECT_EQ(std::bit_cast<uint32_t>(q0), 0x3f70ad48u) << q0;
  EXPECT_EQ(std::bit_cast<uint32_t>(q1), 0x3d684c83u) << q1;
  EXPECT_EQ(std::bit_cast<uint32_t>(q2), 0xbe85b05cu) << q2;
  EXPECT_EQ(std::bit_cast<uint32_t>(q3), 0x3e503623u) << q3;
}

}  // namespace
