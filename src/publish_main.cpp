// envmon-publish: the sensor board's readings as one JSON record per report cycle.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "DEV_Host_Files.h"
#include "options.h"
#include "publish_mqtt.h"
#include "publish_run.h"

namespace {

constexpr const char* kVersion = ENVMON_VERSION;

// Where the records go: JSON Lines on `records_fd`, or states to the broker. nullptr, with its
// stderr line said, when the broker's settings cannot be used.
std::unique_ptr<publisher::RecordSink> MakeSink(const publisher::Options& options, int records_fd) {
  if (options.output == publisher::Output::kJson)
    return std::make_unique<publisher::JsonLinesSink>(records_fd);
  std::string error;
  std::optional<publisher::ClientSettings> settings =
      publisher::MqttClientSettings(options, kVersion, &error);
  if (!settings) {
    std::fprintf(stderr, "envmon-publish: %s\n", error.c_str());
    return nullptr;
  }
  return std::make_unique<publisher::MqttSink>(std::move(*settings));
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed =
      publisher::ParseOptions(argc, argv, publisher::ProcessEnvironment, kVersion);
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
  // The sink goes with main's return: the MQTT client then says "offline", flushes what is
  // pending and disconnects, after the run has put the board at rest.
  const std::unique_ptr<publisher::RecordSink> sink = MakeSink(options, STDOUT_FILENO);
  if (!sink) return 1;
  const publisher::RunEnd end = publisher::Run(*sink, options.interval_s, DEV_Issue_Path(), options.voc_state);
  switch (end.reason) {
    case publisher::RunEnd::Reason::kStopped:
      return 0;
    case publisher::RunEnd::Reason::kReaderGone:
      // The board is at rest; end as a writer whose reader left ends, without a word.
      std::signal(SIGPIPE, SIG_DFL);
      std::raise(SIGPIPE);
      return 0;
    case publisher::RunEnd::Reason::kWriteFailed:
      std::fprintf(stderr, "envmon-publish: cannot write a record to standard output: %s\n",
                   std::strerror(end.error));
      return 1;
  }
  return 1;
}
