// One connection to the broker with the two channels the carrier uses: channel 1 publishes
// (publisher confirms on, mandatory publishes) and channel 2 consumes the stream's own
// queue (bounded prefetch, explicit acks). It is the one part of the carrier that knows
// the client library (rabbitmq-c): what the broker sends comes out of next() as typed
// events, and every failure of the connection throws ConnectionError, whose text never
// holds the password. The declarations of the options are made on every new connection.
//
// The client library is not thread-safe: an AmqpConnection is used by one thread at a
// time (built on the creating thread, then handed to the stream's connection thread,
// which alone touches it afterwards).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "amqp/amqp_options.h"
#include "amqp/amqp_url.h"

struct amqp_connection_state_t_;  // the client library's connection, opaque here

namespace orvell::msg_svc::amqp::detail {

// A listed queue (AmqpOptions::queues) that the broker would not declare or bind on a
// reconnection, for example because the node that holds it is down: the connection goes
// on without it.
struct SkippedQueue {
  std::string queue;
  std::string cause;  // the broker's reply text
};

class ConnectionError : public std::runtime_error {
 public:
  // What a failed connection attempt ran into, so that create() can say which it was.
  enum class Cause {
    Other,          // a declaration, a channel, a lost or closed connection
    Unreachable,    // no TCP connection to the broker's address
    LoginRefused,   // the broker refused the user name or password
    NoVirtualHost,  // the virtual host does not exist (or is closed to the user)
  };

  explicit ConnectionError(const std::string& text, Cause cause = Cause::Other)
      : std::runtime_error(text), cause_(cause) {}

  Cause cause() const noexcept { return cause_; }

 private:
  Cause cause_;
};

// A delivered or returned message's content, copied out of the client's buffers.
struct Content {
  std::string body;                 // empty when not kept
  std::string messageKey;           // the AMQP message-id property, empty when absent
  std::uint64_t announcedSize = 0;  // the body size of the content header
  bool kept = true;                 // false: larger than the limit, drained without keeping it
};

// A message from the stream's own queue, to be acknowledged with its tag.
struct Delivered {
  std::uint64_t deliveryTag = 0;
  Content content;
};
// The broker's answer to the publish of `tag` (or of every tag up to it): stored, or
// refused (a nack).
struct Confirmed {
  std::uint64_t tag = 0;
  bool multiple = false;
  bool refused = false;
};
// A mandatory publish no queue took; its confirm follows.
struct Returned {
  std::string routingKey;
  std::string reason;
  Content content;
};
// The broker closed the publishing channel: the publishes waiting for their confirms are
// lost. The channel is open again (tags from 1) before the next publish.
struct PublishChannelClosed {
  std::string reason;
};
using BrokerEvent = std::variant<Delivered, Confirmed, Returned, PublishChannelClosed>;

class AmqpConnection {
 public:
  // Connects, logs in, declares and starts consuming (when options.queue is set).
  // With `skipped`, a listed queue whose declaration or binding the broker refuses is
  // noted there and left out; without it (the first connection) every refusal throws.
  AmqpConnection(const AmqpAddress& address, const AmqpOptions& options, std::vector<SkippedQueue>* skipped = nullptr);
  ~AmqpConnection();
  AmqpConnection(const AmqpConnection&) = delete;
  AmqpConnection& operator=(const AmqpConnection&) = delete;

  int socket() const;
  // Publishes on the publishing channel and returns the message's confirm tag.
  std::uint64_t publish(const std::string& exchange, const std::string& routingKey, const std::string& messageKey,
                        const std::string& body);
  void ack(std::uint64_t deliveryTag);
  // The next event, without waiting; empty when nothing more is ready. Heartbeats are
  // answered on the way. Throws ConnectionError when the broker closes the connection or
  // the consuming channel, or cancels the consumer.
  std::optional<BrokerEvent> next();
  // Frames or bytes already read from the socket and not yet handed out by next().
  bool buffered() const;
  // Best-effort orderly close (the destructor only drops the socket).
  void close() noexcept;

 private:
  void check(const char* what);
  // The broker's refusal of one declaration, which closed only the publishing channel
  // (opened again since); code 0: none.
  struct Refusal {
    int code = 0;
    std::string text;
  };
  Refusal declareQueue(const AmqpQueue& queue);
  Refusal declareOrUse(const std::string& what, const std::function<void(bool passive)>& declare);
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

  amqp_connection_state_t_* state_ = nullptr;
  const AmqpOptions& options_;
  std::uint64_t nextTag_ = 1;
  bool publishChannelClosed_ = false;                       // answered and reopened by the next call
  std::chrono::steady_clock::time_point sendsSafeUntil_{};  // no need to look before then
  bool readSinceRelease_ = false;                           // the client's buffers hold frames handed out
};

}  // namespace orvell::msg_svc::amqp::detail
