// STAND-IN for the exchange library's envelope: a message with its routing and an
// optional stream identifier (0: none given).
#pragma once

#include <boost/shared_ptr.hpp>

#include "interfaces/exchange/message.h"
#include "interfaces/exchange/routing.h"
#include "interfaces/standins_export.h"

namespace orvell::msg_svc::exchange {

class ORVELL_STANDINS_API Envelope {
 public:
  Envelope(const boost::shared_ptr<const Message>& message, const Routing& routing, unsigned int streamId = 0)
      : message_(message), routing_(routing), streamId_(streamId) {}
  virtual ~Envelope();

  const boost::shared_ptr<const Message>& getMessage() const noexcept { return message_; }
  const Routing& getRouting() const noexcept { return routing_; }
  unsigned int getStreamId() const noexcept { return streamId_; }

 private:
  boost::shared_ptr<const Message> message_;
  Routing routing_;
  unsigned int streamId_;
};

}  // namespace orvell::msg_svc::exchange
