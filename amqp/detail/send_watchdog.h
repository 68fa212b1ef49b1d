// Bounds a send that blocks on a full socket: a broker that hangs in the middle of one
// large send stops reading, the socket's buffer fills, and the client library waits in
// the send with no time limit (the broker's heartbeats, which would tell, are read only
// after it). A watchdog thread of the connection looks at the send under way every
// quarter of the limit; one that has lasted longer than the limit gets the socket shut
// down (shutdown(2), from outside the blocked call), which ends the send with an error,
// so the connection counts as lost and the stream reconnects. The limit is two heartbeat
// intervals, as for a broker that is silent (AmqpConnection).
//
// The connection thread marks each send with a Sending guard (an atomic store at its
// start and end); the watchdog's thread runs until the watchdog is destroyed, which must
// happen before the socket is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace orvell::msg_svc::amqp::detail {

class SendWatchdog {
 public:
  // Watches `socket`; a send may last `limit` (more than 0). Throws std::system_error when
  // its thread cannot start.
  SendWatchdog(int socket, std::chrono::milliseconds limit);
  ~SendWatchdog();
  SendWatchdog(const SendWatchdog&) = delete;
  SendWatchdog& operator=(const SendWatchdog&) = delete;

  // One send under way, from its construction to its destruction; with no watchdog
  // (nullptr) it does nothing.
  class Sending {
   public:
    explicit Sending(SendWatchdog* watchdog) noexcept;
    ~Sending();
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;

   private:
    SendWatchdog* const watchdog_;
  };

  // Whether it shut the socket down (a send lasted longer than the limit).
  bool fired() const noexcept { return fired_; }
  std::chrono::milliseconds limit() const noexcept { return limit_; }

 private:
  void run();

  const int socket_;
  const std::chrono::milliseconds limit_;
  std::atomic<std::int64_t> sendingSince_{0};  // steady clock ticks; 0: no send under way
  std::atomic<bool> fired_{false};
  std::mutex lock_;
  std::condition_variable stop_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace orvell::msg_svc::amqp::detail
