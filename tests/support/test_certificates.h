// A CA (and a second, unrelated one) and a server certificate for localhost and 127.0.0.1 signed by
// the first (and the same one expired), made by openssl in a folder of their own that goes with the object.
#pragma once

#include <string>

namespace test {

class Certificates {
 public:
  Certificates();
  ~Certificates();
  Certificates(const Certificates&) = delete;
  Certificates& operator=(const Certificates&) = delete;

  // ca.crt, other-ca.crt, server.crt, expired.crt, server.key.
  std::string file(const std::string& name) const { return directory_ + "/" + name; }

 private:
  std::string directory_;
};

}  // namespace test
