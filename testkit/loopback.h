// Test kit: a connected pair of carrier streams in memory (a test double of the carrier).
// With it a client and a server SerializationStream run in one process without a
// network. Frames written on one end are assembled (FrameAssembler) into closed
// MultiMessages and delivered to the other end's pending reads on that end's completion
// threads, never on the writer's thread.
//
// Rules the serialization layer and tests can rely on:
// - Reads keep the read contract every carrier of this project shares (stated once, at
//   the unit that implements it: dispatch/detail/read_dispatcher.h in the source tree):
//   the pick order of one-shot and continuous reads, cancellation, and a handler that
//   holds its own stream keeping it alive until terminate() (the serialization layer's
//   read adapters rely on exactly that).
// - Messages reach the peer in the order their end frames were written; while the peer
//   has no pending read they wait, in order.
// - terminate() cancels the pending reads, drops waiting messages, and closes the end
//   both ways: writeFrame then throws TransportException (category
//   "LoopbackMessageStream::Terminated", frame left with the caller), later reads are
//   canceled at once, and messages sent to it are dropped.
// - A message without a root frame (framing::isRootFrame) never reaches the peer: its end
//   frame is taken, and the writing end reports it (category
//   "LoopbackMessageStream::NoRootFrame", testkit/categories.h).
// - The pair owns the completion threads of both ends; its ends work while it lives.
//   LoopbackPair::terminate() and the pair's destruction terminate both ends, wait for
//   every handler still running and every cancellation, and join the threads: whatever
//   the handlers held (a serialization stream holding this carrier, say) is destroyed
//   before they return, so nothing of a stream outlives the pair's owner. Called on one
//   of the pair's own completion threads they cannot wait (a thread would wait for
//   itself, or for a handler waiting for it): terminate() then only terminates and
//   stops the threads, which are joined by the pair's destruction; a destruction there
//   detaches them, and they finish their current handler on their own.
// - Destroying one end cancels its pending reads and, except on one of the pair's
//   completion threads, waits until those cancellations and its running handlers are
//   done. Once the pair's threads are gone, reads are canceled on the caller's thread.
// - A handler that throws is counted in handlerFailures() and errorCount().
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "testkit/carrier.h"
#include "testkit/export.h"

namespace orvell::msg_svc::testkit {

/// How makeLoopbackPair builds a pair.
struct ORVELL_TESTKIT_API LoopbackOptions {
  std::size_t completionThreads = 1;  ///< per end; at least 1
};

class LoopbackMessageStream;

/// Two connected in-memory carrier streams and the completion threads of both. Move-only;
/// its ends work while it lives (see the rules at the top of testkit/loopback.h).
class ORVELL_TESTKIT_API LoopbackPair {
 public:
  /// An empty pair: no ends, no threads.
  LoopbackPair() noexcept;
  /// Takes over other's ends and threads; other is empty afterwards.
  LoopbackPair(LoopbackPair&& other) noexcept;
  /// Ends the pair held before (as the destructor does), then takes over other's.
  LoopbackPair& operator=(LoopbackPair&& other) noexcept;
  /// Terminates both ends, waits for the handlers still running and for the cancellations,
  /// and joins the threads; on one of the pair's own completion threads it cannot wait and
  /// detaches them instead.
  ~LoopbackPair();

  /// Terminates both ends (releasing the handlers of their pending reads) and joins the
  /// completion threads, after the handlers still running have returned. Called on one of
  /// the pair's own completion threads it only terminates and stops them; the destruction
  /// joins them. Does nothing on an empty pair; a second call finds nothing left to do.
  void terminate();

  std::shared_ptr<LoopbackMessageStream> client;  ///< frames written here reach server
  std::shared_ptr<LoopbackMessageStream> server;  ///< frames written here reach client

 private:
  friend LoopbackPair makeLoopbackPair(LoopbackOptions options);
  struct Threads;
  void end() noexcept;

