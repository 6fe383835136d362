// The history's and the web server's costs: one row written by the writer's thread, a 24-hour
// graph's data (8,640 rows) and /metrics served over loopback, each request a new connection as a
// browser's or Prometheus' first. Costs are processor time, so that a busy machine (which stretches
// the wall time) does not move them: a request's is the server's threads', the process's less
// that of the thread asking, whose part is a browser's or Prometheus' work, not the Pi's.
#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>
#include <string>

#include "history_store.h"
#include "http_client.h"
#include "record.h"
#include "temp_folder.h"
#include "typical_reading.h"
#include "web_server.h"

namespace {

using publisher::HistoryRow;

constexpr int64_t kRowMs = 10'000;
constexpr int64_t kDayRows = 8640;
constexpr int64_t kStartMs = 1'714'566'890'000;

HistoryRow RowAt(int64_t index) {
  publisher::Reading reading = test::typical_reading();
  reading.temperature_c = *reading.temperature_c + static_cast<double>(index % 100) / 100.0;
  HistoryRow row =
      publisher::RowFromRecord(kStartMs + index * kRowMs, publisher::MakeRecord(reading));
  row.cycles = 17;
  return row;
}

// A history two days deep, so that each row written also prunes (one raw day kept).
void WriteOneRow(benchmark::State& state) {
  test::TempFolder folder("web_bench");
  auto store = publisher::HistoryStore::Open(folder / "history.sqlite", 1);
  int64_t index = 0;
  for (; index < 2 * kDayRows; ++index) store->Write(RowAt(index));
  for (auto _ : state) benchmark::DoNotOptimize(store->Write(RowAt(index++)));
}
BENCHMARK(WriteOneRow);

class Served {
 public:
  Served() {
    {
      auto store = publisher::HistoryStore::Open(folder_ / "history.sqlite", 30);
      for (int64_t index = 0; index < kDayRows; ++index) store->Write(RowAt(index));
    }
    std::string error;
    server_ = publisher::WebServer::Start({.listen = "127.0.0.1:0",
                                           .node = "bench",
                                           .history_path = folder_ / "history.sqlite",
                                           .chart_library = publisher::kDefaultChartLibrary,
                                           .counters = {}},
                                          &error);
    const publisher::Record record = publisher::MakeRecord(test::typical_reading());
    server_->Update(record.dump(), publisher::RowFromRecord(kStartMs + kDayRows * kRowMs, record));
    port_ = test::PortOf(server_->url());
  }
  uint16_t port() const { return port_; }

 private:
  test::TempFolder folder_{"web_bench"};
  std::unique_ptr<publisher::WebServer> server_;
  uint16_t port_ = 0;
};

double ProcessorSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void Serve(benchmark::State& state, const std::string& target) {
  Served served;
  for (auto _ : state) {
    const double process = ProcessorSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double client = ProcessorSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto response = test::HttpGet(served.port(), target);
    if (!response || response->status != 200) state.SkipWithError("no answer");
    state.SetIterationTime((ProcessorSeconds(CLOCK_PROCESS_CPUTIME_ID) - process) -
                           (ProcessorSeconds(CLOCK_THREAD_CPUTIME_ID) - client));
  }
}

void DayOfHistory(benchmark::State& state) {
  const int64_t to = (kStartMs + (kDayRows - 1) * kRowMs) / 1000;
  Serve(state, "/api/history?from=" + std::to_string(to - 86'400) + "&to=" + std::to_string(to));
}
BENCHMARK(DayOfHistory)->UseManualTime();

void Metrics(benchmark::State& state) { Serve(state, "/metrics"); }
BENCHMARK(Metrics)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
