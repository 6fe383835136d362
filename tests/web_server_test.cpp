// The web server on a loopback port: each route's answer, the live stream, the history from a real
// SQLite file, and what it does with bad requests, huge headers, idle and slow connections.
#include "web_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "history_store.h"
#include "http_client.h"
#include "record.h"
#include "temp_folder.h"
#include "typical_reading.h"

namespace publisher {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int64_t kNewestMs = 1'714'566'890'000;
// Rows ten seconds apart span 359 * 10 = 3590 s, so a query from 3600 s before the newest row
// takes in all of them.
constexpr int64_t kRows = 360;

Record RecordWithSeq(uint64_t seq) {
  Reading reading = test::typical_reading();
  reading.seq = seq;
  return MakeRecord(reading);
}

class WebServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    {
      // The inner block ends the store's life before the server starts on the same file, so the
      // rows are written and this writer is gone by then.
      auto store = HistoryStore::Open(history_path(), 30);
      ASSERT_TRUE(store);
      for (int64_t i = 0; i < kRows; ++i) {
        // Rows run from oldest to newest: i = 0 lies 3590 s before kNewestMs and i = 359 exactly
        // on it. The temperature rises by 0.01 a row, so a value names its row: index 10 holds
        // 20.10, the last one 23.59.
        HistoryRow row = RowFromRecord(kNewestMs - (kRows - 1 - i) * 10'000, RecordWithSeq(1));
        row.values[2] = 20.0 + static_cast<double>(i) / 100.0;  // temperature_c
        ASSERT_TRUE(store->Write(row));
      }
    }
    std::string error;
    // Port 0 lets the system choose a free port, so tests can run side by side; the real number is
    // read back from url() below.
    server_ = WebServer::Start(
        {.listen = "127.0.0.1:0",
         .node = "test-node",
         .history_path = history_path(),
         .chart_library = kDefaultChartLibrary,
         .counters =
             [] {
               return std::vector<Counter>{{"envmon_records_total", "Records made", 7}};
             }},
        &error);
    ASSERT_TRUE(server_) << error;
    port_ = test::PortOf(server_->url());
    // Gives the server a record before the first request: /api/current, /metrics and the first
    // live event are expected to show it.
    Publish(1);
  }

  void Publish(uint64_t seq) {
    const Record record = RecordWithSeq(seq);
    server_->Update(record.dump(), RowFromRecord(kNewestMs, record));
  }
  std::string history_path() const { return folder_ / "history.sqlite"; }

  // Members are destroyed in reverse order of declaration, so server_ goes before folder_, where
  // its history file lies. Keep this order.
  test::TempFolder folder_{"web_server"};
  std::unique_ptr<WebServer> server_;
  uint16_t port_ = 0;
};

struct RouteCase {
  const char* name;
  std::string target;
  int status;
  const char* type;  // the Content-Type's start
  const char* body;  // a part of the body
};

// The Metrics case expects 21.46, from the record handed to Update, while the newest row in the
// file has 23.59: the metrics follow the live record and not the history. HistoryOfTheLastDay
// gives no bounds and must still begin with the oldest row, 20.00. Bounds that are not numbers, or
// are reversed, get a 400 that says why.
const RouteCase kRoutes[] = {
    {"Page", "/", 200, "text/html", "<script src=\"/envmon.js\""},
    {"Script", "/envmon.js", 200, "text/javascript", "new EventSource('/api/events')"},
    {"Style", "/envmon.css", 200, "text/css", "prefers-color-scheme: dark"},
    {"ChartLibrary", "/dygraph.min.js", 200, "text/javascript", "Dygraph"},
    {"Current", "/api/current", 200, "application/json", "\"seq\":1"},
    {"History",
     "/api/history?from=" + std::to_string(kNewestMs / 1000 - 3600) +
         "&to=" + std::to_string(kNewestMs / 1000) + "&step=0",
     200, "application/json", "\"minutes\":false"},
    {"HistoryOfTheLastDay", "/api/history", 200, "application/json", "\"temperature_c\":[20.00,"},
    {"HistoryCsv", "/api/history.csv", 200, "text/csv", "time,cycles,pressure_hpa,"},
    {"HistoryBadNumber", "/api/history?from=yesterday", 400, "text/plain", "whole seconds"},
    {"HistoryBackwards", "/api/history?from=20&to=10", 400, "text/plain", "before"},
    {"Metrics", "/metrics", 200, "text/plain; version=0.0.4",
     "envmon_temperature_celsius{node=\"test-node\"} 21.46\n"},
    {"Unknown", "/etc/passwd", 404, "text/plain", "not found"},
    {"Traversal", "/../../etc/passwd", 404, "text/plain", "not found"},
};

class WebRouteTest : public WebServerTest, public testing::WithParamInterface<RouteCase> {};

