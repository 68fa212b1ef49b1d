// The hand-off from the AMQP carrier's writers and completion threads to its connection
// thread: the bounded queue of finished bodies, the acknowledgements due, and the wake-up
// of a connection thread that sleeps in poll() (an eventfd beside the connection's
// socket). It also owns the stream's stop: stop() refuses later bodies and
// acknowledgements, hands back the bodies still queued, and ends every wait here (the room
// a writer waits for, the connection thread's sleep and its back-off between connection
// attempts).
//
// Thread-safe: writers call enqueue, completion threads pushAck, the connection thread
// the rest.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "amqp/detail/acknowledgement_gate.h"
#include "amqp/detail/routing_destination.h"

namespace orvell::msg_svc::amqp::detail {

// A finished body on its way to the connection thread.
struct Outgoing {
  std::string body;
  Destination destination;
  std::string key;  // the AMQP message-id: "<sender>:<wire message id>"
  unsigned long wireId = 0;
  std::uint64_t seq = 0;  // its place among the bodies handed in (from 1), set by enqueue
  unsigned resends = 0;   // times it was put back to be published again
};

class WriteHandoff {
 public:
  enum class Handed {
    Queued,   // the connection thread has it
    Full,     // no room within the wait; the body is dropped
    Stopped,  // the stream stopped first; the body is dropped
  };

  // `ackWake`: how many acknowledgements are due before they are worth a wake-up of their
  // own (until then they ride along with the next round). Throws std::system_error when
  // no eventfd can be made.
  WriteHandoff(std::size_t capacity, std::size_t ackWake);
  ~WriteHandoff();
  WriteHandoff(const WriteHandoff&) = delete;
  WriteHandoff& operator=(const WriteHandoff&) = delete;

  // Queues the body, waiting for room up to `wait`, and no longer than the queue has been
  // full without a take for `wait` (so that writers queued behind one another elsewhere
  // do not wait one after the other); a queued body gets the next seq.
  Handed enqueue(Outgoing&& out, std::chrono::milliseconds wait);
  // Stamps the acknowledgement with the seq of the last body handed in so far (what the
  // handler wrote before it returned is at or below it) for the AcknowledgementGate, which
  // decides when it goes out. Also kept once stopped: the connection thread's last round,
  // after the handlers that were running have returned, sends what the gate releases.
  void pushAck(Ack ack);
  // The lowest seq not yet taken for publishing (one past the last when none waits); a
  // body dropped by stop() counts as never taken.
  std::uint64_t lowestUntaken();

  // connection thread: moves up to `most` bodies to the end of `batch` and every due
  // acknowledgement to `acks` (which it empties first).
  void take(std::deque<Outgoing>& batch, std::size_t most, std::vector<Ack>& acks);
  // connection thread: bodies taken but not published go back to the front, in their order.
  void putBack(std::deque<Outgoing>& batch);
  // connection thread: messages to publish again go back to the front, in their order, as
  // many as leave the queue within its capacity; those that do not fit (the last ones)
  // stay in `resend`.
  void putBackWithinCapacity(std::deque<Outgoing>& resend);
  // connection thread: the acknowledgements due, at shutdown.
  std::vector<Ack> takeAcks();
  // Bodies waiting, or enough acknowledgements to act on.
  bool hasWork() const noexcept { return work_.load(); }
  // Bodies waiting now (for the stream's observer).
  std::size_t depth();
  // connection thread: sleeps until `socket` is readable, a writer wakes it, the stream stops,
  // or `timeout` passes. Returns at once when there is work.
  void sleepUntilWork(int socket, std::chrono::milliseconds timeout);
  // connection thread: waits `delay` unless the stream stops first.
  void backOff(std::chrono::milliseconds delay);

  // Refuses later bodies and acknowledgements and ends every wait; returns the bodies
  // that were still queued. Later calls return nothing.
  std::deque<Outgoing> stop();
  bool stopped() const noexcept { return stopped_.load(); }

 private:
  void wake();

  const std::size_t capacity_;
  const std::size_t ackWake_;
  int wakeFd_ = -1;

  std::mutex lock_;
  std::condition_variable space_;
  std::deque<Outgoing> outbox_;
  std::vector<Ack> acks_;
  std::uint64_t lastSeq_ = 0;
  bool stalled_ = false;  // full, and nothing taken since stalledSince_
  std::chrono::steady_clock::time_point stalledSince_;
  std::uint64_t lowestDropped_ = UINT64_MAX;
  std::atomic<bool> work_{false};
  std::atomic<bool> sleeping_{false};
  std::atomic<bool> stopped_{false};

  // The back-off wait has nothing to do with the queue: a lock of its own.
  std::mutex stopLock_;
  std::condition_variable stopSignal_;
};

}  // namespace orvell::msg_svc::amqp::detail
