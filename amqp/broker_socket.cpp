// Opening the broker's socket, plain or TLS, and telling the TLS failures apart.
//
// How each cause is told: a file is tried before any connection (opened for reading,
// then loaded by OpenSSL: missing or unreadable, no PEM content, a key that is not the
// certificate's); the certificate checks run in OpenSSL's verification, whose callback
// keeps the first error (untrusted, expired, name); the first record header the broker
// sends is kept by a message callback, so that an answer starting with "AMQP" (a plain
// port answering the ClientHello with its protocol header) is told from any other
// handshake failure.
#include "amqp/detail/broker_socket.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

namespace orvell::msg_svc::amqp::detail {

namespace {

using Cause = ConnectionError::Cause;

// What the handshake met, filled by the callbacks while amqp_socket_open runs (on this
// thread) and read when it failed.
struct HandshakeRecord {
  int verifyError = X509_V_OK;
  std::string verifyCertificate;   // subject of the certificate the error is about
  std::string certificateNames;    // the broker certificate's names, for a name mismatch
  unsigned char firstHeader[5]{};  // the first record header the broker sent
  std::size_t firstHeaderSize = 0;
  bool handshakeStarted = false;     // the TCP connection was made
  std::string serverNameIndication;  // sent in place of the host, when set
};

int recordIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

HandshakeRecord* recordOf(SSL* ssl) {
  if (ssl == nullptr) return nullptr;
  return static_cast<HandshakeRecord*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), recordIndex()));
}

std::string subjectOf(X509* certificate) {
  if (certificate == nullptr) return {};
  char line[512];
  X509_NAME_oneline(X509_get_subject_name(certificate), line, sizeof line);
  return line;
}

// "DNS:a, IP:1.2.3.4" of the certificate's subject alternative names.
std::string namesOf(X509* certificate) {
  std::string names;
  auto* general = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (general == nullptr) return "no subject alternative names";
  for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
    std::string one;
    if (name->type == GEN_DNS) {
      const auto* text = ASN1_STRING_get0_data(name->d.dNSName);
      one = "DNS:" + std::string(reinterpret_cast<const char*>(text), ASN1_STRING_length(name->d.dNSName));
    } else if (name->type == GEN_IPADD) {
      // IPv4 dotted, IPv6 as its hex bytes.
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      const unsigned char* b = ASN1_STRING_get0_data(ip);
      if (ASN1_STRING_length(ip) == 4) {
        one = "IP:" + std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
              std::to_string(b[3]);
      } else {
        const std::unique_ptr<char, void (*)(char*)> text(OPENSSL_buf2hexstr(b, ASN1_STRING_length(ip)),
                                                          [](char* t) { OPENSSL_free(t); });
        if (text) one = std::string("IP:") + text.get();
      }
    }
    if (one.empty()) continue;
    if (!names.empty()) names += ", ";
    names += one;
  }
  GENERAL_NAMES_free(general);
  return names.empty() ? "no DNS or IP names" : names;
}

// Keeps the first error of the verification and lets OpenSSL's verdict stand.
int onVerify(int preverified, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  HandshakeRecord* record = recordOf(ssl);
  if (preverified == 0 && record != nullptr && record->verifyError == X509_V_OK) {
    record->verifyError = X509_STORE_CTX_get_error(store);
    X509* certificate = X509_STORE_CTX_get_current_cert(store);
    record->verifyCertificate = subjectOf(certificate);
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
    X509* leaf = chain != nullptr && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : certificate;
    if (leaf != nullptr) record->certificateNames = namesOf(leaf);
  }
  return preverified;
}

void onMessage(int written, int /*version*/, int contentType, const void* bytes, std::size_t size, SSL* ssl,
               void* /*arg*/) {
  HandshakeRecord* record = recordOf(ssl);
  if (written != 0 || contentType != SSL3_RT_HEADER || record == nullptr || record->firstHeaderSize != 0) return;
  record->firstHeaderSize = std::min(size, sizeof record->firstHeader);
  std::memcpy(record->firstHeader, bytes, record->firstHeaderSize);
}

// The name given in place of the URL's host goes into the ClientHello, which the client
// library otherwise fills with the host it connects to.
void onHandshakeState(const SSL* ssl, int where, int /*ret*/) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  HandshakeRecord* record = recordOf(const_cast<SSL*>(ssl));
  if (record == nullptr) return;
  record->handshakeStarted = true;
  if (record->serverNameIndication.empty()) return;
  SSL_set_tlsext_host_name(const_cast<SSL*>(ssl), record->serverNameIndication.c_str());
}

