// envmon-publish: the sensor board's readings as one JSON record per report cycle.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "DEV_Host_Files.h"
#include "calibrate_run.h"
#include "mqtt_topics.h"
#include "options.h"
#include "outputs/history_output.h"
#include "outputs/json_lines.h"
#include "outputs/web_output.h"
#include "publisher_counters.h"
#include "publish_mqtt.h"
#include "publish_run.h"
#include "unknown_variable.h"

namespace {

constexpr const char* kVersion = ENVMON_VERSION;

// Every line the program prints begins with its name.
void Tell(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, line.c_str());
}

// The outputs the options choose: JSON Lines on `records_fd`, states to the broker (and from it
// the reference thermometer's, to `reference`), the history, the web server, counted in
// `counters`. Empty, with its stderr line said, when the broker's settings cannot be used or the
// web server cannot listen.
std::vector<publisher::RatedOutput> MakeOutputs(
    const publisher::Options& options, int records_fd, publisher::PublisherCounters& counters,
    const std::shared_ptr<publisher::ReferenceThermometer>& reference) {
  std::vector<publisher::RatedOutput> outputs;
  std::optional<std::string> page_url;  // the web server's, which the device in Home Assistant links
  if (options.json_lines) outputs.push_back({publisher::MakeJsonLinesOutput(records_fd), 0});
  if (options.history) {
    outputs.push_back({std::make_unique<publisher::HistoryOutput>(*options.history,
                                                                  options.history_days, counters),
                       options.history_interval_s});
  }
  if (options.http) {
    std::string error;
    std::unique_ptr<publisher::WebServer> server = publisher::WebServer::Start(
        {.listen = *options.http,
         .node = options.node ? *options.node : publisher::LocalNode(),
         .history_path = options.history.value_or(""),
         .chart_library = publisher::kDefaultChartLibrary,
         .counters = [&counters] { return publisher::CounterList(counters); }},
        &error);
    if (!server) {
      Tell("--http: " + error);
      return {};
    }
    Tell("serving the page on " + server->url());
    page_url = server->url();
    outputs.push_back({std::make_unique<publisher::WebOutput>(std::move(server), counters), 0});
  }
  if (options.broker) {
    if (!options.node) Tell(publisher::HostNodeLine(publisher::HostName()));
    std::string error;
    std::optional<publisher::ClientSettings> settings =
        publisher::MqttClientSettings(options, kVersion, &error, page_url);
    if (!settings) {
      Tell(error);
      return {};
    }
    settings->counters = &counters;
    if (reference) {
      settings->reference_topic = *options.reference_topic;
      settings->on_reference = [reference](std::string_view payload) { reference->Offer(payload); };
    }
    try {
      outputs.push_back(
          {std::make_unique<publisher::MqttOutput>(std::move(*settings), options.interval_s),
           options.interval_s});
    } catch (const std::runtime_error& refused) {
      // The library's own refusal of a setting (a CA file it cannot load).
      Tell(refused.what());
      return {};
    }
  }
  return outputs;
}

// `envmon-publish calibrate ...`: what it tells goes to standard output, which the drivers'
// console messages must not reach.
int Calibrate(int argc, char** argv) {
  const auto parsed = publisher::ParseCalibrateOptions(argc, argv, publisher::ProcessEnvironment);
  if (const auto* exit = std::get_if<publisher::ParseExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  std::FILE* out = fdopen(dup(STDOUT_FILENO), "w");
  if (out == nullptr) return 1;
  if (std::FILE* discard = std::fopen("/dev/null", "we")) stdout = discard;
  publisher::InstallStopHandlers();
  const int status = publisher::RunCalibrate(std::get<publisher::CalibrateOptions>(parsed), out);
  return std::fclose(out) == 0 ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (publisher::IsCalibrateCommand(argc, argv)) return Calibrate(argc, argv);
  const auto parsed = publisher::ParseOptions(argc, argv, publisher::ProcessEnvironment, kVersion,
                                              publisher::EnvironmentNames());
  if (const auto* exit = std::get_if<publisher::ParseExit>(&parsed)) {
    std::fputs(exit->text.c_str(), exit->status == 0 ? stdout : stderr);
    return exit->status;
  }
  const auto& options = std::get<publisher::Options>(parsed);
  if (options.remove_discovery) return publisher::RemoveDiscoveryOf(options, kVersion);

  // Standard output carries records alone, written straight to its descriptor: the drivers' own
  // console messages (the monitor's) go to /dev/null through the stream they print on, and the
  // board layer tells faults on stderr.
  if (std::FILE* discard = std::fopen("/dev/null", "we")) stdout = discard;

  publisher::InstallStopHandlers();
  // Once the run has put the board at rest, the outputs deliver what is pending: the MQTT client
  // says "offline", flushes and disconnects.
  publisher::PublisherCounters counters;
  // Another thermometer's messages, from the MQTT client's thread to the run.
  std::shared_ptr<publisher::ReferenceThermometer> reference;
  if (options.reference_topic)
    reference = std::make_shared<publisher::ReferenceThermometer>(
        *options.reference_topic, options.reference_fields, Tell);
  std::vector<publisher::RatedOutput> outputs =
      MakeOutputs(options, STDOUT_FILENO, counters, reference);
  // Settings that cannot be used are bad settings, as a bad option is.
  if (outputs.empty()) return 2;
  const publisher::RunEnd end =
      publisher::Run(options, std::move(outputs), DEV_Issue_Path(), reference);
  switch (end.reason) {
    case publisher::RunEnd::Reason::kStopped:
      return 0;
    case publisher::RunEnd::Reason::kReaderGone:
      // The board is at rest; end as a writer whose reader left ends, without a word.
      std::signal(SIGPIPE, SIG_DFL);
      std::raise(SIGPIPE);
      return 0;
    case publisher::RunEnd::Reason::kWriteFailed:
      Tell(std::string("cannot write a record to standard output: ") + std::strerror(end.error));
      return 1;
  }
  return 1;
}
