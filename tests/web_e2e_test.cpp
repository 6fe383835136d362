// envmon-publish-sim --http under bad input: thousands of idle connections, malformed requests,
// huge headers and a live-stream reader taking one byte a second. The server answers or closes,
// the cycle goes on at its period in board time, and the process's memory stays bounded.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "mosquitto_broker.h"
#include "publisher_process.h"
#include "temp_folder.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Resident kilobytes of a process.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// The cycles of each row of the history so far, oldest first.
std::vector<int> RowCycles(const std::string& path) {
  std::vector<int> cycles;
  sqlite3* db = nullptr;
  sqlite3_stmt* rows = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT cycles FROM raw ORDER BY time", -1, &rows, nullptr) ==
          SQLITE_OK) {
    while (sqlite3_step(rows) == SQLITE_ROW) cycles.push_back(sqlite3_column_int(rows, 0));
  }
  sqlite3_finalize(rows);
  sqlite3_close(db);
  return cycles;
}

// Waits until the history holds more than `count` rows.
std::vector<int> RowsPast(const std::string& path, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(120);
  std::vector<int> cycles;
  while ((cycles = RowCycles(path)).size() <= count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(50));
  return cycles;
}

TEST(WebServerUnderBadInput, AnswersOrClosesWhileTheCycleGoesOnAndMemoryStaysBounded) {
  const int idle_count = test::RaiseConnectionLimit(2000);

  test::TempFolder folder("web_e2e");
  ASSERT_TRUE(folder.ok());
  // A history row per minute of board time, each saying how many cycles it holds: the cycle
  // period in board time is 60 s over that count.
  const std::string history = folder / "history.sqlite";
  test::PublisherProcess publisher(
      {{"ENVMON_SIM_CLOCK", "virtual"}, {"ENVMON_SIM_STOP_AFTER", "31536000"}},
      {"--http", "127.0.0.1:0", "--history", history, "--history-interval", "60"});
  ASSERT_TRUE(publisher.WaitForErr("serving the page on ", seconds(60))) << publisher.err();
  const std::string err = publisher.err();
  const size_t at = err.find("http://");
  const uint16_t port = test::PortOf(err.substr(at, err.find('\n', at) - at));

  const std::vector<int> before = RowsPast(history, 20);
  ASSERT_GT(before.size(), 20u);
  const int cycles = before.back();
  const long resident_before = ResidentKb(publisher.pid());

  // A live-stream reader that takes one byte a second, in first.
  test::HttpConnection slow(port, 4096);
  ASSERT_TRUE(slow.ok());
  ASSERT_TRUE(slow.Send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::vector<std::unique_ptr<test::HttpConnection>> idle;
  for (int i = 0; i < idle_count; ++i) idle.push_back(std::make_unique<test::HttpConnection>(port));
  for (const std::string& bad :
       {std::string("\x16\x03\x01 garbage\r\n\r\n"), std::string("GET /\r\n\r\n"),
        "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100'000, 'a') + "\r\n\r\n"}) {
    auto connection = std::make_unique<test::HttpConnection>(port);
    if (connection->ok()) connection->Send(bad);
    idle.push_back(std::move(connection));
  }

  // Past the idle timeout, reading a byte a second all along, and looking each time whether
  // rows came: a cycle held up by a client shows as seconds without one (the server's idle
  // timeout would end such a hold after 10 s).
  long resident_most = resident_before;
  size_t slow_bytes = 0;
  int seconds_without_records = 0;
  size_t records_seen = RowCycles(history).size();
  for (int second = 0; second < 13; ++second) {
    slow_bytes += slow.Receive(seconds(1), 1).size();
    resident_most = std::max(resident_most, ResidentKb(publisher.pid()));
    std::this_thread::sleep_for(seconds(1));
    const size_t records_now = RowCycles(history).size();
    if (records_now == records_seen) ++seconds_without_records;
    records_seen = records_now;
  }
  // A loaded machine may starve the publisher for a moment, not for most of the attack.
  EXPECT_LE(seconds_without_records, 3);
  int closed = 0;
  for (auto& connection : idle) closed += connection->ClosedWithin(seconds(60)) ? 1 : 0;
  EXPECT_EQ(closed, static_cast<int>(idle.size()));
  EXPECT_GE(slow_bytes, 10u);
  idle.clear();

  // The cycle went on meanwhile, every interval holding as many cycles as before.
  const std::vector<int> after = RowsPast(history, before.size() + 20);
  ASSERT_GT(after.size(), before.size() + 20);
  for (size_t i = before.size(); i < after.size(); ++i)
    EXPECT_NEAR(after[i], cycles, 1) << "row " << i;
#if !defined(__SANITIZE_ADDRESS__) && !defined(ENVMON_RESIDENT_MEMORY_IS_EMULATOR)
  // AddressSanitizer holds freed memory back in quarantine, and under qemu-user the resident
  // memory is the emulator's.
  EXPECT_LT(resident_most - resident_before, 16 * 1024)
      << "resident " << resident_before << " kB, then up to " << resident_most << " kB";
#endif

  const auto answer = test::HttpGet(port, "/api/current");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  publisher.Signal(SIGINT);
  const auto status = publisher.Wait(seconds(60));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << publisher.err();
}

// The value of a counter in /metrics text, -1 when it is missing.
long CounterIn(const std::string& metrics, const std::string& name) {
  const size_t at = metrics.find("\n" + name + "{");
  if (at == std::string::npos) return -1;
  const size_t value = metrics.find("} ", at);
  return std::stol(metrics.substr(value + 2));
}

// The MQTT output's states as /metrics counts them: acknowledged by a live broker, dropped from a
// queue of one while the broker is frozen.
TEST(WebServerMetrics, CountTheMqttStatesSentAndDropped) {
  test::MosquittoBroker broker;
  test::PublisherProcess publisher(
      {{"ENVMON_SIM_CLOCK", "virtual"}, {"ENVMON_SIM_STOP_AFTER", "31536000"}},
      {"--mqtt", broker.url(), "--interval", "0", "--queue", "1", "--http", "127.0.0.1:0"});
  ASSERT_TRUE(publisher.WaitForErr("serving the page on ", seconds(60))) << publisher.err();
  const std::string err = publisher.err();
  const size_t at = err.find("http://");
  const uint16_t port = test::PortOf(err.substr(at, err.find('\n', at) - at));
  const auto counter = [&](const std::string& name) {
    const auto response = test::HttpGet(port, "/metrics");
    return response ? CounterIn(response->body, name) : -1;
  };
  const auto wait_until = [&](const std::string& name, long above) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while (counter(name) <= above && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(50));
    return counter(name);
  };
  EXPECT_GT(wait_until("envmon_mqtt_states_sent_total", 0), 0);
  broker.Freeze();
  EXPECT_GT(wait_until("envmon_mqtt_states_dropped_total", 0), 0);
  EXPECT_GT(counter("envmon_records_total"), 0);
}

}  // namespace
