// STAND-IN for the carrier team's message stream interface. The serialization layer
// writes frames into it one by one and asks it for assembled wire messages. Every
// operation is virtual so tests can substitute their own; the test kit's
// RecordingMessageStream and loopback pair (testkit/) are working implementations.
#pragma once

#include <functional>
#include <memory>

#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/message.h"
#include "interfaces/carrier/transport_exception.h"
#include "interfaces/standins_export.h"

namespace orvell::zentari::carrier::message {

class ORVELL_STANDINS_API MessageStream {
 public:
  using ReadAsyncHandler = std::function<void(std::unique_ptr<Message>&&, bool canceled)>;

  MessageStream() = default;
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;
  virtual ~MessageStream();

  // Takes the frame over (empties the pointer) when it accepts it; a frame still held
  // after the call belongs to the caller.
  virtual void writeFrame(std::unique_ptr<framing::Frame>& frame) = 0;
  virtual bool flush() = 0;
  virtual bool terminate() = 0;
  virtual unsigned long errorCount() const = 0;
  virtual void reportError(const stream::TransportException& error) = 0;
  // One read: the handler is called once, with a message and false, or empty and true.
  virtual void readMessageAsync(ReadAsyncHandler&& handler) = 0;
  // Continuous read: the handler is called for every delivered message.
  virtual void readAllMessages(ReadAsyncHandler&& handler) = 0;
};

}  // namespace orvell::zentari::carrier::message