// An encrypted key would make OpenSSL ask for its pass phrase on the terminal.
int noPassphrase(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*userdata*/) { return -1; }

std::string opensslReason() {
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) return "no detail from OpenSSL";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Throws tlsFileUnusable when `path` cannot be opened for reading.
void checkReadable(const std::string& what, const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    throw ConnectionError("TLS " + what + " " + path + " cannot be read: " + std::generic_category().message(errno),
                          Cause::TlsFileUnusable);
  }
}

// The files of the settings, loaded into the context before any connection is made.
void loadFiles(SSL_CTX* context, const AmqpTlsOptions& tls) {
  ERR_clear_error();
  if (!tls.cacertfile.empty()) {
    checkReadable("CA file", tls.cacertfile);
    if (SSL_CTX_load_verify_locations(context, tls.cacertfile.c_str(), nullptr) != 1) {
      throw ConnectionError("TLS CA file " + tls.cacertfile + " holds no PEM certificate (" + opensslReason() + ")",
                            Cause::TlsFileUnusable);
    }
  } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
    throw ConnectionError("TLS: the system's trusted authorities cannot be loaded (" + opensslReason() + ")",
                          Cause::TlsFileUnusable);
  }
  if (tls.certfile.empty()) return;
  checkReadable("certificate file", tls.certfile);
  checkReadable("key file", tls.keyfile);
  if (SSL_CTX_use_certificate_chain_file(context, tls.certfile.c_str()) != 1) {
    throw ConnectionError(
        "TLS certificate file " + tls.certfile + " holds no PEM certificate (" + opensslReason() + ")",
        Cause::TlsFileUnusable);
  }
  SSL_CTX_set_default_passwd_cb(context, &noPassphrase);
  ERR_clear_error();
  if (SSL_CTX_use_PrivateKey_file(context, tls.keyfile.c_str(), SSL_FILETYPE_PEM) != 1) {
    const unsigned long code = ERR_peek_last_error();
    if (ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH) {
      throw ConnectionError("TLS key file " + tls.keyfile + " is not the key of certificate file " + tls.certfile,
                            Cause::TlsKeyMismatch);
    }
    throw ConnectionError(
        "TLS key file " + tls.keyfile + " holds no unencrypted PEM private key (" + opensslReason() + ")",
        Cause::TlsFileUnusable);
  }
  if (SSL_CTX_check_private_key(context) != 1) {
    throw ConnectionError("TLS key file " + tls.keyfile + " is not the key of certificate file " + tls.certfile,
                          Cause::TlsKeyMismatch);
  }
}

// The name the broker's certificate must hold: an IP address as such, else a DNS name.
void expectName(SSL_CTX* context, const std::string& name) {
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) == 1) return;
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1) {
    throw ConnectionError("TLS: '" + name + "' is no host name to check a certificate against",
                          Cause::TlsHandshakeFailed);
  }
}

[[noreturn]] void throwVerifyFailure(const HandshakeRecord& record, const std::string& where, const std::string& name) {
  const std::string reason = X509_verify_cert_error_string(record.verifyError);
  switch (record.verifyError) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      throw ConnectionError("TLS to " + where + ": the broker's certificate does not hold the name '" + name +
                                "' (it holds " + record.certificateNames + ")",
                            Cause::TlsNameMismatch);
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      throw ConnectionError("TLS to " + where + ": " + reason + " (" + record.verifyCertificate + ")",
                            Cause::TlsExpired);
    default:
      throw ConnectionError("TLS to " + where + ": the broker's certificate is not trusted: " + reason + " (" +
                                record.verifyCertificate + ")",
                            Cause::TlsUntrusted);
  }
}

// Detaches the record from the context once the handshake is over, whatever its outcome:
// the context lives on with the connection, the record does not.
class RecordAttachment {
 public:
  RecordAttachment(SSL_CTX* context, HandshakeRecord& record) : context_(context) {
    SSL_CTX_set_ex_data(context_, recordIndex(), &record);
  }
  ~RecordAttachment() {
    SSL_CTX_set_ex_data(context_, recordIndex(), nullptr);
    SSL_CTX_set_msg_callback(context_, nullptr);
    SSL_CTX_set_info_callback(context_, nullptr);
  }
  RecordAttachment(const RecordAttachment&) = delete;
  RecordAttachment& operator=(const RecordAttachment&) = delete;

 private:
  SSL_CTX* context_;
};

std::string whereOf(const AmqpAddress& address) { return address.host + ":" + std::to_string(address.port); }

