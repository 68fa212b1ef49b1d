// What the AMQP carrier stream tells an observer while it runs: the hooks a monitoring
// library (the optional metrics component, or one of the application's own) implements to
// count what the stream publishes, what the broker answers, what it delivers, its
// reconnections and its own reports, and to follow its connection, the messages in flight
// and the depth of its write queue. The carrier depends on no monitoring library: without
// an observer (AmqpOptions::observer empty) each hook is one pointer test.
//
// Every hook has an empty default, so an observer overrides only what it follows. Hooks run
// on the stream's connection thread, apart from reported(), which runs on the thread that
// reports; they must be thread-safe, quick and must not throw.
#pragma once

#include <chrono>
#include <cstddef>

#include "amqp/export.h"
#include "interfaces/carrier/transport_exception.h"

namespace orvell::msg_svc::amqp {

/// Hooks of one or more AmqpMessageStreams (AmqpOptions::observer).
class ORVELL_AMQP_API CarrierObserver {
 public:
  virtual ~CarrierObserver();
  /// A body of `bytes` was published (each attempt).
  virtual void published(std::size_t bytes) noexcept { static_cast<void>(bytes); }
  /// The broker confirmed a publish as stored, `latency` after it went out.
  virtual void confirmed(std::chrono::nanoseconds latency) noexcept { static_cast<void>(latency); }
  /// The broker refused a publish (a nack).
  virtual void nacked() noexcept {}
  /// The broker returned a publish as unroutable.
  virtual void returned() noexcept {}
  /// A body of `bytes` arrived on the stream's queue.
  virtual void delivered(std::size_t bytes) noexcept { static_cast<void>(bytes); }
  /// A lost connection was rebuilt.
  virtual void reconnected() noexcept {}
  /// The stream holds a live connection now (true), or lost it (false).
  virtual void connection(bool connected) noexcept { static_cast<void>(connected); }
  /// Publishes waiting for the broker's answer now.
  virtual void inFlight(std::size_t count) noexcept { static_cast<void>(count); }
  /// Finished bodies waiting in the write queue now.
  virtual void writeQueueDepth(std::size_t count) noexcept { static_cast<void>(count); }
  /// The carrier reported a failure of its own (not one given to reportError, which the
  /// layer that found it tells its own observer of).
  virtual void reported(const zentari::carrier::stream::TransportException& report) noexcept {
    static_cast<void>(report);
  }
};

}  // namespace orvell::msg_svc::amqp
