// The AMQP carrier's read side (see delivery_queue.h).
#include "amqp/detail/delivery_queue.h"

#include <utility>

namespace orvell::msg_svc::amqp::detail {

namespace {

// One group for the completion threads of every AMQP stream of the process.
std::uint64_t amqpGroup() {
  static const std::uint64_t group = dispatch::ReadDispatcher::newGroup();
  return group;
}

}  // namespace

DeliveryQueue::DeliveryQueue(std::size_t redeliveryWindow, std::chrono::microseconds idleSpin, AckFunction ack,
                             std::unique_ptr<HandledKeyStore> store, StoreFailureFunction storeFailed)
    : ack_(std::move(ack)),
      store_(std::move(store)),
      storeFailed_(std::move(storeFailed)),
      window_(redeliveryWindow),
      reads_(dispatch::ReadDispatcher::Settings{
          idleSpin, amqpGroup(), [this](const dispatch::Receipt& receipt) { ack_(receipt.tag, receipt.generation); }}) {
  if (store_) {
    for (const std::string& key : store_->keys()) window_.firstTime(key);
  }
}

void DeliveryQueue::push(std::unique_ptr<zentari::carrier::message::MultiMessage> message, const std::string& key,
                         std::uint64_t deliveryTag, std::uint64_t generation) {
  if (!window_.firstTime(key)) {
    ++duplicates_;
    message.reset();
    ack_(deliveryTag, generation);
    return;
  }
  if (store_ && !key.empty()) {
    std::lock_guard<std::mutex> guard(keysLock_);
    keysInFlight_[{generation, deliveryTag}] = key;
  }
  reads_.push(std::move(message), dispatch::Receipt{deliveryTag, generation});  // the broker resends what is dropped
}

void DeliveryQueue::recordReleased(const std::vector<Released>& released) {
  if (!store_ || released.empty()) return;
  std::vector<std::string> keys;
  {
    std::lock_guard<std::mutex> guard(keysLock_);
    for (const Released& delivery : released) {
      const auto found = keysInFlight_.find({delivery.generation, delivery.tag});
      if (found == keysInFlight_.end()) continue;  // no message id, or a redelivery dropped
      keys.push_back(std::move(found->second));
      keysInFlight_.erase(found);
    }
  }
  if (keys.empty()) return;
  try {
    store_->record(keys);
  } catch (const std::exception& error) {
    if (storeFailed_) storeFailed_(error.what());
  }
}

}  // namespace orvell::msg_svc::amqp::detail
