// The magnetometer's calibration: an ellipsoid fitted to its samples by least squares, how much of
// the sphere of directions the samples cover, and whether the fit is good enough to keep.
#ifndef ENVMON_PUBLISHER_COMPASS_ELLIPSOID_FIT_H_
#define ENVMON_PUBLISHER_COMPASS_ELLIPSOID_FIT_H_

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "calibration_file.h"
#include "reading.h"

namespace publisher {

// soft_iron · (measured − hard_iron_ut): the hard-iron offset taken away, then the symmetric
// matrix that turns the fit's ellipsoid back into a sphere of radius field_ut.
Vector3 Calibrated(const CompassCalibration& calibration, const Vector3& measured_ut);

struct EllipsoidFit {
  CompassCalibration calibration;
  double field_ut = 0.0;        // the sphere's radius: the earth's field where the board is
  double residual_share = 0.0;  // RMS of |calibrated| − field_ut, as a share of field_ut
};

// The least-squares ellipsoid through the samples (a general quadric, its centre the offset, its
// shape the soft iron scaled to keep the volume); nullopt when the samples fit no ellipsoid (too
// few of them, or all in a plane or along a line).
std::optional<EllipsoidFit> FitEllipsoid(const std::vector<Vector3>& samples_ut);

// The share, 0 to 1, of the sphere's directions that the samples seen from `centre` point into:
// the sphere cut into kCoverageCells cells of equal area (kCoverageBands bands of equal height,
// each cut into kCoverageSectors sectors).
inline constexpr int kCoverageBands = 4;
inline constexpr int kCoverageSectors = 8;
inline constexpr int kCoverageCells = kCoverageBands * kCoverageSectors;
double Coverage(const std::vector<Vector3>& samples_ut, const Vector3& centre);
// The centre of the samples' box: the offset's estimate while the samples are still coming.
Vector3 BoxCentre(const std::vector<Vector3>& samples_ut);
// The hard-iron offset as a point: the centre the samples are seen from.
Vector3 HardIronOf(const CompassCalibration& calibration);

// What a fit must reach to be kept.
inline constexpr double kLeastCoverage = 0.75;
inline constexpr double kLargestResidualShare = 0.03;
inline constexpr double kWeakestFieldUt = 25.0;  // the earth's field is 25 to 65 µT
inline constexpr double kStrongestFieldUt = 65.0;

// Why the fit of these samples is refused ("" when it is kept).
std::string RefusalOf(const std::optional<EllipsoidFit>& fit, double coverage);

}  // namespace publisher

#endif  // ENVMON_PUBLISHER_COMPASS_ELLIPSOID_FIT_H_
