// Test kit: a connected pair of carrier streams in memory (a test double of the carrier).
// With it a client and a server SerializationStream run in one process without a
// network. Frames written on one end are assembled (FrameAssembler) into closed
// MultiMessages and delivered to the other end's pending reads on that end's completion
// threads, never on the writer's thread.
//
// Rules the serialization layer and tests can rely on:
// - Messages reach the peer in the order their end frames were written; while the peer
//   has no pending read they wait, in order.
// - A delivery completes the oldest pending one-shot read first, else the continuous
//   read. With one completion thread deliveries run one at a time, in order; with more,
//   continuous-read deliveries may run concurrently.
// - terminate() cancels pending reads (handlers get (empty, true) on a completion
//   thread), drops waiting messages, and closes the end both ways: writeFrame then throws
//   TransportException (category "LoopbackMessageStream::Terminated", frame left with
//   the caller), later reads are canceled at once, and messages sent to it are dropped.
// - A pending read owns its handler until it completes or is canceled; a handler that
//   holds its own stream keeps it alive until terminate() (the serialization layer's read
//   adapters rely on exactly that).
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
// - A handler that throws is caught on the completion thread and counted in
//   handlerFailures() and errorCount().
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "testkit/carrier.h"
#include "testkit/export.h"

namespace orvell::msg_svc::testkit {

struct ORVELL_TESTKIT_API LoopbackOptions {
  std::size_t completionThreads = 1;  // per end; at least 1
};

class LoopbackMessageStream;

class ORVELL_TESTKIT_API LoopbackPair {
 public:
  LoopbackPair() noexcept;  // empty: no ends, no threads
  LoopbackPair(LoopbackPair&& other) noexcept;
  // Ends the pair held before (as the destructor does), then takes over other's.
  LoopbackPair& operator=(LoopbackPair&& other) noexcept;
  ~LoopbackPair();

  // Terminates both ends (releasing the handlers of their pending reads) and joins the
  // completion threads, after the handlers still running have returned.
  void terminate();

  std::shared_ptr<LoopbackMessageStream> client;
  std::shared_ptr<LoopbackMessageStream> server;

 private:
  friend LoopbackPair makeLoopbackPair(LoopbackOptions options);
  struct Threads;
  void end() noexcept;

  std::unique_ptr<Threads> threads_;
};

// Throws std::invalid_argument when completionThreads is 0.
ORVELL_TESTKIT_API LoopbackPair makeLoopbackPair(LoopbackOptions options = {});

class ORVELL_TESTKIT_API LoopbackMessageStream : public MessageStream {
  struct Key {
    explicit Key() = default;
  };

 public:
  struct Core;

  LoopbackMessageStream(Key, std::shared_ptr<Core> core);
  ~LoopbackMessageStream() override;

  // Throws std::invalid_argument for an empty pointer, TransportException after terminate.
  void writeFrame(std::unique_ptr<framing::Frame>& frame) override;
  // False once the end is terminated.
  bool flush() override;
  // True for the call that terminated the end, false for later calls.
  bool terminate() override;
  // reportError calls + assembler errors of frames written here + handler failures.
  unsigned long errorCount() const override;
  void reportError(const stream::TransportException& error) override;
  // Both throw std::invalid_argument for an empty handler. A second continuous read
  // replaces the first, whose handler is canceled.
  void readMessageAsync(ReadAsyncHandler&& handler) override;
  void readAllMessages(ReadAsyncHandler&& handler) override;

  // Waits until no delivery or cancellation is running or runnable (messages may still
  // wait for a read). False on timeout.
  bool waitIdle(std::chrono::milliseconds timeout) const;
  // Waits until at least `count` messages were handed to this end's handlers and those
  // calls returned. False on timeout.
  bool waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const;

  unsigned long framesWritten() const noexcept;      // accepted by writeFrame on this end
  unsigned long messagesDelivered() const noexcept;  // handed to this end's read handlers
  // Addressed to this end and discarded (terminated or destroyed first), or assembled
  // here after the peer was gone.
  unsigned long messagesDropped() const noexcept;
  unsigned long assemblerErrors() const noexcept;
  unsigned long handlerFailures() const noexcept;
  std::size_t messagesWaiting() const;
  std::size_t pendingReadCount() const;
  bool terminated() const;
  std::vector<stream::TransportException> reports() const;

 private:
  friend LoopbackPair makeLoopbackPair(LoopbackOptions options);
  std::shared_ptr<Core> core_;
};

}  // namespace orvell::msg_svc::testkit
