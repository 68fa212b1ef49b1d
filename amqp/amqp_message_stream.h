// A carrier MessageStream over an AMQP 0-9-1 broker, so that the two sides of a session
// run in different processes or on different machines. SerializationStream::create takes
// it as it takes the in-memory loopback pair.
//
// Write side: the frames of one start/end bracket are gathered into one encoded body (the
// wire codec) and published as one AMQP message when the end frame arrives, so the broker
// never holds half a wire message. An envelope goes to its routing's destination exchange
// with the destination queue as routing key; a message without a routing frame goes to
// the plain destination of the options. Publishes are mandatory and confirmed. Every
// failure of a published message (returned as unroutable, nacked, its channel closed,
// its connection lost) becomes exactly one report with the wire message id; flush() waits
// for the outstanding confirms and says false if any message failed since the last flush.
// A message without a confirm at a lost connection (or past AmqpOptions::confirmTimeout),
// or nacked, is first published again, up to AmqpOptions::resendLimit times, in its order
// and ahead of newer ones (reported category::resent, not failed).
//
// Read side: a consumer on the stream's own queue with a bounded prefetch. Decoded
// MultiMessages are delivered on the stream's completion threads with the read contract
// every carrier of this project shares (stated at the unit that implements it,
// dispatch/detail/read_dispatcher.h in the source tree). A delivery is acknowledged after
// its handler returns and once every message written on this stream before that (what
// the handler wrote, its reply included) has been published and answered by the broker
// (confirmed, or failed and reported): a server that dies between handling a request and
// publishing its reply loses no request, the broker hands it to the next consumer (at
// least once); a redelivery of a message already handed to a
// handler is dropped (by message key within a bounded window); a body that does not
// decode, and a delivery the layer above reports unreadable while its handler runs, is
// reported once and, with dead-lettering (AmqpOptions::deadLetter, on for a durable
// stream), rejected to the own queue's dead-letter exchange, else acknowledged away.
//
// Threads: one connection thread owns the connection (the client library is not
// thread-safe); writers hand finished bodies to it through a bounded queue, completion
// threads hand it their acknowledgements. A lost connection is rebuilt with bounded
// back-off, on the next node of AmqpOptions::urls when there are several, and everything
// declared is declared again; a listed queue the broker refuses
// then (its node down) is reported once (category::queueUnavailable) and left out, so that the
// stream goes on with its other queues. Reports never contain the password.
//
// Ending: a pending read's handler may hold what holds this stream (a serialization
// stream's read adapter does), so the stream's end is where those handlers go.
// terminate() and the destruction, called on any thread but those named below,
// cancel the pending reads, wait until the completion threads have run those
// cancellations and released the handlers, and join the threads: nothing of the stream
// runs once they return, and what the handlers held was released before (on a completion
// thread, while the caller still holds the stream, so that the stream itself goes on the
// caller's thread). Each waits at most 10 seconds for a handler still running: terminate()
// then leaves the completion threads to the destruction, and the destruction reports it
// (category::terminated, message id 0) and detaches them. Called on the stream's
// connection thread (from AmqpOptions::onReport) or on a completion thread of any AMQP
// stream (from a read handler) neither waits: it could wait for itself, or for a handler
// that waits for the caller. terminate() then only cancels, and a destruction there
// detaches the threads, which finish on their own.
//
// The parts, each an internal header in amqp/detail/ with a source of the same name in
// amqp/ (broker_connection, redelivery_window and stream_parts are headers only):
//   message_gatherer   writers' frames into the encoded body of their bracket, with its
//                      destination (routing_destination reads the routing frame's);
//   write_handoff      the bounded queue of finished bodies and the acknowledgements due,
//                      from writers and completion threads to the connection thread, its
//                      wake-up and the stream's stop;
//   confirm_ledger     messages handed in and not yet confirmed, the failure since the
//                      last flush (what flush() waits for), confirm tags to wire ids;
//   broker_connection  what the connection thread needs of a connection (publishes, acks,
//                      what the broker sends as typed events), so that it can be scripted;
//   amqp_connection    that connection over the client library, its one user:
//                      declarations, publishes, acks, events;
//   send_watchdog      the bound on one send blocked on a full socket (it shuts the
//                      socket down after two heartbeat intervals);
//   acknowledgement_gate  the acknowledgement rule, the one place that decides when a
//                      delivery's acknowledgement goes out (and its key is recorded);
//   connection_thread  the thread that runs the connection: publishes, confirms, returns,
//                      deliveries, reconnection;
//   delivery_queue     the read side: the redelivery window (redelivery_window, kept
//                      on disk by handled_key_store when asked) and acknowledgements on
//                      top of the shared read dispatcher (dispatch/detail/read_dispatcher.h);
//   report_log         reports kept, counted and passed to AmqpOptions::onReport;
//   stream_parts       the parts of one stream, shared with its threads;
// and amqp_message_stream.cpp wires them into this class.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "amqp/amqp_options.h"
#include "amqp/export.h"
#include "interfaces/carrier/message_stream.h"

