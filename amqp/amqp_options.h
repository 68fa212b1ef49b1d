// Settings of one AMQP carrier stream: where it connects, what it declares on the broker,
// where it consumes, where plain (routing-less) messages go, and the bounds that keep its
// memory and waits finite. Every declaration is repeated after a reconnection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "amqp/export.h"
#include "interfaces/carrier/transport_exception.h"

namespace orvell::msg_svc::amqp {

struct ORVELL_AMQP_API AmqpBinding {
  std::string queue;
  std::string exchange;
  std::string routingKey;
};

struct ORVELL_AMQP_API AmqpOptions {
  // amqp://user:password@host:port/vhost (the vhost percent-encoded; "/" when absent).
  std::string url;

  // The stream's own queue, consumed from the start; empty for a stream that only writes.
  std::string queue;
  // Declared up front (exchanges "direct"), durable unless `durable` is false.
  std::vector<std::string> exchanges;
  std::vector<std::string> queues;  // the own queue is declared without being listed
  std::vector<AmqpBinding> bindings;
  bool durable = true;
  // The own queue goes away with its last consumer (a per-process reply queue).
  bool autoDeleteQueue = false;
  // Published messages survive a broker restart on durable queues (confirms then mean
  // "written"); false trades that for speed.
  bool persistent = true;

  // Destination of a message without a routing frame. Envelopes go to the destination
  // exchange of their routing, with the destination queue as routing key.
  std::string plainExchange;
  std::string plainRoutingKey;

  std::uint16_t heartbeatSeconds = 10;
  // How long an idle I/O or completion thread keeps looking for work before it sleeps
  // (trades a little CPU after each message for the wake-up latency of every hop).
  std::chrono::microseconds idleSpin{1000};
  std::uint16_t prefetch = 256;  // unacknowledged deliveries the broker may send ahead
  std::size_t completionThreads = 1;

  // Finished bodies waiting for the I/O thread; a writer waits for room up to
  // writeQueueWait, then the message is reported (kWriteQueueFull) and dropped.
  std::size_t writeQueueCapacity = 4096;
  std::chrono::milliseconds writeQueueWait{10000};
  std::chrono::milliseconds flushTimeout{30000};
  std::chrono::milliseconds connectTimeout{5000};
  // Waits between reconnection attempts: doubled from the first up to the last.
  std::chrono::milliseconds reconnectMin{100};
  std::chrono::milliseconds reconnectMax{3000};

  // Message ids remembered to drop redeliveries of messages already handed to a handler.
  std::size_t redeliveryWindow = 65536;
  std::size_t maxMessageBytes = 16u << 20;

  // Called for every report (the carrier's own and those given to reportError), on the
  // thread that reports, with no lock of the stream held.
  std::function<void(const zentari::carrier::stream::TransportException&)> onReport;
};

}  // namespace orvell::msg_svc::amqp
