// The read side of the AMQP carrier stream: what AMQP adds to the carriers' shared read
// dispatcher (dispatch/detail/read_dispatcher.h, which states the read contract). A
// delivery whose message key was handed on before is a redelivery (its acknowledgement
// was lost with a connection): it is dropped and acknowledged at once. Every other
// delivery is acknowledged through the ack callback once its handler has returned.
//
// With a handled-keys store (handled_key_store.h) the window outlives the process: it
// starts with the keys the store kept, and each delivery's key is recorded there once its
// handler has returned and what the handler wrote is out (the acknowledgement gate,
// acknowledgement_gate.h, calls recordReleased just before the acknowledgement), so a server started again on the same
// store drops a redelivery of what was handled before, and never one whose reply was
// lost. A delivery whose writes were out but whose key was not yet recorded when the
// process died is the one gap: it runs again.
//
// With a refuse function (dead-lettering on), a delivery whose handler made a report with
// the delivery's wire message id (noteRefusal, from the stream's reportError on the
// completion thread running that handler: the layer above could not read it) is handed to
// the refuse function instead of the ack function once its handler has returned.
//
// push() is called by the connection thread only (the redelivery window is its own); the rest is
// thread-safe. serve() runs on each completion thread until stop().
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "amqp/detail/acknowledgement_gate.h"
#include "amqp/detail/handled_key_store.h"
#include "amqp/detail/redelivery_window.h"
#include "dispatch/detail/read_dispatcher.h"
#include "interfaces/carrier/message.h"

namespace orvell::msg_svc::amqp::detail {

class DeliveryQueue {
 public:
  using ReadAsyncHandler = dispatch::ReadAsyncHandler;
  // Called with a delivery's tag and connection generation when it may be acknowledged.
  using AckFunction = std::function<void(std::uint64_t deliveryTag, std::uint64_t generation)>;

  // Called with the text of a failed record into the store (the delivery is still
  // acknowledged: its handler has run).
  using StoreFailureFunction = std::function<void(const std::string& text)>;

  // `store` (may be empty: the window is in memory only) holds the handled keys across
  // restarts.
  DeliveryQueue(std::size_t redeliveryWindow, std::chrono::microseconds idleSpin, AckFunction ack,
                std::unique_ptr<HandledKeyStore> store = nullptr, StoreFailureFunction storeFailed = {},
                AckFunction refuse = {});
  // A report with wire message id `messageId` was made on the calling thread: when that is
  // a completion thread running the handler of this queue's delivery of that id, the
  // delivery is refused.
  void noteRefusal(unsigned long messageId);

  // A decoded delivery from the connection thread; dropped (not acknowledged) once terminated.
  void push(std::unique_ptr<zentari::carrier::message::MultiMessage> message, const std::string& key,
            std::uint64_t deliveryTag, std::uint64_t generation);
  void readOnce(ReadAsyncHandler&& handler) { reads_.readOnce(std::move(handler)); }
  void readAll(ReadAsyncHandler&& handler) { reads_.readAll(std::move(handler)); }
  // Cancels the pending reads and drops waiting deliveries; later reads are canceled.
  void terminate() { reads_.terminate(); }
  // As terminate, and the completion threads leave serve() once nothing is left to run.
  void stop() { reads_.stop(); }
  // A completion thread is counted before it starts (uncounted if it cannot start).
  void countServer() { reads_.countServer(); }
  void uncountServer() { reads_.uncountServer(); }
  // The loop of one completion thread.
  void serve() { reads_.serve(); }
  // On a completion thread of any AMQP stream (they share one dispatcher group): a stream
  // must not wait for its handlers or join threads from there.
  bool onCompletionThread() const noexcept { return reads_.onServingThread(); }
  // After terminate() or stop(): whether every handler that was running returned, and its
  // acknowledgement was handed on, within `timeout`.
  bool waitHandlersHeard(std::chrono::milliseconds timeout) const { return reads_.waitHandlersHeard(timeout); }
  // After stop(): whether every completion thread left serve() within `timeout`.
  bool waitServersGone(std::chrono::milliseconds timeout) const { return reads_.waitServersGone(timeout); }

  // Whether there is a store to record released deliveries in.
  bool recordsKeys() const noexcept { return store_ != nullptr; }
  // Connection thread, before it acknowledges them (AcknowledgementGate::RecordKeys):
  // records the keys of these deliveries in the store in one transaction (a failure goes
  // to the store-failure callback).
  void recordReleased(const std::vector<Released>& released);

  bool waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const {
    return reads_.waitDelivered(count, timeout);
  }
  unsigned long delivered() const noexcept { return reads_.delivered(); }
  unsigned long duplicates() const noexcept { return duplicates_; }
  unsigned long handlerFailures() const noexcept { return reads_.handlerFailures(); }
  std::size_t waiting() const { return reads_.waiting(); }          // held for a read or in a running handler
  std::size_t peakWaiting() const { return reads_.peakWaiting(); }  // the most so far

 private:
  void released(const dispatch::Receipt& receipt);

  const AckFunction ack_;
  const AckFunction refuse_;
  // With a refuse function: the wire message id of each delivery handed on, by connection
  // generation and tag, until its handler has returned.
  std::mutex idsLock_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, unsigned long> idsInFlight_;
  const std::unique_ptr<HandledKeyStore> store_;
  const StoreFailureFunction storeFailed_;
  RedeliveryWindow window_;
  // With a store: the keys of the deliveries handed on, by connection generation and tag,
  // until they are released.
  std::mutex keysLock_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> keysInFlight_;
  std::atomic<unsigned long> duplicates_{0};
  dispatch::ReadDispatcher reads_;
};

}  // namespace orvell::msg_svc::amqp::detail