namespace orvell::msg_svc::amqp {

/// A carrier MessageStream over an AMQP 0-9-1 broker (see the rules at the top of
/// amqp/amqp_message_stream.h). Made only by create(); shared through std::shared_ptr.
/// Every operation may be called from any thread, read handlers included; handlers run on
/// the stream's completion threads, reports on the thread that finds the failure.
class ORVELL_AMQP_API AmqpMessageStream final : public zentari::carrier::message::MessageStream,
                                                public std::enable_shared_from_this<AmqpMessageStream> {
  struct Key {
    explicit Key() = default;
  };

 public:
  /// The parts the stream shares with its threads (defined in the library's sources).
  struct Parts;

  /// Parses the URL, connects and declares on the calling thread, then starts the connection
  /// thread and `options.completionThreads` completion threads. Throws
  /// std::invalid_argument for no completion thread, a write queue capacity of 0 or an
  /// `x-queue-type` among a queue's arguments;
  /// TransportException (message id 0, the password masked) when the URL is malformed
  /// (category malformedUrl, see parseUrl) or the first connection fails: nothing
  /// listens at the address (brokerUnreachable), the broker refuses the login
  /// (loginRefused) or the virtual host (noVirtualHost), or a declaration or anything
  /// else fails (connectFailed); std::runtime_error when AmqpOptions::handledKeysStore
  /// cannot be opened, or another stream (of this process or another) holds its folder; std::system_error when
  /// a thread cannot be started (the started ones are stopped).
  static std::shared_ptr<AmqpMessageStream> create(AmqpOptions options);

  /// Only create() can call it (Key is private).
  AmqpMessageStream(Key, std::shared_ptr<Parts> parts);
  /// Terminates the stream (messages not yet published are reported category::terminated),
  /// runs the cancellations of the pending reads and joins its threads (waiting at most 10
  /// seconds for a handler still running); on a completion
  /// thread of an AMQP stream or its connection thread it detaches them instead, and they
  /// finish on their own (see "Ending" at the top of amqp/amqp_message_stream.h).
  ~AmqpMessageStream() override;

  /// Takes the frame over and gathers it into the body of its start/end bracket; the end
  /// frame hands the finished body to the connection thread, waiting for room in the write
  /// queue up to AmqpOptions::writeQueueWait. An envelope goes where the receiver's
  /// decoding of its routing frame says. A frame outside a bracket, a message without a
  /// destination, a routing frame the receiver would refuse, a message over the receiver's
  /// limits and a full queue are reported (category::frameOutsideMessage,
  /// category::noDestination, category::routingRefused, category::overLimits,
  /// category::writeQueueFull) and not published, not thrown. At most 16 messages are
  /// open (started, not ended) at once: a start frame beyond that drops the oldest open
  /// one, reported as category::unfinishedMessage. Throws
  /// std::invalid_argument for an empty pointer,
  /// TransportException (category::terminated, frame left with the caller) after terminate, and
  /// passes on the wire codec's TransportException for a bracket it refuses (the bracket
  /// is dropped, the frame taken).
  void writeFrame(std::unique_ptr<zentari::carrier::framing::Frame>& frame) override;
  /// Waits (up to AmqpOptions::flushTimeout) until every message handed in is confirmed
  /// or failed. False when a message failed since the last flush, on timeout, and after
  /// terminate; true otherwise.
  bool flush() override;
  /// Stops writing (later writes throw category::terminated), reports each message not yet
  /// published (category::terminated), tells the connection thread to acknowledge the
  /// handled deliveries whose writes are out (see the acknowledgement rule at the top) and
  /// close the connection, and cancels the pending and later reads (handlers get (empty,
  /// true) on a completion thread, or on the calling thread once the completion threads are
  /// gone). Deliveries not yet handed out are dropped unacknowledged, so the broker hands
  /// them to another consumer. Except on a completion thread of an AMQP stream or this
  /// stream's connection thread it then waits (up to 10 seconds) until the canceled
  /// handlers have run and been released, and joins the threads (see "Ending" at the top
  /// of amqp/amqp_message_stream.h). Does not throw. True
  /// for the call that terminated the stream, false for later calls.
  bool terminate() override;
  /// Reports (the carrier's own and those given to reportError) plus read handlers that
  /// threw.
  unsigned long errorCount() const override;
  /// Keeps the failure among reports(), counts it in errorCount() and passes it to
  /// AmqpOptions::onReport on the calling thread. Made on a completion thread while a
  /// read handler runs, with that delivery's wire message id (a serialization stream's
  /// read failure), it also refuses the delivery: with dead-lettering on it is rejected to
  /// the dead-letter exchange when its handler has returned, instead of acknowledged.
  void reportError(const zentari::carrier::stream::TransportException& error) override;
  ///@{
  /// One read, or the continuous read: the handler gets each decoded MultiMessage and
  /// false on a completion thread, the oldest one-shot read first, else the continuous
  /// read; a delivery is acknowledged after its handler returns (see the acknowledgement
  /// rule at the top). A second continuous read replaces the first, whose handler is
  /// canceled. After terminate the handler is canceled with (empty, true) on a completion
  /// thread. A handler that throws is caught and counted (handlerFailures()). Both throw
  /// std::invalid_argument for an empty handler.
  void readMessageAsync(ReadAsyncHandler&& handler) override;
  void readAllMessages(ReadAsyncHandler&& handler) override;
  ///@}

  /// The URL of the first node (AmqpOptions::url, else the first of AmqpOptions::urls)
  /// with its password masked, for texts shown to people.
  const std::string& redactedUrl() const;
  /// The redacted URL of the node served now (while reconnecting: the one served last).
  const std::string& connectedNode() const;
  /// Whether the connection thread holds a live connection now (false while it reconnects).
  bool connected() const;
  /// Waits until at least `count` messages were handed to handlers here and those calls
  /// returned. False on timeout.
  bool waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const;

  unsigned long messagesPublished() const noexcept;  ///< bodies published (each attempt)
  /// Publishes the broker confirmed as stored (not those it returned as unroutable).
  unsigned long messagesConfirmed() const noexcept;
  unsigned long messagesDelivered() const;  ///< handed to read handlers
  /// Deliveries dropped because their message key was handed to a handler before.
  unsigned long redeliveriesDropped() const;
  /// Connections rebuilt after a loss.
  unsigned long reconnections() const noexcept;
  /// Messages put back to be published again for want of a confirm (AmqpOptions::resendLimit).
  unsigned long messagesResent() const noexcept;
  /// Read handlers that threw (caught on the completion thread).
  unsigned long handlerFailures() const;
  /// Decoded messages held for a read or a running handler now; the prefetch bounds it.
  std::size_t messagesWaiting() const;
  /// The most messagesWaiting() has been so far.
  std::size_t peakMessagesWaiting() const;
  /// Copies of the most recent reports (the last 1024), oldest first.
  std::vector<zentari::carrier::stream::TransportException> reports() const;

 private:
  void shutdown() noexcept;
  // Whether the calling thread is this stream's connection thread or a completion thread
  // (of any AMQP stream), which must not wait for handlers.
  bool onOwnThread() const noexcept;

  std::shared_ptr<Parts> parts_;
  std::mutex threadsLock_;            // joining and detaching threads_
  std::vector<std::thread> threads_;  // the connection thread, then the completion threads
  std::thread::id connectionThread_;  // threads_[0]'s, kept after it is joined
};

}  // namespace orvell::msg_svc::amqp
