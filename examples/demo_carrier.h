// The carrier streams the session demo runs on: the in-memory loopback pair (the default,
// both sides in this process), or AMQP carrier streams on a broker, for one side or both,
// so that a server process and client processes can hold one session between them.
//
// Names on the broker: the server consumes queue "orders" bound to exchange
// "orders-exchange"; each client process consumes a reply queue of its own (given by the
// caller) bound to exchange "demo-client", the client alias the server answers to.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "amqp/carrier_observer.h"
#include "interfaces/carrier/message_stream.h"

namespace demo {

enum class Role { Client, Server, Both };
enum class QueueType { Classic, Quorum };

inline constexpr const char* kServerExchange = "orders-exchange";
inline constexpr const char* kServerQueue = "orders";
inline constexpr const char* kClientExchange = "demo-client";

// What the broker keeps: by default nothing survives a broker restart (transient
// messages on non-durable queues, the fastest); durable keeps confirmed messages on disk;
// a quorum server queue is replicated over the cluster's nodes (and always durable).
struct CarrierSettings {
  bool durable = false;
  QueueType queueType = QueueType::Classic;
  // A folder where the server keeps the keys of the requests it handled, so that a server
  // started again on it drops their redeliveries; empty: in memory only.
  std::string handledKeys;
  // Told of what the carriers do (the demo's --metrics-port); none when empty.
  std::shared_ptr<orvell::msg_svc::amqp::CarrierObserver> observer;
};

// What one side's carrier reported, by category, and how often it reconnected.
struct CarrierTally {
  std::map<std::string, unsigned long> reports;
  // Reports of a lost connection that named no message: nothing was waiting for a confirm.
  unsigned long connectionLossesWithoutMessage = 0;
  unsigned long reconnections = 0;
};

class DemoCarrier {
 public:
  virtual ~DemoCarrier() = default;
  // Empty for a side this process does not run.
  virtual std::shared_ptr<orvell::zentari::carrier::message::MessageStream> client() = 0;
  virtual std::shared_ptr<orvell::zentari::carrier::message::MessageStream> server() = 0;
  // Gives in-flight deliveries a moment to arrive (a late duplicate shows up in it).
  virtual void drain(std::chrono::milliseconds most) = 0;
  virtual void terminate() = 0;
  // What the summary names as the carrier (never with a password).
  virtual std::string describe() const = 0;
  // Empty for the in-memory carrier, which reports nothing of its own.
  virtual CarrierTally tally(Role side) const = 0;
};

// The in-memory pair (no nodes; Role::Both only) or AMQP streams on the broker whose
// nodes are the amqp:// or amqps:// URLs given, tried in that order. Throws
// std::invalid_argument for a URL that is neither, or a role the in-memory carrier cannot run, and the AMQP
// carrier's TransportException when the broker cannot be reached or used.
std::unique_ptr<DemoCarrier> makeCarrier(const std::vector<std::string>& nodes, Role role,
                                         const std::string& replyQueue, const CarrierSettings& settings);

}  // namespace demo
