// The BrokerConnection over rabbitmq-c (see broker_connection.h for what it promises): one
// connection to the broker with the two channels the carrier uses: channel 1 publishes
// (publisher confirms on, mandatory publishes) and channel 2 consumes the stream's own
// queue (bounded prefetch, explicit acks). It is the one part of the carrier that knows
// the client library. The declarations of the options are made on every new connection.
//
// The client library is not thread-safe: an AmqpConnection is used by one thread at a
// time (built on the creating thread, then handed to the stream's connection thread,
// which alone touches it afterwards).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "amqp/amqp_options.h"
#include "amqp/amqp_url.h"
#include "amqp/detail/broker_connection.h"
#include "amqp/detail/send_watchdog.h"

struct amqp_connection_state_t_;  // the client library's connection, opaque here

namespace orvell::msg_svc::amqp::detail {

class AmqpConnection final : public BrokerConnection {
 public:
  // Connects, logs in, declares and starts consuming (when options.queue is set).
  // With `skipped`, a listed queue whose declaration or binding the broker refuses is
  // noted there and left out; without it (the first connection) every refusal throws.
  AmqpConnection(const AmqpAddress& address, const AmqpOptions& options, std::vector<SkippedQueue>* skipped = nullptr);
  ~AmqpConnection() override;
  AmqpConnection(const AmqpConnection&) = delete;
  AmqpConnection& operator=(const AmqpConnection&) = delete;

  int socket() const override;
  std::uint64_t publish(const std::string& exchange, const std::string& routingKey, const std::string& messageKey,
                        const std::string& body) override;
  void ack(std::uint64_t deliveryTag) override;
  void ackUpTo(std::uint64_t deliveryTag) override;
  void reject(std::uint64_t deliveryTag) override;
  // Heartbeats are answered on the way; a broker silent for about two heartbeat intervals
  // is a lost connection.
  std::optional<BrokerEvent> next() override;
  bool buffered() const override;
  void close() noexcept override;
  const std::string& deadLetterRefusal() const noexcept override { return deadLetterRefusal_; }

 private:
  void check(const char* what);
  void sendAck(std::uint64_t deliveryTag, bool multiple);
  // The broker's refusal of one declaration, which closed only the publishing channel
  // (opened again since); code 0: none.
  struct Refusal {
    int code = 0;
    std::string text;
  };
  // With `inequivalent`, the broker's reply when it refused the declaration as
  // inequivalent and the passive one was tried instead (else left as it was).
  Refusal declareQueue(const AmqpQueue& queue, std::string* inequivalent = nullptr);
  Refusal declareOrUse(const std::string& what, const std::function<void(bool passive)>& declare,
                       std::string* inequivalent = nullptr);
  Refusal onChannel(const std::function<void()>& declare, const std::string& what);
  void declareTopology(std::vector<SkippedQueue>* skipped);
  void openPublishChannel();
  void reopenClosedPublishChannel();
  // The content that follows a deliver or return method; a body larger than `keepAtMost`
  // bytes is read and dropped.
  Content readContent(std::uint16_t channel, std::size_t keepAtMost);
  // Throws ConnectionError when the broker has been silent for nearly two heartbeat
  // intervals: a send then could wait for it without end.
  void checkBrokerHeard();
  // Answers the broker's close of the connection; the error to throw.
  ConnectionError closedByBroker(const std::string& reason);

  // The guard of one send (a no-op without heartbeats).
  SendWatchdog::Sending sending() noexcept { return SendWatchdog::Sending(watchdog_.get()); }
  // The error of a send that failed with `status`: the watchdog's when it ended it.
  ConnectionError sendFailure(const char* what, int status) const;

  amqp_connection_state_t_* state_ = nullptr;
  std::unique_ptr<SendWatchdog> watchdog_;  // with heartbeats; destroyed before the socket closes
  const AmqpOptions& options_;
  std::uint64_t nextTag_ = 1;
  bool publishChannelClosed_ = false;                       // answered and reopened by the next call
  std::chrono::steady_clock::time_point sendsSafeUntil_{};  // no need to look before then
  bool readSinceRelease_ = false;                           // the client's buffers hold frames handed out
  std::string deadLetterRefusal_;                           // see BrokerConnection::deadLetterRefusal
};

}  // namespace orvell::msg_svc::amqp::detail
