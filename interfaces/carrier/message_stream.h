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

/// One side of a session's carrier: frames go in one at a time, assembled wire messages
/// come out to read handlers. Implementations are shared through std::shared_ptr and may
/// be called from any thread; handlers run on the carrier's completion threads.
///
/// Stand-in: this is the interface a deployment's real carrier library provides.
class ORVELL_STANDINS_API MessageStream {
 public:
  /// Called with a delivered wire message (usually a MultiMessage) and false, or with an
  /// empty pointer and true when the read was canceled.
  using ReadAsyncHandler = std::function<void(std::unique_ptr<Message>&&, bool canceled)>;

  MessageStream() = default;
  ///@{
  /// Not copyable: a stream is one end of one session.
  MessageStream(const MessageStream&) = delete;
  MessageStream& operator=(const MessageStream&) = delete;
  ///@}
  virtual ~MessageStream();

  /// Takes the frame over (empties the pointer) when it accepts it; a frame still held
  /// after the call belongs to the caller. What the carrier throws passes to the caller.
  virtual void writeFrame(std::unique_ptr<framing::Frame>& frame) = 0;
  /// Pushes out what was written so far; what the result means is the carrier's.
  virtual bool flush() = 0;
  /// Ends the stream (pending reads are canceled); what the result means is the carrier's.
  virtual bool terminate() = 0;
  /// The carrier's count of errors.
  virtual unsigned long errorCount() const = 0;
  /// Hands a failure of a layer above to the carrier, which counts and handles it; the
  /// serialization layer reports every failure of its read and write paths this way.
  virtual void reportError(const stream::TransportException& error) = 0;
  /// One read: the handler is called once, with a message and false, or empty and true.
  virtual void readMessageAsync(ReadAsyncHandler&& handler) = 0;
  /// Continuous read: the handler is called for every delivered message.
  virtual void readAllMessages(ReadAsyncHandler&& handler) = 0;
};

}  // namespace orvell::zentari::carrier::message