TEST_P(WebRouteTest, Answers) {
  const auto response = test::HttpGet(port_, GetParam().target);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, GetParam().status) << response->body;
  // rfind with position 0 can match only at the start, so this is a prefix test, and a charset
  // after the type does not matter.
  EXPECT_EQ(test::HeaderValue(*response, "content-type").rfind(GetParam().type, 0), 0u)
      << test::HeaderValue(*response, "content-type");
  EXPECT_NE(response->body.find(GetParam().body), std::string::npos)
      << response->body.substr(0, 400);
  EXPECT_EQ(test::HeaderValue(*response, "x-content-type-options"), "nosniff");
}

INSTANTIATE_TEST_SUITE_P(Routes, WebRouteTest, testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebServerTest, TheHistoryHoldsTheFilesRows) {
  // 4000 s reaches back past the oldest row, 3590 s before the newest, so the count shows that no
  // row was dropped or merged. The upper bound is the newest row's own second and must be
  // inclusive.
  const auto response =
      test::HttpGet(port_, "/api/history?from=" + std::to_string(kNewestMs / 1000 - 4000) +
                               "&to=" + std::to_string(kNewestMs / 1000));
  ASSERT_TRUE(response);
  const auto history = nlohmann::json::parse(response->body);
  ASSERT_EQ(history["time"].size(), static_cast<size_t>(kRows));
  EXPECT_EQ(history["time"].back(), kNewestMs);
  EXPECT_EQ(history["values"]["temperature_c"][10], 20.10);
  EXPECT_EQ(history["values"]["pressure_hpa"][0], 1006.53);
  EXPECT_EQ(history["chips_not_ok"]["bme280"][0], 0);
}

TEST_F(WebServerTest, MetricsFollowPrometheusNaming) {
  const auto response = test::HttpGet(port_, "/metrics");
  ASSERT_TRUE(response);
  // A sample is a name, the node label, at most one axis or chip label and a plain decimal number.
  // An exponent, nan or inf does not match, nor does a line without the node.
  const std::regex sample(
      R"(^([a-z_]+)\{node="test-node"(,(axis|chip)="[a-z0-9]+")?\} -?[0-9.]+$)");
  std::map<std::string, std::string> types;
  std::istringstream lines(response->body);
  int samples = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (line.rfind("# TYPE ", 0) == 0) {
      // For "# TYPE envmon_pressure_hpa gauge" the name runs from index 7 to the next space, and
      // the type is what follows the last space.
      const std::string name = line.substr(7, line.find(' ', 7) - 7);
      EXPECT_FALSE(types.count(name)) << "twice: " << name;
      types[name] = line.substr(line.rfind(' ') + 1);
      if (types[name] == "counter") {
        EXPECT_TRUE(name.ends_with("_total")) << name;
      }
      continue;
    }
    if (line.rfind("# HELP ", 0) == 0) continue;
    ASSERT_TRUE(std::regex_match(line, match, sample)) << line;
    // types holds only what was read so far, so this also demands that a metric's TYPE line come
    // before its samples.
    EXPECT_TRUE(types.count(match[1])) << "no TYPE before " << line;
    EXPECT_TRUE(match[1].str().starts_with("envmon_")) << line;
    ++samples;
  }
  EXPECT_EQ(types["envmon_relative_humidity_percent"], "gauge");
  EXPECT_EQ(types["envmon_pressure_hpa"], "gauge");
  EXPECT_EQ(types["envmon_records_total"], "counter");
  EXPECT_NE(response->body.find("envmon_chip_up{node=\"test-node\",chip=\"sgp40\"} 1\n"),
            std::string::npos);
  EXPECT_NE(response->body.find("envmon_acceleration_g{node=\"test-node\",axis=\"z\"} 1.00000\n"),
            std::string::npos);
  EXPECT_NE(response->body.find("envmon_records_total{node=\"test-node\"} 7\n"), std::string::npos);
  // Every column but the sea-level pressure (no altitude given), the chips, the records.
  EXPECT_EQ(samples, 25 + 6 + 1);
}

TEST_F(WebServerTest, WritingMethodsAreRefused) {
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH"}) {
    const auto response = test::HttpExchange(
        port_, std::string(method) +
                   " / HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    ASSERT_TRUE(response) << method;
    EXPECT_EQ(response->status, 405) << method;
    EXPECT_EQ(test::HeaderValue(*response, "allow"), "GET, HEAD");
  }
}

