// Another thermometer in the same room, as its MQTT state gives it (a Zigbee or Bluetooth sensor
// that Home Assistant users have): its latest temperature, handed from the network thread to the
// run.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publisher {

// A thermometer's state is a number or a small JSON object; anything longer is no state of one.
inline constexpr size_t kLongestReferencePayload = 4096;

// The fields a template in Home Assistant's form picks from a JSON payload:
// "{{ value_json.temperature }}" gives {"temperature"}, "{{ value_json.air.temp }}" {"air",
// "temp"}. None for any other template.
std::optional<std::vector<std::string>> TemplateFields(std::string_view text);

// A payload read for its temperature: the number at `fields` in a JSON payload, or the payload
// itself as a number when `fields` is empty. Without one, why not (to follow "the message ").
struct ReferenceRead {
  std::optional<double> celsius;
  std::string problem;
};
ReferenceRead ReadReference(std::string_view payload, const std::vector<std::string>& fields);

// The reference's latest temperature, and how many it has given so far (what tells a new message
// from the same one still held).
struct ReferenceReading {
  double celsius = 0;
  uint64_t given = 0;
};

class ReferenceThermometer {
 public:
  // Messages that give no temperature are said on `log` (one line each, without its end): the
  // first, then the tenth, the hundredth and so on, with their count.
  ReferenceThermometer(std::string topic, std::vector<std::string> fields,
                       std::function<void(const std::string&)> log);
  // A message on the reference topic. One that gives no temperature (the sensor unavailable)
  // leaves none until the next that does.
  void Offer(std::string_view payload);
  std::optional<ReferenceReading> Latest() const;
  const std::string& topic() const { return topic_; }

 private:
  std::string topic_;
  std::vector<std::string> fields_;
  std::function<void(const std::string&)> log_;
  mutable std::mutex mutex_;
  std::optional<double> latest_c_;
  uint64_t given_ = 0;
  uint64_t ignored_ = 0;
  uint64_t next_told_ = 1;
};

}  // namespace publisher
