// What the serialization layer tells an observer while it runs: the hooks a monitoring
// library (the optional metrics component, or one of the application's own) implements
// to count writes, reads, handler time and reports of a SerializationStream, and the
// round trips, resends and give-ups of RequestDeadlines. The layer itself depends on no
// monitoring library: without an observer each hook is one pointer test.
//
// Every hook has an empty default, so an observer overrides only what it counts. Hooks
// run on the thread where the event happens (a writer, a carrier completion thread, the
// deadlines' watcher), often several at once, with no lock of the layer held; they must
// be thread-safe, quick and must not throw.
#pragma once

#include <chrono>

#include "interfaces/carrier/transport_exception.h"
#include "serialization/export.h"

namespace orvell::msg_svc::serialization {

/// Hooks of one or more SerializationStreams (SerializationStream::setObserver).
class ORVELL_SERIALIZATION_API StreamObserver {
 public:
  virtual ~StreamObserver();
  /// A message or envelope was handed to the carrier whole (every frame written).
  virtual void written() noexcept {}
  /// A delivery became a message or envelope and goes to the read handler now. True
  /// asks for the handler's run to be timed (handled() follows): the two clock reads cost
  /// about a tenth of a read, so an observer may time only some runs.
  virtual bool read() noexcept { return false; }
  /// A timed read handler returned (or threw) after `elapsed`.
  virtual void handled(std::chrono::nanoseconds elapsed) noexcept { static_cast<void>(elapsed); }
  /// The stream reported `report` to its carrier (MessageStream::reportError).
  virtual void reported(const zentari::carrier::stream::TransportException& report) noexcept {
    static_cast<void>(report);
  }
};

/// Hooks of RequestDeadlines (its constructor's last argument).
class ORVELL_SERIALIZATION_API RequestObserver {
 public:
  virtual ~RequestObserver();
  /// A request's first reply came `elapsed` after its first write.
  virtual void answered(std::chrono::nanoseconds elapsed) noexcept { static_cast<void>(elapsed); }
  /// A request was written again after its deadline.
  virtual void resent() noexcept {}
  /// A request was given up; `report` is what went to the carrier for it.
  virtual void gaveUp(const zentari::carrier::stream::TransportException& report) noexcept {
    static_cast<void>(report);
  }
};

}  // namespace orvell::msg_svc::serialization