TEST_F(WebServerTest, TheLiveStreamSendsEachCycleAndASlowReaderOnlyTheNewest) {
  // A small window, so that the sockets' buffers hold only a few events.
  test::HttpConnection stream(port_, 4096);
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE(stream.Send("GET /api/events HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string received;
  // received grows over all calls and is searched from its start, so a text that came earlier
  // counts at once. Giving up takes 300 tries of 100 ms, about 30 s.
  const auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 300 && received.find(text) == std::string::npos; ++i)
      received += stream.Receive(milliseconds(100));
    return received.find(text) != std::string::npos;
  };
  ASSERT_TRUE(wait_for("data: {\"time\"")) << received;
  EXPECT_NE(received.find("text/event-stream"), std::string::npos);
  EXPECT_NE(received.find("\"seq\":1,"), std::string::npos);
  Publish(2);
  // The comma ends the number: without it the text would also match "seq":2002.
  ASSERT_TRUE(wait_for("\"seq\":2,")) << received;
  // Two thousand cycles while the reader reads nothing (well within the idle timeout): it is sent
  // the newest, not a backlog.
  for (uint64_t seq = 3; seq <= 2'002; ++seq) Publish(seq);
  ASSERT_TRUE(wait_for("\"seq\":2002,")) << received.substr(received.size() - 400);
  size_t events = 0;
  for (size_t at = 0; (at = received.find("data: ", at)) != std::string::npos; ++at) ++events;
  // A server that queued each cycle would send all 2002. What the sockets' buffers took in before
  // the reader fell behind still arrives, so the bound is loose rather than one or two.
  EXPECT_LT(events, 1000u);
}

struct BadRequestCase {
  const char* name;
  std::string request;
};

const BadRequestCase kBadRequests[] = {
    {"Garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http at all\r\n\r\n"},
    {"NoVersion", "GET /\r\n\r\n"},
    {"BadHeaderLine", "GET / HTTP/1.1\r\nHost x\r\n\r\n"},
    {"HugeHeader", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(200'000, 'a') + "\r\n\r\n"},
    {"ThousandsOfHeaders",
     [] {
       // Many tiny lines, about 54 kB in all against the 200 kB of HugeHeader: this tries the
       // number of headers rather than the length of one.
       std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
       for (int i = 0; i < 5000; ++i) request += "X-" + std::to_string(i) + ": y\r\n";
       return request + "\r\n";
     }()},
    {"HugeTarget", "GET /" + std::string(100'000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
    {"NulInTarget", std::string("GET /\0x HTTP/1.1\r\nHost: x\r\n\r\n", 28)},
};

class WebBadRequestTest : public WebServerTest,
                          public testing::WithParamInterface<BadRequestCase> {};

TEST_P(WebBadRequestTest, IsAnsweredWithAnErrorOrClosedAndTheServerGoesOn) {
  test::HttpConnection connection(port_);
  ASSERT_TRUE(connection.ok());
  connection.Send(GetParam().request);  // the server may close before it has all of it
  const std::string answer = connection.Receive(seconds(30));
  if (!answer.empty()) {
    ASSERT_EQ(answer.rfind("HTTP/1.", 0), 0u) << answer.substr(0, 200);
    // In "HTTP/1.1 400" the version takes eight characters and a space follows, so index 9 is the
    // first digit of the status. A 5xx fails the test: bad input has to be reported as the
    // client's error.
    EXPECT_EQ(answer[9], '4') << answer.substr(0, 200);
  }
  const auto next = test::HttpGet(port_, "/api/current");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Requests, WebBadRequestTest, testing::ValuesIn(kBadRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebServerTest, ThousandsOfIdleConnectionsAreClosedAndTheServerAnswersAfter) {
  const int count = test::RaiseConnectionLimit(3000);
  std::vector<std::unique_ptr<test::HttpConnection>> idle;
  for (int i = 0; i < count; ++i) idle.push_back(std::make_unique<test::HttpConnection>(port_));
  // Past the server's limit a connection is closed at once; within it, after the idle timeout.
  int closed = 0;
  // The connections age together: while the first is waited for, the others near the timeout too,
  // so the 60 s are not spent anew on each.
  for (auto& connection : idle) closed += connection->ClosedWithin(seconds(60)) ? 1 : 0;
  EXPECT_EQ(closed, count);
  // Frees the client's descriptors before the last request needs one.
  idle.clear();
  const auto response = test::HttpGet(port_, "/api/current");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST_F(WebServerTest, AReaderOfOneByteASecondDoesNotHoldUpOthers) {
  test::HttpConnection slow(port_);
  ASSERT_TRUE(slow.ok());
  // from=0 asks for the whole file, an answer far longer than the three bytes read below, so
  // nearly all of it is still unread while the other requests are made.
  ASSERT_TRUE(slow.Send("GET /api/history.csv?from=0 HTTP/1.1\r\nHost: x\r\n\r\n"));
  for (int second = 0; second < 3; ++second) {
    EXPECT_EQ(slow.Receive(seconds(5), 1).size(), 1u);
    const auto other = test::HttpGet(port_, "/metrics");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    std::this_thread::sleep_for(seconds(1));
  }
}

}  // namespace
}  // namespace publisher
