// The read side of the carriers with completion threads (the AMQP carrier and the test
// kit's loopback pair): delivered messages waiting for a read, the pending reads, the
// cancellations owed, and the loop each completion thread runs. A carrier pushes the
// messages it receives and hands the reads of its stream here; what it adds of its own
// (AMQP: the redelivery window, acknowledgements) stays with it, the latter through the
// callback that runs once a delivery's handler has returned.
//
// The read contract, the one every carrier of this project keeps (the recording stream
// too, except that its test completes reads on its own thread):
// - A message completes the oldest pending one-shot read first, else the continuous read;
//   while no read is pending messages wait, in the order they came. With one completion
//   thread handlers run one at a time in that order; with more, continuous-read
//   deliveries may run concurrently.
// - A second continuous read replaces the first, whose handler is canceled.
// - A canceled read's handler gets (empty, true), on a completion thread; once no
//   completion thread is left, on the thread that canceled it.
// - terminate() cancels the pending reads, drops the waiting messages, and cancels every
//   later read at once; stop() does the same and lets the completion threads run out
//   once nothing is left to run.
// - A pending read owns its handler until it completes or is canceled, and the handler
//   is destroyed outside every lock before the call counts as done: a handler may hold
//   the last reference to its own stream.
// - A handler that throws is caught on the completion thread and counted.
//
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "dispatch/detail/pending_reads.h"

namespace orvell::msg_svc::dispatch {

// What a carrier needs back once a delivery's handler has returned; its meaning is the
// carrier's (the AMQP carrier: the delivery tag and the connection it came on).
struct Receipt {
  std::uint64_t tag = 0;
  std::uint64_t generation = 0;
};

class ReadDispatcher {
 public:
  // Called with a delivery's receipt once its handler has returned (thrown included).
  using HandledFunction = std::function<void(const Receipt&)>;

  struct Settings {
    // How long an idle completion thread looks for a message before it sleeps.
    std::chrono::microseconds idleSpin{0};
    // Dispatchers whose threads count as one's own for onServingThread() (a loopback
    // pair's two ends); 0 for a group of its own.
    std::uint64_t group = 0;
    HandledFunction handled;
  };

  explicit ReadDispatcher(Settings settings);
  ReadDispatcher(const ReadDispatcher&) = delete;
  ReadDispatcher& operator=(const ReadDispatcher&) = delete;

  // A new group number for Settings::group.
  static std::uint64_t newGroup() noexcept;

  // Queues a delivered message; false once terminated (the message is destroyed).
  bool push(std::unique_ptr<Message> message, Receipt receipt = {});
  void readOnce(ReadAsyncHandler&& handler);
  void readAll(ReadAsyncHandler&& handler);
  // Both return how many waiting messages they dropped (see the contract above).
  std::size_t terminate();
  std::size_t stop();

  // A thread that is to run serve() is counted before it starts, so that no cancellation
  // is left to a thread that is not there; uncount it when it cannot be started.
  void countServer();
  void uncountServer();
  // The loop of one completion thread, until stop() and nothing left to run.
  void serve();
  // Runs, on the calling thread, the cancellations owed when no thread is left to run them.
  void runUnserved();
  // On one of the threads serving this dispatcher's group.
  bool onServingThread() const noexcept;

  // Waits until `count` deliveries were handled (the handlers returned). False on timeout.
  bool waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const;
  // Waits until nothing runs or could run now (messages may still wait for a read).
  bool waitIdle(std::chrono::milliseconds timeout) const;
  // Waits until no handler runs and no cancellation is owed.
  void waitQuiet() const;
  // After terminate() or stop(): waits until every handler that was running has returned
  // and its carrier has heard of it (HandledFunction), so that a carrier ending its
  // connection acknowledges them too. False on timeout.
  bool waitHandlersHeard(std::chrono::milliseconds timeout) const;
  // After stop(): waits until every counted thread has left serve(), so that the handlers
  // they ran, and what those held, are released. False on timeout.
  bool waitServersGone(std::chrono::milliseconds timeout) const;

  unsigned long delivered() const noexcept { return delivered_; }
  unsigned long handlerFailures() const noexcept { return handlerFailures_; }
  bool terminated() const;
  std::size_t messagesWaiting() const;  // waiting for a read
  std::size_t waiting() const;          // waiting, or in a running handler
  std::size_t peakWaiting() const;      // the most waiting() has been
  std::size_t pendingReadCount() const;

 private:
  struct Delivery {
    std::unique_ptr<Message> message;
    Receipt receipt;
  };
  struct Job {
    ReadCall call;
    std::unique_ptr<Message> message;
    Receipt receipt;
    bool canceled = false;
  };

  bool closedLocked() const { return terminated_ || stopping_; }
  bool deliverableLocked() const { return !inbox_.empty() && reads_.any(); }
  bool runnableLocked() const { return !cancellations_.empty() || deliverableLocked(); }
  void cancelLocked(ReadCall call);
  std::size_t close(bool stopping);
  bool takeJobLocked(Job& job);
  void run(Job& job);

  const std::chrono::microseconds idleSpin_;
  const std::uint64_t group_;
  const HandledFunction handled_;

  mutable std::mutex lock_;
  std::condition_variable work_;
  mutable std::condition_variable progress_;
  std::deque<Delivery> inbox_;
  std::atomic<std::size_t> inboxSize_{0};  // inbox_.size(), for the spin before sleeping
  PendingReads reads_;
  std::deque<Job> cancellations_;
  std::size_t running_ = 0;
  std::size_t unheard_ = 0;  // returned handlers whose carrier is being told (handled_)
  std::size_t serving_ = 0;
  std::size_t peakWaiting_ = 0;
  bool terminated_ = false;
  bool stopping_ = false;
  std::atomic<unsigned long> delivered_{0};
  std::atomic<unsigned long> handlerFailures_{0};
};

}  // namespace orvell::msg_svc::dispatch
