/*
 * Turns a Calibration into JSON and back, and keeps it in a file tied to one SGP40 serial number.
 * Loading checks the format version, then the serial, then reads each section present; a section
 * reader throws Malformed at the first bad value and DecodeCalibration catches it. Callers thus
 * get either a whole calibration or a problem with its reason. Saving writes the whole Calibration
 * anew, so a section the caller leaves out is not carried over from the old file.
 */
#include "calibration_file.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "state_file.h"

namespace publisher {
namespace {

using nlohmann::json;

// Far more than any calibration this program writes; a bigger file is not one of ours.
constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr uint64_t kSerialMask = (uint64_t{1} << 48) - 1;

// Pads with zeros to twelve lower-case digits, so 0x1a2b becomes 0x000000001a2b. DecodeCalibration
// insists on this exact form, so changing it makes saved files unreadable.
std::string SerialText(uint64_t serial) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%012" PRIx64, serial);
  return text;
}

// Thrown while reading a file that does not hold what it should; the text says what is wrong.
struct Malformed {
  std::string what;
};

// Whole numbers pass as well as fractions. A null is refused, which is what the library writes for
// a NaN or an infinity.
double Number(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number() || !std::isfinite(found->get<double>()))
    throw Malformed{std::string("no number \"") + key + "\""};
  return found->get<double>();
}

// The reference points into `object`, so the parsed document must outlive its use.
const json& Member(const json& object, const char* key, json::value_t type) {
  const auto found = object.find(key);
  if (found == object.end() || found->type() != type)
    throw Malformed{std::string("no ") + (type == json::value_t::array ? "array" : "object") +
                    " \"" + key + "\""};
  return *found;
}

json TemperatureToJson(const TemperatureCalibration& temperature) {
  // Made an array explicitly: with no points it is saved as [], whereas a default json would be
  // null, which Member refuses on loading.
  json points = json::array();
  for (const TemperaturePoint& point : temperature.points)
    points.push_back({{"board_c", point.board_c}, {"cpu_c", point.cpu_c}, {"room_c", point.room_c}});
  return {{"k", temperature.k},
          {"offset_c", temperature.offset_c},
          {"residual_c", temperature.residual_c},
          {"lag_s", temperature.lag_s},
          {"points", points}};
}

TemperatureCalibration TemperatureFromJson(const json& section) {
  TemperatureCalibration temperature;
  temperature.k = Number(section, "k");
  // Recovering the room's temperature divides by 1 - k, so k = 1 must be kept out; 0 is allowed.
  if (temperature.k < 0 || temperature.k >= 1) throw Malformed{"k outside 0 to 1"};
  temperature.offset_c = Number(section, "offset_c");
  temperature.residual_c = Number(section, "residual_c");
  // Calibrations saved before the lag was measured lack it: the default stands.
  if (section.contains("lag_s")) temperature.lag_s = Number(section, "lag_s");
  if (!(temperature.lag_s >= 1)) throw Malformed{"lag_s below 1 s"};
  for (const json& point : Member(section, "points", json::value_t::array)) {
    if (!point.is_object()) throw Malformed{"a point that is no object"};
    temperature.points.push_back(
        {Number(point, "board_c"), Number(point, "cpu_c"), Number(point, "room_c")});
  }
  return temperature;
}

json CompassToJson(const CompassCalibration& compass) {
  return {{"hard_iron_ut", compass.hard_iron_ut}, {"soft_iron", compass.soft_iron}};
}

std::array<double, 3> Vector(const json& values) {
  if (!values.is_array() || values.size() != 3) throw Malformed{"a vector of other than 3 numbers"};
  std::array<double, 3> vector{};
  for (size_t i = 0; i < 3; ++i) {
    if (!values[i].is_number() || !std::isfinite(values[i].get<double>()))
      throw Malformed{"a vector element that is no number"};
    vector[i] = values[i].get<double>();
  }
  return vector;
}

CompassCalibration CompassFromJson(const json& section) {
  CompassCalibration compass;
  compass.hard_iron_ut = Vector(Member(section, "hard_iron_ut", json::value_t::array));
  const json& rows = Member(section, "soft_iron", json::value_t::array);
  // Checked before the loop, since indexing a const json array past its end is undefined and a
  // fourth row would go unnoticed.
  if (rows.size() != 3) throw Malformed{"a soft-iron matrix of other than 3 rows"};
  for (size_t i = 0; i < 3; ++i) compass.soft_iron[i] = Vector(rows[i]);
  return compass;
}

