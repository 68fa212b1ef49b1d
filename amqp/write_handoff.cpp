// Writers and completion threads to the connection thread (see detail/write_handoff.h).
#include "amqp/detail/write_handoff.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace orvell::msg_svc::amqp::detail {

WriteHandoff::WriteHandoff(std::size_t capacity, std::size_t ackWake)
    : capacity_(capacity), ackWake_(std::max<std::size_t>(1, ackWake)) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "AmqpMessageStream: no eventfd");
}

WriteHandoff::~WriteHandoff() { ::close(wakeFd_); }

// The eventfd is written only when the connection thread said it is going to sleep.
void WriteHandoff::wake() {
  if (sleeping_.exchange(false)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }
}

WriteHandoff::Handed WriteHandoff::enqueue(Outgoing&& out, std::chrono::milliseconds wait) {
  {
    std::unique_lock<std::mutex> guard(lock_);
    // A writer waits at most `wait` from its own call, and no longer than the queue has
    // gone without a take for `wait`: writers that queued behind it elsewhere (the
    // serialization layer's write lock) have waited there already, and find out at once.
    const auto start = std::chrono::steady_clock::now();
    while (outbox_.size() >= capacity_ && !stopped_) {
      if (!stalled_) {
        stalled_ = true;
        stalledSince_ = std::chrono::steady_clock::now();
      }
      const auto deadline = std::min(start, stalledSince_) + wait;
      if (std::chrono::steady_clock::now() >= deadline) break;
      space_.wait_until(guard, deadline);
    }
    if (stopped_) return Handed::Stopped;
    if (outbox_.size() >= capacity_) return Handed::Full;
    out.seq = ++lastSeq_;
    outbox_.push_back(std::move(out));
    work_ = true;
  }
  wake();
  return Handed::Queued;
}

void WriteHandoff::pushAck(Ack ack) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ack.after = lastSeq_;
    acks_.push_back(ack);
    if (stopped_ || acks_.size() < ackWake_) return;
    work_ = true;
  }
  wake();
}

void WriteHandoff::take(std::deque<Outgoing>& batch, std::size_t most, std::vector<Ack>& acks) {
  acks.clear();
  bool took = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const std::size_t n = std::min(most, outbox_.size());
    for (std::size_t i = 0; i < n; ++i) {
      batch.push_back(std::move(outbox_.front()));
      outbox_.pop_front();
    }
    took = n != 0;
    if (took) stalled_ = false;
    acks.swap(acks_);
    work_ = !outbox_.empty();
  }
  if (took) space_.notify_all();
}

void WriteHandoff::putBack(std::deque<Outgoing>& batch) {
  std::lock_guard<std::mutex> guard(lock_);
  while (!batch.empty()) {
    outbox_.push_front(std::move(batch.back()));
    batch.pop_back();
  }
  work_ = !outbox_.empty();
}

void WriteHandoff::putBackWithinCapacity(std::deque<Outgoing>& resend) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::size_t room = outbox_.size() < capacity_ ? capacity_ - outbox_.size() : 0;
  const std::size_t fit = std::min(room, resend.size());
  for (std::size_t i = fit; i > 0; --i) outbox_.push_front(std::move(resend[i - 1]));
  resend.erase(resend.begin(), resend.begin() + static_cast<std::ptrdiff_t>(fit));
  work_ = !outbox_.empty();
}

std::uint64_t WriteHandoff::lowestUntaken() {
  std::lock_guard<std::mutex> guard(lock_);
  return std::min(outbox_.empty() ? lastSeq_ + 1 : outbox_.front().seq, lowestDropped_);
}

std::size_t WriteHandoff::depth() {
  std::lock_guard<std::mutex> guard(lock_);
  return outbox_.size();
}

std::vector<Ack> WriteHandoff::takeAcks() {
  std::lock_guard<std::mutex> guard(lock_);
  return std::exchange(acks_, {});
}

void WriteHandoff::sleepUntilWork(int socket, std::chrono::milliseconds timeout) {
  // Said before the last look at the queue: a writer that queues after that look sees the
  // flag and writes the eventfd, so its wake-up cannot be lost.
  sleeping_ = true;
  bool idle = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    idle = !work_ && !stopped_;
  }
  if (!idle) {
    sleeping_ = false;
    return;
  }
  pollfd fds[2] = {{socket, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  ::poll(fds, 2, static_cast<int>(timeout.count()));
  sleeping_ = false;
  if ((fds[1].revents & POLLIN) != 0) {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &value, sizeof value);
  }
}

void WriteHandoff::backOff(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> guard(stopLock_);
  stopSignal_.wait_for(guard, delay, [&] { return stopped_.load(); });
}

std::deque<Outgoing> WriteHandoff::stop() {
  std::deque<Outgoing> dropped;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
    if (!outbox_.empty()) lowestDropped_ = std::min(lowestDropped_, outbox_.front().seq);
    dropped.swap(outbox_);
  }
  space_.notify_all();
  {
    // Taken so that a back-off between its check of the flag and its wait cannot miss the
    // notification below.
    std::lock_guard<std::mutex> guard(stopLock_);
  }
  stopSignal_.notify_all();
  sleeping_ = true;  // wakes a sleep that is about to start as well
  wake();
  return dropped;
}

}  // namespace orvell::msg_svc::amqp::detail
