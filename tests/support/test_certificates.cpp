/*
 * Makes a throwaway set of keys and certificates with one shell command when constructed, and
 * deletes its folder when destroyed.
 */
#include "test_certificates.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "mosquitto_broker.h"

namespace test {

Certificates::Certificates() {
  char folder[] = "/tmp/envmon-tls-XXXXXX";
  // mkdtemp writes the folder's final name over the X's, so the template has to be a writable
  // array.
  if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = folder;
  // The steps are chained with &&, so the first failure stops the rest. Order matters: both server
  // certificates need the CA's files, server.csr and san.ext, and so share one key and the same
  // names.
  RunShell("cd " + directory_ +
           " && for ca in ca other-ca; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
           " -nodes -keyout $ca.key -out $ca.crt -subj /CN=$ca -days 2 2>/dev/null || exit 1; done"
           " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
           " -out server.csr -subj /CN=localhost 2>/dev/null"
           " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext"
           " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2"
           " -extfile san.ext -out server.crt 2>/dev/null"
           // Valid until a day before it was made.
           " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -days -1 -extfile san.ext"
           " -out expired.crt 2>/dev/null");
}

Certificates::~Certificates() { std::filesystem::remove_all(directory_); }

}  // namespace test
