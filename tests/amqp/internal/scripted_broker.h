// A broker scripted by a test, for the connection thread without a real one: its factory
// makes fake BrokerConnections, the test says what the broker sends next (deliveries,
// confirms, nacks, returns, a closed publishing channel, a lost connection) and which
// connection attempts and queue declarations it refuses, and reads back what the carrier
// published and acknowledged on each connection. Thread-safe: the connection thread uses
// the connections while the test scripts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "amqp/detail/broker_connection.h"

namespace orvell::msg_svc::amqp::detail::testing {

// One publish as the broker saw it.
struct SeenPublish {
  std::size_t connection = 0;  // which connection (from 1)
  std::uint64_t tag = 0;       // its confirm tag there
  std::string exchange;
  std::string routingKey;
  std::string messageKey;
  std::string body;
};

class ScriptedBroker {
 public:
  ScriptedBroker() = default;
  ScriptedBroker(const ScriptedBroker&) = delete;
  ScriptedBroker& operator=(const ScriptedBroker&) = delete;

  // Makes the connections; the broker must outlive them.
  ConnectionFactory factory();

  // ---- what the broker does, on the connection made last
  void deliver(std::uint64_t deliveryTag, const std::string& body, const std::string& messageKey = "");
  void confirm(std::uint64_t tag, bool multiple = false);
  void nack(std::uint64_t tag, bool multiple = false);
  // A mandatory publish no queue took; its confirm follows (as the broker sends it).
  void returnUnroutable(std::uint64_t tag);
  void closePublishChannel(const std::string& reason);
  // The connection is gone: its next call throws ConnectionError with `reason`.
  void loseConnection(const std::string& reason);
  // Every publish is confirmed as it comes (from now on).
  void confirmEverything(bool on = true);
  // The next `count` connection attempts fail (nothing listens).
  void refuseConnections(int count);
  // Attempts to the node at `port` fail (it is down) until acceptNode.
  void refuseNode(std::uint16_t port);
  void acceptNode(std::uint16_t port);
  // Declarations of `queue` are refused (a reconnection leaves it out; a first connection fails).
  void refuseQueue(const std::string& queue, const std::string& cause);
  void acceptQueue(const std::string& queue);
  // Connections made from now on took the own queue as it is, its declaration with the
  // dead-letter arguments refused with `cause` (empty: declared as asked).
  void refuseDeadLetterArguments(const std::string& cause);

  // ---- what the carrier did
  std::size_t connections() const;                   // made so far
  std::size_t attempts() const;                      // made or refused
  std::uint16_t port(std::size_t connection) const;  // of the node a connection went to
  std::vector<SeenPublish> published() const;
  // Acknowledged delivery tags in order; a rejected one has kRejected added.
  std::vector<std::uint64_t> acks(std::size_t connection) const;
  static constexpr std::uint64_t kRejected = std::uint64_t{1} << 63;
  // Acknowledgements with the multiple flag (each counted among acks() as the tags it settled).
  std::size_t multipleAcks(std::size_t connection) const;
  // Waits (up to `timeout`) until `done` holds, checked whenever the carrier calls the
  // connection and every few milliseconds.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  class Connection;
  struct PerConnection {
    std::deque<BrokerEvent> events;
    std::vector<std::uint64_t> acks;
    std::vector<std::uint64_t> delivered;  // tags, in the order delivered
    std::size_t multipleAcks = 0;
    std::uint64_t nextTag = 1;
    std::string lost;  // the reason, once lost
    bool closed = false;
    int wakeFd = -1;
    std::uint16_t port = 0;
    std::string deadLetterRefusal;
  };
  std::unique_ptr<BrokerConnection> connect(const AmqpAddress& address, std::vector<SkippedQueue>* skipped);
  void push(BrokerEvent event);
  void changed();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::size_t, PerConnection> connections_;
  std::vector<SeenPublish> published_;
  std::map<std::string, std::string> refusedQueues_;
  std::string deadLetterRefusal_;
  std::set<std::uint16_t> refusedNodes_;
  std::size_t attempts_ = 0;
  int refuseConnections_ = 0;
  bool confirmEverything_ = false;
};

}  // namespace orvell::msg_svc::amqp::detail::testing
