// The watchdog of a connection's sends (see detail/send_watchdog.h).
#include "amqp/detail/send_watchdog.h"

#include <sys/socket.h>

#include <algorithm>

namespace orvell::msg_svc::amqp::detail {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowTicks() noexcept {
  // Never 0, which means "no send under way".
  return std::max<std::int64_t>(1, Clock::now().time_since_epoch().count());
}

}  // namespace

SendWatchdog::SendWatchdog(int socket, std::chrono::milliseconds limit)
    : socket_(socket), limit_(std::max(limit, std::chrono::milliseconds(1))) {
  // Started in the body, once the socket and limit that run() reads are set.
  thread_ = std::thread(&SendWatchdog::run, this);
}

SendWatchdog::~SendWatchdog() {
  {
    // Setting the flag under the lock keeps run() from missing it between its check and its wait.
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
  }
  stop_.notify_all();
  thread_.join();
}

SendWatchdog::Sending::Sending(SendWatchdog* watchdog) noexcept : watchdog_(watchdog) {
  // There is one start slot per watchdog, so sends must not overlap. A null watchdog makes the
  // guard do nothing.
  if (watchdog_ != nullptr) watchdog_->sendingSince_.store(nowTicks(), std::memory_order_relaxed);
}

SendWatchdog::Sending::~Sending() {
  if (watchdog_ != nullptr) watchdog_->sendingSince_.store(0, std::memory_order_relaxed);
}

void SendWatchdog::run() {
  // With a limit of 1000 ms the thread looks every 250 ms, so a stuck send is cut off after
  // roughly 1000 to 1250 ms.
  const auto look = std::max(limit_ / 4, std::chrono::milliseconds(1));
  std::unique_lock<std::mutex> guard(lock_);
  while (!stop_.wait_for(guard, look, [&] { return stopped_; })) {
    const std::int64_t since = sendingSince_.load(std::memory_order_relaxed);
    if (since == 0 || fired_) continue;
    const Clock::duration lasted = Clock::now().time_since_epoch() - Clock::duration(since);
    if (lasted > limit_) {
      // Limits the shutdown to one; the descriptor stays open for its owner.
      fired_ = true;
      ::shutdown(socket_, SHUT_RDWR);
    }
  }
}

}  // namespace orvell::msg_svc::amqp::detail