void openTls(amqp_connection_state_t state, const AmqpAddress& address, const timeval& timeout) {
  const AmqpTlsOptions& tls = address.tlsOptions;
  amqp_socket_t* socket = amqp_ssl_socket_new(state);
  if (socket == nullptr) throw ConnectionError("no TLS socket (OpenSSL could not be set up)");
  if (amqp_ssl_socket_set_ssl_versions(socket, AMQP_TLSv1_2, AMQP_TLSvLATEST) != AMQP_STATUS_OK) {
    throw ConnectionError("TLS: this OpenSSL cannot do TLS 1.2 or later", Cause::TlsHandshakeFailed);
  }
  auto* context = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket));
  loadFiles(context, tls);
  const std::string name = tls.serverNameIndication.empty() ? address.host : tls.serverNameIndication;
  const bool verify = tls.verify == TlsVerify::VerifyPeer;
  // The client library's own name check knows no IP addresses: OpenSSL's runs instead,
  // inside the chain's verification.
  amqp_ssl_socket_set_verify_hostname(socket, 0);
  amqp_ssl_socket_set_verify_peer(socket, verify ? 1 : 0);
  if (verify) {
    expectName(context, name);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &onVerify);
  }
  HandshakeRecord record;
  record.serverNameIndication = tls.serverNameIndication;
  const RecordAttachment attachment(context, record);
  SSL_CTX_set_msg_callback(context, &onMessage);
  SSL_CTX_set_info_callback(context, &onHandshakeState);
  ERR_clear_error();
  timeval wait = timeout;
  const int opened = amqp_socket_open_noblock(socket, address.host.c_str(), address.port, &wait);
  if (opened == AMQP_STATUS_OK) return;
  const std::string where = whereOf(address);
  if (record.verifyError != X509_V_OK) throwVerifyFailure(record, where, name);
  if (record.firstHeaderSize >= 4 && std::memcmp(record.firstHeader, "AMQP", 4) == 0) {
    throw ConnectionError(
        "TLS to " + where + ": the port speaks plain AMQP, not TLS (use amqp://, or the broker's TLS port)",
        Cause::TlsToPlainPort);
  }
  if (!record.handshakeStarted) {
    throw ConnectionError("cannot reach " + where + " (" + amqp_error_string2(opened) + ")",
                          ConnectionError::Cause::Unreachable);
  }
  if (opened == AMQP_STATUS_TIMEOUT) {
    throw ConnectionError("TLS handshake with " + where + ": no answer within " +
                              std::to_string(timeout.tv_sec * 1000 + timeout.tv_usec / 1000) + " ms",
                          Cause::TlsHandshakeFailed);
  }
  throw ConnectionError(
      "TLS handshake with " + where + " failed: " + amqp_error_string2(opened) + " (" + opensslReason() + ")",
      Cause::TlsHandshakeFailed);
}

}  // namespace

void openBrokerSocket(amqp_connection_state_t state, const AmqpAddress& address, const timeval& timeout) {
  if (address.tls) {
    openTls(state, address, timeout);
    return;
  }
  amqp_socket_t* socket = amqp_tcp_socket_new(state);
  if (socket == nullptr) throw ConnectionError("no socket");
  timeval wait = timeout;
  const int opened = amqp_socket_open_noblock(socket, address.host.c_str(), address.port, &wait);
  if (opened != AMQP_STATUS_OK) {
    throw ConnectionError("cannot reach " + whereOf(address) + " (" + amqp_error_string2(opened) + ")",
                          ConnectionError::Cause::Unreachable);
  }
}

void refuseIfTlsPort(const AmqpAddress& address, const timeval& timeout) {
  const std::unique_ptr<amqp_connection_state_t_, int (*)(amqp_connection_state_t)> probe(amqp_new_connection(),
                                                                                          &amqp_destroy_connection);
  if (!probe) return;
  amqp_socket_t* socket = amqp_ssl_socket_new(probe.get());
  if (socket == nullptr) return;
  amqp_ssl_socket_set_verify_peer(socket, 0);
  amqp_ssl_socket_set_verify_hostname(socket, 0);
  timeval wait = timeout;
  if (amqp_socket_open_noblock(socket, address.host.c_str(), address.port, &wait) != AMQP_STATUS_OK) return;
  throw ConnectionError("plain AMQP to " + whereOf(address) + ": the port speaks TLS (use amqps://)",
                        Cause::PlainToTlsPort);
}

}  // namespace orvell::msg_svc::amqp::detail
