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
//
// Read side: a consumer on the stream's own queue with a bounded prefetch. Decoded
// MultiMessages are delivered on the stream's completion threads with the loopback pair's
// contract (loopback.h): the oldest pending one-shot read first, else the continuous
// read; a second continuous read replaces the first (whose handler is canceled);
// terminate() cancels pending reads with (empty, true) on a completion thread and later
// reads are canceled at once. A delivery is acknowledged after its handler returns
// (at least once); a redelivery of a message already handed to a handler is dropped (by
// message key within a bounded window); a body that does not decode is reported once
// (kUndecodable) and acknowledged away.
//
// Threads: one I/O thread owns the connection (the client library is not thread-safe);
// writers hand finished bodies to it through a bounded queue, completion threads hand it
// their acknowledgements. A lost connection is rebuilt with bounded back-off, and
// everything declared is declared again. Reports never contain the password.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "amqp/amqp_options.h"
#include "amqp/export.h"
#include "interfaces/carrier/message_stream.h"

namespace orvell::msg_svc::amqp {

class ORVELL_AMQP_API AmqpMessageStream final : public zentari::carrier::message::MessageStream {
  struct Key {
    explicit Key() = default;
  };

 public:
  struct Core;

  // Connects on the calling thread and starts the stream's threads. Throws
  // std::invalid_argument for a bad URL or options, TransportException (kConnectFailed)
  // when the first connection or one of the declarations fails.
  static std::shared_ptr<AmqpMessageStream> create(AmqpOptions options);

  AmqpMessageStream(Key, std::shared_ptr<Core> core);
  ~AmqpMessageStream() override;

  // Throws std::invalid_argument for an empty pointer and TransportException
  // (kTerminated, frame left with the caller) after terminate. Waits for room in the write
  // queue when the end frame completes a message.
  void writeFrame(std::unique_ptr<zentari::carrier::framing::Frame>& frame) override;
  // Waits (up to flushTimeout) until every message handed in is confirmed or failed.
  // False when one failed since the last flush, on timeout, and after terminate.
  bool flush() override;
  // True for the call that terminated the stream, false for later calls.
  bool terminate() override;
  // Reports (the carrier's own and reportError's) plus read handlers that threw.
  unsigned long errorCount() const override;
  void reportError(const zentari::carrier::stream::TransportException& error) override;
  // Both throw std::invalid_argument for an empty handler.
  void readMessageAsync(ReadAsyncHandler&& handler) override;
  void readAllMessages(ReadAsyncHandler&& handler) override;

  // The URL with its password masked, for texts shown to people.
  const std::string& redactedUrl() const;
  bool connected() const;
  // Waits until `count` messages were handed to handlers here and those calls returned.
  bool waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const;

  unsigned long messagesPublished() const noexcept;
  unsigned long messagesConfirmed() const noexcept;
  unsigned long messagesDelivered() const;
  unsigned long redeliveriesDropped() const;
  unsigned long reconnections() const noexcept;
  unsigned long handlerFailures() const;
  // Decoded messages held for a read or a running handler, now and at most so far; the
  // prefetch bounds both.
  std::size_t messagesWaiting() const;
  std::size_t peakMessagesWaiting() const;
  // The most recent reports (bounded), oldest first.
  std::vector<zentari::carrier::stream::TransportException> reports() const;

 private:
  void shutdown() noexcept;

  std::shared_ptr<Core> core_;
  std::vector<std::thread> threads_;  // the I/O thread, then the completion threads
};

}  // namespace orvell::msg_svc::amqp