// Leaves `calibration` empty, which keeps the rule that it is set only when the file can be used.
CalibrationLoad Problem(CalibrationProblem problem, std::string reason) {
  CalibrationLoad load;
  load.problem = problem;
  load.reason = std::move(reason);
  return load;
}

}  // namespace

// A part that is not calibrated gets no key, and DecodeCalibration reads the missing key back as
// nullopt.
std::string EncodeCalibration(const Calibration& calibration, uint64_t serial) {
  json file = {{"format", kCalibrationFormatVersion}, {"sgp40_serial", SerialText(serial)}};
  if (calibration.temperature) file["temperature"] = TemperatureToJson(*calibration.temperature);
  if (calibration.compass) file["compass"] = CompassToJson(*calibration.compass);
  return file.dump(2) + "\n";
}

CalibrationLoad DecodeCalibration(std::string_view text, uint64_t serial) {
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception, which the handler below, made for Malformed, would not catch.
  const json file = json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object())
    return Problem(CalibrationProblem::kCorrupt, "corrupt (not a calibration file)");
  const auto format = file.find("format");
  if (format == file.end() || !format->is_number_integer())
    return Problem(CalibrationProblem::kCorrupt, "corrupt (no format version)");
  // Checked before the serial and the sections, so that a file with another layout is reported as
  // a wrong version and not as corrupt.
  if (*format != kCalibrationFormatVersion) {
    return Problem(CalibrationProblem::kWrongVersion,
                   "format version " + format->dump() + ", this program reads version " +
                       std::to_string(kCalibrationFormatVersion));
  }
  try {
    // The scan alone would accept trailing text or missing zeros, so the number is written out
    // again and must match: "0x1a" scans as 26, comes back as 0x00000000001a and is refused.
    const auto saved_serial = file.find("sgp40_serial");
    uint64_t saved = 0;
    if (saved_serial == file.end() || !saved_serial->is_string() ||
        std::sscanf(saved_serial->get<std::string>().c_str(), "0x%12" SCNx64, &saved) != 1 ||
        saved_serial->get<std::string>() != SerialText(saved))
      throw Malformed{"no board serial number"};
    if (saved != (serial & kSerialMask)) {
      return Problem(CalibrationProblem::kOtherBoard, "from another board (SGP40 serial " +
                                                          SerialText(saved) + ", this one " +
                                                          SerialText(serial) + ")");
    }
    Calibration calibration;
    // A section that is present but bad refuses the whole file, the other section included.
    if (file.contains("temperature"))
      calibration.temperature =
          TemperatureFromJson(Member(file, "temperature", json::value_t::object));
    if (file.contains("compass"))
      calibration.compass = CompassFromJson(Member(file, "compass", json::value_t::object));
    CalibrationLoad load;
    load.calibration = std::move(calibration);
    return load;
  } catch (const Malformed& malformed) {
    return Problem(CalibrationProblem::kCorrupt, "corrupt (" + malformed.what + ")");
  }
}

CalibrationLoad LoadCalibrationFile(const std::string& path, uint64_t serial) {
  const std::string prefix = "calibration " + path + ": ";
  // Asks for one byte over the limit, so that the size check below can tell a file of exactly 64
  // KiB, which passes, from a larger one.
  const SmallFileRead file = ReadSmallFile(path, kMaxFileBytes + 1);
  if (file.outcome == SmallFileRead::Outcome::kMissing)
    return Problem(CalibrationProblem::kMissing, prefix + "not calibrated yet");
  if (file.outcome == SmallFileRead::Outcome::kUnreadable)
    return Problem(CalibrationProblem::kUnreadable, prefix + file.reason);
  if (file.bytes.size() > kMaxFileBytes)
    return Problem(CalibrationProblem::kCorrupt, prefix + "corrupt (larger than 64 KiB)");
  CalibrationLoad load = DecodeCalibration(file.bytes, serial);
  // DecodeCalibration knows no path, so its reasons get it here; on success the reason stays
  // empty.
  if (load.problem != CalibrationProblem::kNone) load.reason = prefix + load.reason;
  return load;
}

std::optional<std::string> SaveCalibrationFile(const std::string& path,
                                               const Calibration& calibration, uint64_t serial) {
  RemoveCutShortSaves(path);
  if (auto failure = ReplaceFileAtomically(path, EncodeCalibration(calibration, serial))) {
    return "calibration " + path + ": cannot save (" + failure->step + ": " +
           std::strerror(failure->error) + ")";
  }
  return std::nullopt;
}

}  // namespace publisher