  std::unique_ptr<Threads> threads_;
};

/// A connected pair with `options.completionThreads` completion threads per end, started
/// before it returns. Throws std::invalid_argument when completionThreads is 0, and
/// std::system_error when a thread cannot be started (the threads already started are
/// joined).
ORVELL_TESTKIT_API LoopbackPair makeLoopbackPair(LoopbackOptions options = {});

/// One end of a loopback pair (see the rules at the top of testkit/loopback.h). Made only
/// by makeLoopbackPair; shared through std::shared_ptr. Every operation may be called from
/// any thread, read handlers included; handlers run on this end's completion threads.
class ORVELL_TESTKIT_API LoopbackMessageStream : public MessageStream {
  struct Key {
    explicit Key() = default;
  };

 public:
  /// The state an end shares with its pair and its peer (defined in loopback.cpp).
  struct Core;

  /// Only makeLoopbackPair can call it (Key is private).
  LoopbackMessageStream(Key, std::shared_ptr<Core> core);
  /// Cancels the pending reads and, except on one of the pair's completion threads, waits
  /// until those cancellations and the handlers still running are done.
  ~LoopbackMessageStream() override;

  /// Takes the frame over and assembles it; the message it closes goes to the peer, unless
  /// it has no root frame: that one is reported on this end (reportError, category
  /// "LoopbackMessageStream::NoRootFrame") and dropped. Throws
  /// std::invalid_argument for an empty pointer, and TransportException (category
  /// "LoopbackMessageStream::Terminated") after terminate, the frame left with the caller.
  void writeFrame(std::unique_ptr<framing::Frame>& frame) override;
  /// False once the end is terminated, and once after a message written here was refused
  /// for having no root frame (the AMQP carrier's flush() answers the same).
  bool flush() override;
  /// Cancels the pending reads (handlers get (empty, true) on a completion thread), drops
  /// waiting messages and closes the end both ways. True for the call that terminated the
  /// end, false for later calls.
  bool terminate() override;
  /// reportError calls + assembler errors of frames written here + handler failures.
  unsigned long errorCount() const override;
  /// Records the failure (see reports()) and counts it in errorCount().
  void reportError(const stream::TransportException& error) override;
  ///@{
  /// One read, or the continuous read; the handler runs on a completion thread, or is
  /// canceled at once after terminate. Both throw std::invalid_argument for an empty
  /// handler. A second continuous read replaces the first, whose handler is canceled.
  void readMessageAsync(ReadAsyncHandler&& handler) override;
  void readAllMessages(ReadAsyncHandler&& handler) override;
  ///@}

  /// Waits until no delivery or cancellation is running or runnable (messages may still
  /// wait for a read). False on timeout.
  bool waitIdle(std::chrono::milliseconds timeout) const;
  /// Waits until at least `count` messages were handed to this end's handlers and those
  /// calls returned. False on timeout.
  bool waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const;

  unsigned long framesWritten() const noexcept;      ///< accepted by writeFrame on this end
  unsigned long messagesDelivered() const noexcept;  ///< handed to this end's read handlers
  /// Addressed to this end and discarded (terminated or destroyed first), or assembled
  /// here after the peer was gone.
  unsigned long messagesDropped() const noexcept;
  /// Frames written here that the assembler dropped (outside a bracket, or of a bracket a
  /// new start frame cut off).
  unsigned long assemblerErrors() const noexcept;
  /// Handlers of this end that threw (caught on the completion thread).
  unsigned long handlerFailures() const noexcept;
  /// Messages delivered to this end that wait for a read.
  std::size_t messagesWaiting() const;
  /// One-shot reads waiting for a message, plus 1 for a continuous read.
  std::size_t pendingReadCount() const;
  /// Whether the end (or the pair) has been terminated.
  bool terminated() const;
  /// Copies of the failures given to reportError, oldest first.
  std::vector<stream::TransportException> reports() const;

 private:
  friend LoopbackPair makeLoopbackPair(LoopbackOptions options);
  std::shared_ptr<Core> core_;
};

}  // namespace orvell::msg_svc::testkit
