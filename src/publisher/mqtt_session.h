// Who a libmosquitto client is to the broker and how it reaches it: the user name and password, and
// TLS for mqtts://. Shared by the publisher's long-lived link and its one-off connections.
#pragma once

#include <string>

#include "mqtt_credentials.h"
#include "mqtt_url.h"

struct mosquitto;

namespace publisher {

// `ca_file` is used with mqtts:// only; empty: the system's CA store.
void ConfigureSession(mosquitto* mosq, const BrokerUrl& broker, const std::string& ca_file,
                      const Credentials& credentials);

}  // namespace publisher
