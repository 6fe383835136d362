// The link's TLS: an OpenSSL context for one broker. The client connects to each address of the
// broker's name in turn, so the certificate is checked against the name the user gave (or the IP
// address they wrote), never against the address, and the handshake names it too (SNI).
#pragma once

#include <optional>
#include <string>

struct ssl_ctx_st;
struct ssl_st;
struct x509_store_ctx_st;

namespace publisher {

class TlsContext {
 public:
  // Trusts the CAs in `ca_file`, or the system's store when it is empty. Throws std::runtime_error
  // when the CA file cannot be loaded.
  TlsContext(const std::string& host, const std::string& ca_file);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  ssl_ctx_st* get() const { return context_; }
  // Why the last handshake refused the broker's certificate, as OpenSSL says it ("certificate has
  // expired", "hostname mismatch"); nullopt when it did not. Forgotten once taken.
  std::optional<std::string> TakeRefusal();

 private:
  static int OnVerify(int accepted, x509_store_ctx_st* store);
  static void OnHandshakeState(const ssl_st* ssl, int where, int);

  std::string host_;
  bool host_is_address_;
  ssl_ctx_st* context_;
  std::optional<std::string> refusal_;
};

}  // namespace publisher
