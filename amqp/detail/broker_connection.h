// What the connection thread needs of a connection to the broker, so that the thread's
// behaviour (publishes and confirms, returns, deliveries, acknowledgements, a lost
// connection and the next one) does not depend on the client library: AmqpConnection is
// the one implementation over rabbitmq-c, and the carrier's internal tests script broker
// events through a fake one. What the broker sends comes out of next() as typed events;
// every failure of the connection throws ConnectionError, whose text never holds the
// password.
//
// A connection is used by one thread at a time (the stream's connection thread, once it
// has been handed over).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "amqp/amqp_url.h"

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
    // TLS (broker_socket.h): one per category of amqp_categories.h.
    TlsUntrusted,
    TlsNameMismatch,
    TlsExpired,
    TlsFileUnusable,
    TlsKeyMismatch,
    PlainToTlsPort,
    TlsToPlainPort,
    TlsHandshakeFailed,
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

class BrokerConnection {
 public:
  virtual ~BrokerConnection() = default;
  BrokerConnection() = default;
  BrokerConnection(const BrokerConnection&) = delete;
  BrokerConnection& operator=(const BrokerConnection&) = delete;

  // A descriptor that becomes readable when the broker has sent something (polled while
  // the connection thread sleeps).
  virtual int socket() const = 0;
  // Publishes on the publishing channel and returns the message's confirm tag (from 1,
  // one more per publish, from 1 again after PublishChannelClosed).
  virtual std::uint64_t publish(const std::string& exchange, const std::string& routingKey,
                                const std::string& messageKey, const std::string& body) = 0;
  // Acknowledges one delivery of this connection.
  virtual void ack(std::uint64_t deliveryTag) = 0;
  // Acknowledges, in one frame, every delivery of this connection up to and including
  // `deliveryTag` that is not yet acknowledged or rejected; `deliveryTag` itself must be
  // neither (the broker closes the channel otherwise).
  virtual void ackUpTo(std::uint64_t deliveryTag) = 0;
  // Rejects one delivery of this connection without requeueing it: the broker moves it to
  // the queue's dead-letter exchange (or drops it when the queue has none).
  virtual void reject(std::uint64_t deliveryTag) = 0;
  // The next event, without waiting; empty when nothing more is ready. Throws
  // ConnectionError when the connection is lost or the broker closes it or the consuming
  // channel, or cancels the consumer.
  virtual std::optional<BrokerEvent> next() = 0;
  // Events or bytes already read from the socket and not yet handed out by next().
  virtual bool buffered() const = 0;
  // Best-effort orderly close (the destructor only drops the connection).
  virtual void close() noexcept = 0;
  // With dead-lettering on: the broker's reply when it refused the own queue's declaration
  // with the dead-letter arguments as inequivalent (the queue exists with other arguments)
  // and the queue was taken as it is; empty when it was declared as asked.
  virtual const std::string& deadLetterRefusal() const noexcept = 0;
};

// Makes a connection to `address` with every declaration made, or throws
// ConnectionError. With `skipped` (a reconnection), a listed queue the broker refuses is
// noted there and left out; without it every refusal throws.
using ConnectionFactory =
    std::function<std::unique_ptr<BrokerConnection>(const AmqpAddress& address, std::vector<SkippedQueue>* skipped)>;

}  // namespace orvell::msg_svc::amqp::detail
