// The AMQP carrier stream's connection thread, the only one that touches the connection:
// each round it takes bodies and acknowledgements from the hand-off, publishes the bodies
// (the ledger notes their confirm tags), sends the acknowledgements, and handles what the
// broker sent (confirms and nacks settle the ledger, returns are reported, deliveries are
// decoded for the delivery queue); the acknowledgement gate (acknowledgement_gate.h) says
// which acknowledgements go out. When idle it spins briefly, then sleeps in poll(). A lost
// connection is reported and rebuilt with bounded back-off until the hand-off stops. The
// connection is a BrokerConnection made by a ConnectionFactory (AmqpConnection by
// default), so that the carrier's internal tests can script the broker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "amqp/amqp_options.h"
#include "amqp/amqp_url.h"
#include "amqp/detail/acknowledgement_gate.h"
#include "amqp/detail/broker_connection.h"
#include "amqp/detail/confirm_ledger.h"
#include "amqp/detail/confirm_timer.h"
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
    // The nodes, in the order tried (at least one), and their redacted URLs.
    const std::vector<AmqpAddress>& nodes;
    const std::vector<std::string>& redactedNodes;
    const wire::DecodeLimits& limits;
    WriteHandoff& handoff;
    ConfirmLedger& ledger;
    DeliveryQueue& deliveries;
    ReportLog& reports;
  };

  // `factory` makes each connection; an empty one makes AmqpConnections.
  explicit ConnectionThread(Parts parts, ConnectionFactory factory = {});

  // The first connection: the nodes tried in order, the first that can be used served
  // (every declaration made). Throws ConnectionError naming each node tried (by its
  // redacted URL) with what it ran into; its cause is theirs when they agree.
  std::unique_ptr<BrokerConnection> connectFirst();
  // The thread's body: serves `connection`, then each one after it, until the hand-off
  // stops; then acknowledges what was handled and closes the connection.
  void run(std::unique_ptr<BrokerConnection> connection);

  bool connected() const noexcept { return connected_; }
  // The node served now, or last (an index into Parts::nodes).
  std::size_t node() const noexcept { return node_; }
  unsigned long published() const noexcept { return published_; }
  unsigned long confirmed() const noexcept { return confirmed_; }
  unsigned long reconnections() const noexcept { return reconnections_; }
  // Messages put back to be published again (AmqpOptions::resendLimit).
  unsigned long resent() const noexcept { return resent_; }

 private:
  // A new connection to node `node` with every declaration made (throws
  // ConnectionError). A reconnection leaves out a listed queue the broker refuses,
  // reported once (queueUnavailable) until it can be declared again.
  std::unique_ptr<BrokerConnection> connect(std::size_t node, bool reconnection);
  // Warns (once, until a connection declares it as asked) that the own queue was taken
  // without its dead-letter arguments.
  void checkDeadLettering(const BrokerConnection& connection);
  // After a loss: one attempt per node from the one after the lost one, with back-off
  // after each round none answered; empty once the hand-off stops.
  std::unique_ptr<BrokerConnection> reconnect();
  // Runs one connection until it fails (throws) or the hand-off stops.
  void serve(BrokerConnection& connection, std::deque<Outgoing>& batch);
  // Handles every event that is ready; true if there was any.
  bool handleEvents(BrokerConnection& connection);
  // One per event the connection reports.
  void on(BrokerConnection& connection, Delivered& delivered);
  void on(BrokerConnection& connection, Confirmed& confirmed);
  void on(BrokerConnection& connection, Returned& returned);
  void on(BrokerConnection& connection, PublishChannelClosed& closed);
  void lost(const ConnectionError& error);
  std::size_t sendAgain(std::vector<Outgoing>& messages, const std::string& resentText, const std::string& failedText,
                        const char* failCategory);
  // Throws ConnectionError when a publish has waited longer than confirmTimeout.
  void checkConfirmDeadline();
  void failOutstanding(const char* category, const std::string& text);
  void acknowledgeAtShutdown(BrokerConnection& connection);
  void sendReleasedAcks(BrokerConnection& connection);
  // Takes `tag` out of unacknowledged_, when it is there.
  void settledDelivery(std::uint64_t tag);
  // What the observer, when there is one, is told after each round of publishes.
  void observeRound();
  // Takes handled deliveries to the gate, noting the refused ones.
  void handled(const std::vector<Ack>& acks);
  // A delivery that reaches no handler, refused (rejected when dead-lettering is on, else
  // acknowledged) once released.
  void refusedUnhandled(BrokerConnection& connection, std::uint64_t deliveryTag);

  Parts parts_;
  const ConnectionFactory factory_;
  std::set<std::string> unavailable_;  // listed queues left out, each reported once
  bool deadLetterRefused_ = false;     // by the last connection made, and reported
  AcknowledgementGate gate_;
  std::atomic<bool> connected_{false};
  std::atomic<std::size_t> node_{0};
  std::atomic<unsigned long> published_{0};
  std::atomic<unsigned long> confirmed_{0};
  std::atomic<unsigned long> reconnections_{0};
  std::atomic<unsigned long> resent_{0};

  // The stream's observer (AmqpOptions::observer), or null; the publish times it needs.
  CarrierObserver* const observer_;
  ConfirmTimer confirmTimes_;
  // Delivery tags of the connection now served to reject rather than acknowledge when the
  // gate releases them (dead-lettering on).
  const bool deadLetters_;
  std::set<std::uint64_t> refused_;
  // Delivery tags of the connection now served, neither acknowledged nor rejected yet, in
  // tag order: acknowledgements released together that cover its front go out as one.
  std::deque<std::uint64_t> unacknowledged_;
};

}  // namespace orvell::msg_svc::amqp::detail
