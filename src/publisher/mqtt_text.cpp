/*
 * Checks text against MQTT's string rules and words the failure as the end of a sentence.
 */
#include "mqtt_text.h"

#include <mosquitto.h>

namespace publisher {

std::optional<std::string> MqttStringProblem(std::string_view text) {
  if (text.size() > kMqttStringMaxBytes) {
    return "is " + std::to_string(text.size()) + " bytes long, more than MQTT's " +
           std::to_string(kMqttStringMaxBytes);
  }
  // The length check above guarantees that the size fits an int.
  if (mosquitto_validate_utf8(text.data(), static_cast<int>(text.size())) != MOSQ_ERR_SUCCESS) {
    return "is not valid UTF-8 (or holds a control character)";
  }
  return std::nullopt;
}

}  // namespace publisher
