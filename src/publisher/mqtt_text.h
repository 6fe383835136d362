// What an MQTT string may hold (a user name, a client id, a topic): at most 65,535 bytes of UTF-8,
// with none of the code points MQTT forbids, as libmosquitto checks them before it sends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace publisher {

// The length field of an MQTT string is two bytes.
inline constexpr std::size_t kMqttStringMaxBytes = 65'535;

// nullopt when `text` can go out as an MQTT string; otherwise why not, to follow its name:
// "is not valid UTF-8 (or holds a control character)", "is 70000 bytes long, more than MQTT's
// 65535".
std::optional<std::string> MqttStringProblem(std::string_view text);

}  // namespace publisher
