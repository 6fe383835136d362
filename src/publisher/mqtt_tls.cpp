#include "mqtt_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <utility>

#include "mqtt_name_lookup.h"

namespace publisher {
namespace {

// Where each context keeps its TlsContext, for the callbacks.
int ContextIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

TlsContext* Owner(const SSL* ssl) {
  return static_cast<TlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
}

std::string OpenSslError() {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason != nullptr ? reason : "unknown OpenSSL error";
}

}  // namespace

TlsContext::TlsContext(const std::string& host, const std::string& ca_file)
    : host_(host), host_is_address_(IsIpAddress(host)), context_(SSL_CTX_new(TLS_client_method())) {
  if (context_ == nullptr) throw std::runtime_error("mqtt: cannot make a TLS context: " + OpenSslError());
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  const bool loaded = ca_file.empty() ? SSL_CTX_set_default_verify_paths(context_) == 1
                                      : SSL_CTX_load_verify_locations(context_, ca_file.c_str(), nullptr) == 1;
  if (!loaded) {
    const std::string reason = OpenSslError();
    SSL_CTX_free(context_);
    throw std::runtime_error("mqtt: cannot load the CA certificates" +
                             (ca_file.empty() ? std::string() : " of " + ca_file) + ": " + reason);
  }
  X509_VERIFY_PARAM* check = SSL_CTX_get0_param(context_);
  if (host_is_address_) {
    X509_VERIFY_PARAM_set1_ip_asc(check, host_.c_str());
  } else {
    X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(check, host_.c_str(), 0);
  }
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, OnVerify);
  SSL_CTX_set_info_callback(context_, OnHandshakeState);
  SSL_CTX_set_ex_data(context_, ContextIndex(), this);
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

std::optional<std::string> TlsContext::TakeRefusal() { return std::exchange(refusal_, std::nullopt); }

int TlsContext::OnVerify(int accepted, X509_STORE_CTX* store) {
  if (accepted == 0) {
    const auto* ssl =
        static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    TlsContext* self = Owner(ssl);
    // The first failure is the cause; the chain's later checks follow from it.
    if (!self->refusal_) self->refusal_ = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
  }
  return accepted;
}

void TlsContext::OnHandshakeState(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  // The library names the address it connects to; the hello is written after this, so it names
  // the broker instead (no name at all for an address, which SNI does not carry).
  TlsContext* self = Owner(ssl);
  const char* name = self->host_is_address_ ? nullptr : self->host_.c_str();
  SSL_set_tlsext_host_name(const_cast<SSL*>(ssl), name);
}

}  // namespace publisher
