// The AMQP carrier stream's connection thread, the only one that touches the connection:
// each round it takes bodies and acknowledgements from the hand-off, publishes the bodies
// (the ledger notes their confirm tags), sends the acknowledgements, and handles what the
// broker sent (confirms and nacks settle the ledger, returns are reported, deliveries are
// decoded for the delivery queue); an acknowledgement is sent only once every body handed
// in before it has been answered by the broker. When idle it spins briefly, then sleeps
// in poll(). A lost connection is reported and rebuilt with bounded back-off until the
// hand-off stops.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "amqp/amqp_options.h"
#include "amqp/amqp_url.h"
#include "amqp/detail/amqp_connection.h"
#include "amqp/detail/confirm_ledger.h"
#include "amqp/detail/delivery_queue.h"
#include "amqp/detail/report_log.h"
#include "amqp/detail/write_handoff.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::amqp::detail {

class ConnectionThread {
 public:
  // The parts it serves; all outlive it.
  struct Parts {
    const AmqpOptions& options;
    const AmqpAddress& address;
    const std::string& redactedUrl;
    const wire::DecodeLimits& limits;
    WriteHandoff& handoff;
    ConfirmLedger& ledger;
    DeliveryQueue& deliveries;
    ReportLog& reports;
  };

  explicit ConnectionThread(Parts parts);

  // A new connection with every declaration made (throws ConnectionError). A
  // reconnection leaves out a listed queue the broker refuses, reported once
  // (queueUnavailable) until it can be declared again.
  std::unique_ptr<AmqpConnection> connect(bool reconnection = false);
  // The thread's body: serves `connection`, then each one after it, until the hand-off
  // stops; then acknowledges what was handled and closes the connection.
  void run(std::unique_ptr<AmqpConnection> connection);

  bool connected() const noexcept { return connected_; }
  unsigned long published() const noexcept { return published_; }
  unsigned long confirmed() const noexcept { return confirmed_; }
  unsigned long reconnections() const noexcept { return reconnections_; }

 private:
  // Runs one connection until it fails (throws) or the hand-off stops.
  void serve(AmqpConnection& connection, std::deque<Outgoing>& batch);
  // Handles every event that is ready; true if there was any.
  bool handleEvents(AmqpConnection& connection);
  // One per event the connection reports.
  void on(AmqpConnection& connection, Delivered& delivered);
  void on(AmqpConnection& connection, Confirmed& confirmed);
  void on(AmqpConnection& connection, Returned& returned);
  void on(AmqpConnection& connection, PublishChannelClosed& closed);
  void lost(const ConnectionError& error);
  void failOutstanding(const char* category, const std::string& text);
  void acknowledgeAtShutdown(AmqpConnection& connection);
  void sendReleasedAcks(AmqpConnection& connection);

  Parts parts_;
  std::set<std::string> unavailable_;  // listed queues left out, each reported once
  std::uint64_t generation_ = 1;       // of the connection now served; acks of others are void
  std::deque<Ack> held_;               // taken from the hand-off, waiting for earlier bodies
  std::atomic<bool> connected_{false};
  std::atomic<unsigned long> published_{0};
  std::atomic<unsigned long> confirmed_{0};
  std::atomic<unsigned long> reconnections_{0};
};

}  // namespace orvell::msg_svc::amqp::detail
