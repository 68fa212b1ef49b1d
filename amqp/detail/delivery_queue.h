// The read side of the AMQP carrier stream: decoded deliveries waiting for a read, the
// pending one-shot reads and the continuous read, and the loop its completion threads run.
// It keeps the loopback pair's contract (oldest one-shot read first, else the continuous
// read; a second continuous read cancels the first; after terminate every pending and
// later read is canceled with (empty, true) on a completion thread). A delivery whose key
// was handed to a handler before is dropped (a redelivery); every delivery handed out or
// dropped is acknowledged through the ack callback once its handler has returned.
//
// Thread-safe. serve() runs on each completion thread until stop().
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
#include <string>

#include "amqp/detail/redelivery_window.h"
#include "interfaces/carrier/message_stream.h"

namespace orvell::msg_svc::amqp::detail {

class DeliveryQueue {
 public:
  using ReadAsyncHandler = zentari::carrier::message::MessageStream::ReadAsyncHandler;
  // Called with a delivery's tag and connection generation when it may be acknowledged.
  using AckFunction = std::function<void(std::uint64_t deliveryTag, std::uint64_t generation)>;

  DeliveryQueue(std::size_t redeliveryWindow, std::chrono::microseconds idleSpin, AckFunction ack);

  // A decoded delivery from the I/O thread; dropped (not acknowledged) once terminated.
  void push(std::unique_ptr<zentari::carrier::message::MultiMessage> message, std::string key,
            std::uint64_t deliveryTag, std::uint64_t generation);
  void readOnce(ReadAsyncHandler&& handler);
  void readAll(ReadAsyncHandler&& handler);
  // Cancels the pending reads and drops waiting deliveries; later reads are canceled.
  void terminate();
  // As terminate, and the completion threads leave serve() once nothing is left to run.
  void stop();
  // The loop of one completion thread.
  void serve();
  static bool onCompletionThread() noexcept;

  bool waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const;
  unsigned long delivered() const;
  unsigned long duplicates() const;
  unsigned long handlerFailures() const;
  std::size_t waiting() const;      // held for a read or in a running handler
  std::size_t peakWaiting() const;  // the most so far

 private:
  struct Delivery {
    std::unique_ptr<zentari::carrier::message::MultiMessage> message;
    std::string key;
    std::uint64_t deliveryTag = 0;
    std::uint64_t generation = 0;
  };
  // A handler call to make: a delivery, or a cancellation (message empty, canceled true).
  struct Job {
    ReadAsyncHandler oneShot;
    std::shared_ptr<ReadAsyncHandler> continuous;
    std::unique_ptr<zentari::carrier::message::Message> message;
    std::uint64_t deliveryTag = 0;
    std::uint64_t generation = 0;
    bool canceled = false;
  };
  static Job cancellation(ReadAsyncHandler handler);
  static Job cancellation(std::shared_ptr<ReadAsyncHandler> handler);

  bool deliverableLocked() const { return !inbox_.empty() && (!oneShots_.empty() || continuous_); }
  bool closedLocked() const { return terminated_ || stopping_; }
  std::deque<Delivery> closeReadsLocked();
  void close(bool& flag);

  const std::chrono::microseconds idleSpin_;
  const AckFunction ack_;

  mutable std::mutex lock_;
  std::condition_variable work_;
  mutable std::condition_variable progress_;
  std::deque<Delivery> inbox_;
  std::atomic<std::size_t> inboxSize_{0};  // inbox_.size(), for the spin before sleeping
  std::deque<ReadAsyncHandler> oneShots_;
  std::shared_ptr<ReadAsyncHandler> continuous_;
  std::deque<Job> cancellations_;
  RedeliveryWindow window_;
  std::size_t running_ = 0;
  std::size_t peakWaiting_ = 0;
  unsigned long delivered_ = 0;
  unsigned long duplicates_ = 0;
  unsigned long handlerFailures_ = 0;
  bool terminated_ = false;
  bool stopping_ = false;
};

}  // namespace orvell::msg_svc::amqp::detail
