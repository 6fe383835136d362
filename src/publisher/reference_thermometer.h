// Another thermometer in the same room, as its MQTT state gives it (a Zigbee or Bluetooth sensor
// that Home Assistant users have): its latest temperature, handed from the network thread to the
// run.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publisher {

// The fields a template in Home Assistant's form picks from a JSON payload:
// "{{ value_json.temperature }}" gives {"temperature"}, "{{ value_json.air.temp }}" {"air", "temp"}.
// None for any other template.
std::optional<std::vector<std::string>> TemplateFields(std::string_view text);

// The number at `fields` in a JSON payload, or the payload itself as a number when `fields` is
// empty; none when there is none there.
std::optional<double> ReferenceValue(std::string_view payload, const std::vector<std::string>& fields);

class ReferenceThermometer {
 public:
  explicit ReferenceThermometer(std::vector<std::string> fields) : fields_(std::move(fields)) {}
  // A message on the reference topic. One that gives no temperature (the sensor unavailable)
  // leaves none until the next that does.
  void Offer(std::string_view payload);
  std::optional<double> Latest() const;

 private:
  std::vector<std::string> fields_;
  mutable std::mutex mutex_;
  std::optional<double> latest_c_;
};

}  // namespace publisher
