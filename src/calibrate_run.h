// `envmon-publish calibrate`: the board set up, read for as long as a calibration needs, put at
// rest, and the calibration file brought up to date.
#ifndef ENVMON_CALIBRATE_RUN_H_
#define ENVMON_CALIBRATE_RUN_H_

#include <cstdio>

#include "calibrate_options.h"
#include "calibration_file.h"

namespace publisher {

// The calibration kept at `path` for the board whose SGP40 has `serial`, for a calibration that
// adds to it: a missing file is an empty calibration, and so (said on stderr) is another board's
// or a corrupt one, which the save replaces. None, said on stderr, when the file must be kept: a
// format this program does not read, or a file it cannot read.
std::optional<Calibration> CalibrationToAddTo(const std::string& path, uint64_t serial);

// The board's SGP40 serial number, read with the board set up; none, said on stderr, when the
// SGP40 does not give it.
std::optional<uint64_t> BoardSerial(const std::string& path);

// Runs the calibration the options ask for; `out` takes what it tells the user. The exit status.
int RunCalibrate(const CalibrateOptions& options, std::FILE* out);

}  // namespace publisher

#endif  // ENVMON_CALIBRATE_RUN_H_
