// One rabbitmq-c connection with the two channels the carrier uses: channel 1 publishes
// (publisher confirms on, mandatory publishes) and channel 2 consumes the stream's own
// queue (bounded prefetch, explicit acks). The client library is not thread-safe: an
// AmqpConnection is used by one thread at a time (built on the creating thread, then
// handed to the stream's I/O thread, which alone touches it afterwards).
//
// Every failure of the connection throws ConnectionError; its text never holds the
// password. The declarations of the options are made on every new connection.
#pragma once

#include <amqp.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "amqp/amqp_options.h"
#include "amqp/amqp_url.h"

namespace orvell::msg_svc::amqp::detail {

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

inline constexpr amqp_channel_t kPublishChannel = 1;
inline constexpr amqp_channel_t kConsumeChannel = 2;

// A delivered or returned message's content, copied out of the client's buffers.
struct Content {
  std::string body;
  std::string messageKey;  // the AMQP message-id property, empty when absent
};

class AmqpConnection {
 public:
  // Connects, logs in, declares and starts consuming (when options.queue is set).
  AmqpConnection(const AmqpAddress& address, const AmqpOptions& options);
  ~AmqpConnection();
  AmqpConnection(const AmqpConnection&) = delete;
  AmqpConnection& operator=(const AmqpConnection&) = delete;

  int socket() const;
  // Publishes on channel 1 and returns the message's confirm tag.
  std::uint64_t publish(const std::string& exchange, const std::string& routingKey, const std::string& messageKey,
                        const std::string& body);
  void ack(std::uint64_t deliveryTag);
  // One complete frame without waiting; false when none is ready. Also sends heartbeats.
  bool poll(amqp_frame_t& frame);
  // Frames or bytes already read from the socket and not yet handed out by poll.
  bool buffered() const;
  // The content that follows a deliver or return method on `channel`.
  Content readContent(amqp_channel_t channel);
  // Answers a channel close of the broker; channel 1 is opened again (confirms on, tags
  // from 1); a close of channel 2 throws (the consumer is gone with it).
  void channelClosed(amqp_channel_t channel);
  // Answers a connection close of the broker and throws.
  [[noreturn]] void connectionClosed(const std::string& reason);
  void releaseBuffers();
  // Best-effort orderly close (the destructor only drops the socket).
  void close() noexcept;

 private:
  void check(const char* what);
  void declareQueue(const AmqpQueue& queue, bool autoDelete);
  void declareOrUse(const std::string& what, const std::function<void(bool passive)>& declare);
  void openPublishChannel();

  amqp_connection_state_t state_ = nullptr;
  const AmqpOptions& options_;
  std::uint64_t nextTag_ = 1;
};

}  // namespace orvell::msg_svc::amqp::detail
