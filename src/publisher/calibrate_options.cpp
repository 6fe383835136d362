/*
 * Recognises the calibrate command and turns its arguments into CalibrateOptions, or into a
 * ParseExit holding the text to print and the exit status. CLI11 handles the syntax first; the
 * code after it chooses the calibration file and checks ranges and which options go together.
 * Nothing is printed here: help comes back with status 0 and a refusal with status 2, for the
 * caller to write out.
 */
#include "calibrate_options.h"

#include <CLI/CLI.hpp>

#include "mqtt_quoted.h"

namespace publisher {
namespace {

// The BME280's operating range.
constexpr double kLowestRoomC = -40.0;
constexpr double kHighestRoomC = 85.0;
constexpr unsigned kMostMinutes = 60;

}  // namespace

// Only the first argument counts, so the word after another option does not select the command.
// The length test comes first because argv[1] may be missing.
bool IsCalibrateCommand(int argc, const char* const* argv) {
  return argc >= 2 && std::string_view(argv[1]) == "calibrate";
}

std::variant<CalibrateOptions, ParseExit> ParseCalibrateOptions(
    int argc, const char* const* argv, const EnvironmentLookup& environment) {
  const std::string program = "envmon-publish calibrate";
  const auto failure = [&](const std::string& message) {
    return ParseExit{2, program + ": " + message + "\n"};
  };
  CLI::App app{
      "Calibrates the board, with the service stopped. Without options it shows the calibration.",
      program};
  // These two are parsed into locals so that `options` takes them only after the checks below; an
  // unset `room_temperature_c` means that no temperature was given.
  std::string calibration;
  double room_c = 0;
  CalibrateOptions options;
  CLI::Option* calibration_option =
      app.add_option("--calibration", calibration,
                     "the calibration file (default: $STATE_DIRECTORY/calibration, else " +
                         std::string(kServiceCalibrationPath) + ")")
          ->type_name("FILE");
  CLI::Option* room_option =
      app.add_option("--room-temperature", room_c,
                     "the room's temperature now, in °C, as a good thermometer beside the board "
                     "reads it: reads the board and adds a point to the temperature's fit")
          ->type_name("CELSIUS");
  CLI::Option* load_option = app.add_flag(
      "--with-load", options.with_load,
      "then keeps the processor's cores busy and reads a second point at that load");
  CLI::Option* minutes_option =
      app.add_option("--minutes", options.minutes, "how long each point reads (default 5)")
          ->type_name("N");
  CLI::App* compass = app.add_subcommand(
      "compass",
      "turn the board slowly through every orientation for up to a minute: fits the "
      "magnetometer's hard and soft iron");
  // Lets the parent's options follow the subcommand, as in `calibrate compass --calibration FILE`.
  compass->fallthrough();
  try {
    // Shifted by one so that "calibrate" stands where CLI11 expects the program's name and is
    // skipped; this needs argc of at least 2, which IsCalibrateCommand has established.
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp is itself a ParseError, so its handler has to come first or help would end as a
    // failure.
    return ParseExit{0, app.help()};
  } catch (const CLI::ParseError& error) {
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
      for (const CLI::Option* option : {room_option, minutes_option}) {
        if (option->count() > 0 && !option->results().empty())
          return failure(option->get_name() + ": " + Quoted(option->results().front()) +
                         " is not a number");
      }
    }
    return failure(error.what());
  }
  // The first source that is present wins: the option, ENVMON_CALIBRATION, STATE_DIRECTORY, then
  // the service's path. An empty variable counts as unset.
  if (calibration_option->count() > 0) {
    options.calibration = calibration;
  } else if (auto variable = environment("ENVMON_CALIBRATION"); variable && !variable->empty()) {
    options.calibration = *variable;
  } else if (auto state = environment("STATE_DIRECTORY"); state && !state->empty()) {
    // systemd separates several state directories with colons and the first is taken: "/a:/b"
    // gives "/a/calibration". Without a colon, find gives npos and substr keeps the whole value.
    options.calibration = state->substr(0, state->find(':')) + "/calibration";
  } else {
    options.calibration = kServiceCalibrationPath;
  }
  options.compass = compass->parsed();
  if (options.compass && room_option->count() > 0)
    return failure("compass: calibrates the compass alone; --room-temperature is the temperature's");
  if (room_option->count() > 0) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too; -40 and 85 themselves pass.
    if (!(room_c >= kLowestRoomC && room_c <= kHighestRoomC))
      return failure("--room-temperature: " + Quoted(room_option->results().front()) +
                     " is not a temperature from -40 to 85 °C");
    options.room_temperature_c = room_c;
  }
  // Has to follow the block above, which sets `room_temperature_c` once the value has passed.
  if (load_option->count() > 0 && !options.room_temperature_c)
    return failure("--with-load: needs --room-temperature");
  if (minutes_option->count() > 0) {
    // 1 and 60 pass, 0 and 61 do not. The range is checked before the need for a temperature, so a
    // bad number is told first.
    if (options.minutes < 1 || options.minutes > kMostMinutes)
      return failure("--minutes: " + Quoted(minutes_option->results().front()) +
                     " is not a whole number of minutes from 1 to 60");
    if (!options.room_temperature_c) return failure("--minutes: needs --room-temperature");
  }
  // With neither compass nor a room temperature given, both stay unset, which is the case the help
  // describes as showing the calibration.
  return options;
}

}  // namespace publisher
