// The shared read side of the carriers with completion threads (see
// detail/read_dispatcher.h).
#include "dispatch/detail/read_dispatcher.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "dispatch/detail/spin.h"

namespace orvell::msg_svc::dispatch {

namespace {

// The group of the dispatcher this thread serves (0: none). Destroying a stream on one
// of its own completion threads must not wait for them.
thread_local std::uint64_t servedGroup = 0;
std::atomic<std::uint64_t> groupCount{0};

}  // namespace

ReadDispatcher::ReadDispatcher(Settings settings)
    : idleSpin_(settings.idleSpin),
      group_(settings.group != 0 ? settings.group : newGroup()),
      handled_(std::move(settings.handled)) {}

std::uint64_t ReadDispatcher::newGroup() noexcept { return ++groupCount; }

bool ReadDispatcher::onServingThread() const noexcept { return servedGroup == group_; }

bool ReadDispatcher::push(std::unique_ptr<Message> message, Receipt receipt) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!closedLocked()) {
      inbox_.push_back(Delivery{std::move(message), receipt});
      inboxSize_ = inbox_.size();
      peakWaiting_ = std::max(peakWaiting_, inbox_.size() + running_);
      work_.notify_one();
      return true;
    }
  }
  message.reset();  // outside the lock
  return false;
}

void ReadDispatcher::cancelLocked(ReadCall call) {
  Job job;
  job.call = std::move(call);
  job.canceled = true;
  cancellations_.push_back(std::move(job));
}

void ReadDispatcher::readOnce(ReadAsyncHandler&& handler) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closedLocked()) {
      cancelLocked(ReadCall::once(std::move(handler)));
    } else {
      reads_.addOnce(std::move(handler));
    }
  }
  work_.notify_one();
  runUnserved();
}

void ReadDispatcher::readAll(ReadAsyncHandler&& handler) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closedLocked()) {
      cancelLocked(ReadCall::continuous(std::make_shared<ReadAsyncHandler>(std::move(handler))));
    } else if (ReadCall replaced = reads_.setContinuous(std::move(handler))) {
      cancelLocked(std::move(replaced));
    }
  }
  work_.notify_all();
  runUnserved();
}

std::size_t ReadDispatcher::terminate() { return close(false); }

std::size_t ReadDispatcher::stop() { return close(true); }

std::size_t ReadDispatcher::close(bool stopping) {
  std::deque<Delivery> discarded;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> guard(lock_);
    terminated_ = true;
    stopping_ = stopping_ || stopping;
    for (ReadCall& call : reads_.takeAll()) cancelLocked(std::move(call));
    discarded.swap(inbox_);
    inboxSize_ = 0;
  }
  work_.notify_all();
  const std::size_t dropped = discarded.size();
  discarded.clear();
  runUnserved();
  return dropped;
}

void ReadDispatcher::countServer() {
  std::lock_guard<std::mutex> guard(lock_);
  ++serving_;
}

void ReadDispatcher::uncountServer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    --serving_;
  }
  progress_.notify_all();
}

void ReadDispatcher::runUnserved() {
  std::deque<Job> jobs;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (serving_ != 0) return;
    jobs.swap(cancellations_);
  }
  for (Job& job : jobs) {
    try {
      job.call(nullptr, true);
    } catch (...) {
      ++handlerFailures_;
    }
    job = Job{};
  }
  progress_.notify_all();
}

// Cancellations first, then a message for the picked read.
bool ReadDispatcher::takeJobLocked(Job& job) {
  if (!cancellations_.empty()) {
    job = std::move(cancellations_.front());
    cancellations_.pop_front();
    return true;
  }
  if (!deliverableLocked()) return false;
  job.message = std::move(inbox_.front().message);
  job.receipt = inbox_.front().receipt;
  inbox_.pop_front();
  inboxSize_ = inbox_.size();
  job.call = reads_.pick();
  return true;
}

void ReadDispatcher::serve() {
  servedGroup = group_;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      if (!stopping_ && !runnableLocked() && idleSpin_.count() > 0) {
        guard.unlock();
        spinUntil([&] { return inboxSize_.load(std::memory_order_relaxed) != 0; }, idleSpin_);
        guard.lock();
      }
      work_.wait(guard, [&] { return stopping_ || runnableLocked(); });
      if (!takeJobLocked(job)) {
        --serving_;  // stopping, nothing left to run
        guard.unlock();
        progress_.notify_all();
        return;
      }
      ++running_;
    }
    run(job);
  }
}

void ReadDispatcher::run(Job& job) {
  const bool delivery = !job.canceled;
  bool failed = false;
  try {
    job.call(std::move(job.message), job.canceled);
  } catch (...) {
    failed = true;
  }
  const Receipt receipt = job.receipt;
  // Released outside the lock and before the call counts as done: the handler may own the
  // last reference to a stream.
  job = Job{};
  if (delivery && handled_) {
    // No longer waiting before the carrier hears of it (an AMQP acknowledgement lets the
    // broker send the next message, which must find this one gone from waiting()), but
    // delivered only after: waitDelivered() promises that the carrier has heard.
    {
      std::lock_guard<std::mutex> guard(lock_);
      --running_;
      ++unheard_;
      if (failed) ++handlerFailures_;
    }
    handled_(receipt);
    std::lock_guard<std::mutex> guard(lock_);
    --unheard_;
    ++delivered_;
  } else {
    std::lock_guard<std::mutex> guard(lock_);
    --running_;
    if (delivery) ++delivered_;
    if (failed) ++handlerFailures_;
  }
  progress_.notify_all();
}

bool ReadDispatcher::waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return progress_.wait_for(guard, timeout, [&] { return delivered_ >= count; });
}

bool ReadDispatcher::waitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return progress_.wait_for(guard, timeout, [&] { return running_ == 0 && !runnableLocked(); });
}

void ReadDispatcher::waitQuiet() const {
  std::unique_lock<std::mutex> guard(lock_);
  progress_.wait(guard, [&] { return running_ == 0 && cancellations_.empty(); });
}

bool ReadDispatcher::waitHandlersHeard(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return progress_.wait_for(guard, timeout, [&] { return running_ == 0 && unheard_ == 0; });
}

bool ReadDispatcher::waitServersGone(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return progress_.wait_for(guard, timeout, [&] { return serving_ == 0; });
}

bool ReadDispatcher::terminated() const {
  std::lock_guard<std::mutex> guard(lock_);
  return terminated_;
}

std::size_t ReadDispatcher::messagesWaiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return inbox_.size();
}

std::size_t ReadDispatcher::waiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return inbox_.size() + running_;
}

std::size_t ReadDispatcher::peakWaiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peakWaiting_;
}

std::size_t ReadDispatcher::pendingReadCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reads_.count();
}

}  // namespace orvell::msg_svc::dispatch
