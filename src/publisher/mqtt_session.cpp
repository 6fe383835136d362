/*
 * Applies login and TLS settings to a client handle; libmosquitto needs both before it connects.
 * Without a user name, a password is ignored too.
 */
#include "mqtt_session.h"

#include <mosquitto.h>

namespace publisher {

void ConfigureSession(mosquitto* mosq, const BrokerUrl& broker, const std::string& ca_file,
                      const Credentials& credentials) {
  if (!credentials.username.empty()) {
    mosquitto_username_pw_set(mosq, credentials.username.c_str(),
                              credentials.password ? credentials.password->c_str() : nullptr);
  }
  if (broker.tls) {
    if (!ca_file.empty()) {
      mosquitto_tls_set(mosq, ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    } else {
      // Without this option or a CA file, libmosquitto has no CAs to check the broker against.
      mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
  }
}

}  // namespace publisher
