// STAND-IN for the exchange library's envelope: a message with its routing and an
// optional stream identifier (0: none given).
#pragma once

#include <boost/shared_ptr.hpp>

#include "interfaces/exchange/message.h"
#include "interfaces/exchange/routing.h"
#include "interfaces/standins_export.h"

namespace orvell::msg_svc::exchange {

/// An application message with its routing: what SerializationStream::writeEnvelope
/// sends and readEnvelope delivers. Immutable once made.
///
/// Stand-in: this is the interface a deployment's real exchange library provides.
class ORVELL_STANDINS_API Envelope {
 public:
  /// An envelope of `message` with `routing`; `streamId` is an optional stream identifier
  /// (0: none given).
  Envelope(const boost::shared_ptr<const Message>& message, const Routing& routing, unsigned int streamId = 0)
      : message_(message), routing_(routing), streamId_(streamId) {}
  /// Envelopes may be derived from.
  virtual ~Envelope();

  /// The message.
  const boost::shared_ptr<const Message>& getMessage() const noexcept { return message_; }
  /// The routing.
  const Routing& getRouting() const noexcept { return routing_; }
  /// The stream identifier given at construction (0: none).
  unsigned int getStreamId() const noexcept { return streamId_; }

 private:
  boost::shared_ptr<const Message> message_;
  Routing routing_;
  unsigned int streamId_;
};

}  // namespace orvell::msg_svc::exchange
