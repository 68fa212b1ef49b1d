// The AMQP carrier's read side (see delivery_queue.h).
#include "amqp/detail/delivery_queue.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "amqp/detail/spin.h"

namespace orvell::msg_svc::amqp::detail {

namespace {

// Non-null on a completion thread: destroying a stream there must not join.
thread_local const void* currentQueue = nullptr;

}  // namespace

DeliveryQueue::Job DeliveryQueue::cancellation(ReadAsyncHandler handler) {
  Job job;
  job.oneShot = std::move(handler);
  job.canceled = true;
  return job;
}

DeliveryQueue::Job DeliveryQueue::cancellation(std::shared_ptr<ReadAsyncHandler> handler) {
  Job job;
  job.continuous = std::move(handler);
  job.canceled = true;
  return job;
}

DeliveryQueue::DeliveryQueue(std::size_t redeliveryWindow, std::chrono::microseconds idleSpin, AckFunction ack)
    : idleSpin_(idleSpin), ack_(std::move(ack)), window_(redeliveryWindow) {}

bool DeliveryQueue::onCompletionThread() noexcept { return currentQueue != nullptr; }

void DeliveryQueue::push(std::unique_ptr<zentari::carrier::message::MultiMessage> message, std::string key,
                         std::uint64_t deliveryTag, std::uint64_t generation) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!closedLocked()) {
      inbox_.push_back(Delivery{std::move(message), std::move(key), deliveryTag, generation});
      inboxSize_ = inbox_.size();
      peakWaiting_ = std::max(peakWaiting_, inbox_.size() + running_);
      work_.notify_one();
      return;
    }
  }
  message.reset();  // the broker hands it to the next consumer
}

std::deque<DeliveryQueue::Delivery> DeliveryQueue::closeReadsLocked() {
  for (auto& handler : oneShots_) cancellations_.push_back(cancellation(std::move(handler)));
  oneShots_.clear();
  if (continuous_) cancellations_.push_back(cancellation(std::move(continuous_)));
  continuous_.reset();
  inboxSize_ = 0;
  return std::exchange(inbox_, {});
}

void DeliveryQueue::readOnce(ReadAsyncHandler&& handler) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closedLocked()) {
      cancellations_.push_back(cancellation(std::move(handler)));
    } else {
      oneShots_.push_back(std::move(handler));
    }
  }
  work_.notify_one();
}

void DeliveryQueue::readAll(ReadAsyncHandler&& handler) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto shared = std::make_shared<ReadAsyncHandler>(std::move(handler));
    if (closedLocked()) {
      cancellations_.push_back(cancellation(std::move(shared)));
    } else {
      if (continuous_) cancellations_.push_back(cancellation(std::move(continuous_)));
      continuous_ = std::move(shared);
    }
  }
  work_.notify_all();
}

void DeliveryQueue::terminate() { close(terminated_); }

void DeliveryQueue::stop() { close(stopping_); }

void DeliveryQueue::close(bool& flag) {
  std::deque<Delivery> discarded;  // destroyed outside the lock
  {
    std::lock_guard<std::mutex> guard(lock_);
    flag = true;
    discarded = closeReadsLocked();
  }
  work_.notify_all();
}

void DeliveryQueue::serve() {
  currentQueue = this;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      if (!stopping_ && cancellations_.empty() && !deliverableLocked()) {
        guard.unlock();
        spinUntil([&] { return inboxSize_.load(std::memory_order_relaxed) != 0; }, idleSpin_);
        guard.lock();
      }
      work_.wait(guard, [&] { return stopping_ || !cancellations_.empty() || deliverableLocked(); });
      if (!cancellations_.empty()) {
        job = std::move(cancellations_.front());
        cancellations_.pop_front();
      } else if (deliverableLocked()) {
        Delivery delivery = std::move(inbox_.front());
        inbox_.pop_front();
        inboxSize_ = inbox_.size();
        if (!window_.firstTime(delivery.key)) {
          ++duplicates_;
          guard.unlock();
          ack_(delivery.deliveryTag, delivery.generation);
          continue;
        }
        job.message = std::move(delivery.message);
        job.deliveryTag = delivery.deliveryTag;
        job.generation = delivery.generation;
        if (!oneShots_.empty()) {
          job.oneShot = std::move(oneShots_.front());
          oneShots_.pop_front();
        } else {
          job.continuous = continuous_;
        }
      } else {
        return;  // stopping, nothing left to hand out
      }
      ++running_;
    }
    const bool delivery = !job.canceled;
    bool failed = false;
    try {
      if (job.oneShot) {
        job.oneShot(std::move(job.message), job.canceled);
      } else {
        (*job.continuous)(std::move(job.message), job.canceled);
      }
    } catch (...) {
      failed = true;
    }
    const std::uint64_t tag = job.deliveryTag;
    const std::uint64_t generation = job.generation;
    // Released outside the lock: the handler may own the last reference to a stream.
    job = Job{};
    if (delivery) ack_(tag, generation);
    {
      std::lock_guard<std::mutex> guard(lock_);
      --running_;
      if (delivery) ++delivered_;
      if (failed) ++handlerFailures_;
    }
    progress_.notify_all();
  }
}

bool DeliveryQueue::waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(lock_);
  return progress_.wait_for(guard, timeout, [&] { return delivered_ >= count; });
}

unsigned long DeliveryQueue::delivered() const {
  std::lock_guard<std::mutex> guard(lock_);
  return delivered_;
}

unsigned long DeliveryQueue::duplicates() const {
  std::lock_guard<std::mutex> guard(lock_);
  return duplicates_;
}

unsigned long DeliveryQueue::handlerFailures() const {
  std::lock_guard<std::mutex> guard(lock_);
  return handlerFailures_;
}

std::size_t DeliveryQueue::waiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return inbox_.size() + running_;
}

std::size_t DeliveryQueue::peakWaiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return peakWaiting_;
}

}  // namespace orvell::msg_svc::amqp::detail
