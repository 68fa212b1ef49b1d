// A TLS server of a test's own on 127.0.0.1 (an ephemeral port): it takes connections and
// runs the server side of the handshake with a given certificate and key, then closes.
// For the client's checks of certificates no broker would take (an expired one): the
// client refuses them during the handshake, before any AMQP is spoken.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace orvell::msg_svc::amqp::testing {

class TlsListener {
 public:
  // Throws std::runtime_error when the files do not load or no port can be bound.
  TlsListener(const std::string& certfile, const std::string& keyfile);
  ~TlsListener();
  TlsListener(const TlsListener&) = delete;
  TlsListener& operator=(const TlsListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve();

  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace orvell::msg_svc::amqp::testing
