// The compass's calibration fit on samples of known hard and soft iron.
#include "compass/ellipsoid_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using publisher::Vector3;

// Evenly spread directions (a Fibonacci sphere), `count` of them, the first `share` of the sphere
// from its top down.
std::vector<Vector3> Directions(int count, double share = 1.0) {
  std::vector<Vector3> made;
  const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < count; ++i) {
    const double z = 1.0 - 2.0 * share * (i + 0.5) / count;
    const double r = std::sqrt(1.0 - z * z);
    made.push_back({r * std::cos(golden * i), r * std::sin(golden * i), z});
  }
  return made;
}

// The board's iron: soft = I + distortion · shape (symmetric), then the offset.
Vector3 Distort(const Vector3& field, double distortion, const Vector3& offset) {
  const double shape[3][3] = {{1.0, 0.4, -0.2}, {0.4, -0.8, 0.3}, {-0.2, 0.3, 0.5}};
  const double f[3] = {field.x, field.y, field.z};
  double out[3];
  for (int row = 0; row < 3; ++row) {
    out[row] = f[row];
    for (int col = 0; col < 3; ++col) out[row] += distortion * shape[row][col] * f[col];
  }
  return {out[0] + offset.x, out[1] + offset.y, out[2] + offset.z};
}

double AngleDeg(const Vector3& a, const Vector3& b) {
  const double dot = a.x * b.x + a.y * b.y + a.z * b.z;
  const double na = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  const double nb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
  return std::acos(std::clamp(dot / (na * nb), -1.0, 1.0)) * 180.0 / std::numbers::pi;
}

// Offsets of 0 to 60 µT and soft iron of 0 to 20 %: the fit gives each sample's direction back,
// and a field within the earth's range that the fit keeps.
TEST(EllipsoidFit, UndoesHardAndSoftIron) {
  constexpr double kFieldUt = 48.0;
  const Vector3 offsets[] = {{0, 0, 0}, {20, -10, 5}, {-35, 40, 25}, {60, 0, 0}, {0, -60, 0}};
  for (const Vector3& offset : offsets) {
    for (const double distortion : {0.0, 0.05, 0.1, 0.2}) {
      const auto directions = Directions(200);
      std::vector<Vector3> samples;
      for (const auto& d : directions)
        samples.push_back(
            Distort({kFieldUt * d.x, kFieldUt * d.y, kFieldUt * d.z}, distortion, offset));
      const auto fit = publisher::FitEllipsoid(samples);
      ASSERT_TRUE(fit) << offset.x << " " << distortion;
      const std::string where = std::to_string(offset.x) + "," + std::to_string(offset.y) + "," +
                                std::to_string(offset.z) + " soft " + std::to_string(distortion);
      EXPECT_NEAR(fit->calibration.hard_iron_ut[0], offset.x, 0.01) << where;
      EXPECT_NEAR(fit->calibration.hard_iron_ut[1], offset.y, 0.01) << where;
      EXPECT_NEAR(fit->calibration.hard_iron_ut[2], offset.z, 0.01) << where;
      EXPECT_LT(fit->residual_share, 1e-6) << where;
      double worst = 0.0;
      for (size_t i = 0; i < samples.size(); ++i)
        worst = std::max(
            worst, AngleDeg(publisher::Calibrated(fit->calibration, samples[i]), directions[i]));
      EXPECT_LT(worst, 0.01) << where;
      const double coverage = publisher::Coverage(samples, publisher::HardIronOf(fit->calibration));
      EXPECT_EQ(coverage, 1.0) << where;
      EXPECT_EQ(publisher::RefusalOf(fit, coverage), "") << where;
    }
  }
}

TEST(EllipsoidFit, RefusesAPoorFitAndSaysWhy) {
  const Vector3 offset{30, -20, 10};
  const auto samples_of = [&](const std::vector<Vector3>& directions, double field_ut,
                              double wobble) {
    std::vector<Vector3> samples;
    for (size_t i = 0; i < directions.size(); ++i) {
      // A radius that wanders by ±wobble around the sphere: not an ellipsoid.
      const double r = field_ut * (1.0 + wobble * std::sin(7.0 * static_cast<double>(i)));
      samples.push_back(
          Distort({r * directions[i].x, r * directions[i].y, r * directions[i].z}, 0.1, offset));
    }
    return samples;
  };
  struct Case {
    const char* name;
    std::vector<Vector3> samples;
    const char* reason;  // what the refusal begins with
  };
  const Case cases[] = {
      {"a quarter of the sphere", samples_of(Directions(200, 0.25), 48.0, 0.0),
       "the samples cover"},
      {"half of it", samples_of(Directions(200, 0.5), 48.0, 0.0), "the samples cover"},
      {"too few samples", samples_of(Directions(12), 48.0, 0.0), "the samples cover"},
      {"a field that is no ellipsoid", samples_of(Directions(200), 48.0, 0.1), "the samples stray"},
      {"a weak field", samples_of(Directions(200), 18.0, 0.0), "the field is"},
      {"a strong field", samples_of(Directions(200), 90.0, 0.0), "the field is"},
  };
  for (const Case& c : cases) {
    const auto fit = publisher::FitEllipsoid(c.samples);
    const Vector3 centre = fit ? publisher::HardIronOf(fit->calibration) : publisher::BoxCentre(c.samples);
    const std::string refusal = publisher::RefusalOf(fit, publisher::Coverage(c.samples, centre));
    EXPECT_EQ(refusal.rfind(c.reason, 0), 0u) << c.name << ": " << refusal;
  }
  // Samples all in one plane fit no ellipsoid at all.
  std::vector<Vector3> flat;
  for (const auto& d : Directions(100)) flat.push_back({48 * d.x, 48 * d.y, 0.0});
  EXPECT_FALSE(publisher::FitEllipsoid(flat));
}

}  // namespace
