// The AMQP carrier's read side (see delivery_queue.h).
#include "amqp/detail/delivery_queue.h"

#include <algorithm>
#include <utility>

namespace orvell::msg_svc::amqp::detail {

namespace {

// The refusals noted on this thread since its last handler returned: the queue and the
// wire message id of each.
thread_local std::vector<std::pair<const DeliveryQueue*, unsigned long>> refusalsHere;

// One group for the completion threads of every AMQP stream of the process.
std::uint64_t amqpGroup() {
  // Initialised once, even when several threads come here together, so all queues share one group.
  static const std::uint64_t group = dispatch::ReadDispatcher::newGroup();
  return group;
}

}  // namespace

DeliveryQueue::DeliveryQueue(std::size_t redeliveryWindow, std::chrono::microseconds idleSpin, AckFunction ack,
                             std::unique_ptr<HandledKeyStore> store, StoreFailureFunction storeFailed,
                             AckFunction refuse)
    : ack_(std::move(ack)),
      refuse_(std::move(refuse)),
      store_(std::move(store)),
      storeFailed_(std::move(storeFailed)),
      window_(redeliveryWindow),
      reads_(dispatch::ReadDispatcher::Settings{idleSpin, amqpGroup(),
                                                [this](const dispatch::Receipt& receipt) { released(receipt); }}) {
  if (store_) {
    // Keys kept by the store count as already seen, so a message recorded in an earlier run is
    // dropped if the broker sends it again.
    for (const std::string& key : store_->keys()) window_.firstTime(key);
  }
}

void DeliveryQueue::push(std::unique_ptr<zentari::carrier::message::MultiMessage> message, const std::string& key,
                         std::uint64_t deliveryTag, std::uint64_t generation) {
  // A repeated key never reaches a handler, but its delivery is still acknowledged, or the broker
  // would keep it as unsettled.
  if (!window_.firstTime(key)) {
    ++duplicates_;
    message.reset();
    ack_(deliveryTag, generation);
    return;
  }
  if (store_ && !key.empty()) {
    std::lock_guard<std::mutex> guard(keysLock_);
    // The generation is part of the map key because delivery tags start again on a new connection:
    // tag 1 of generation 2 is not tag 1 of generation 1.
    keysInFlight_[{generation, deliveryTag}] = key;
  }
  if (refuse_) {
    std::lock_guard<std::mutex> guard(idsLock_);
    // Must come before the push below: that call gives the message away, and a completion thread
    // may run released() for it at once.
    idsInFlight_[{generation, deliveryTag}] = message->messageID;
  }
  reads_.push(std::move(message), dispatch::Receipt{deliveryTag, generation});  // the broker resends what is dropped
}

// Counts only on a thread that is serving this queue's reads, because released() looks for the
// note in the same thread's list. Id 0 is ignored, as released() uses it for an id it did not
// find.
void DeliveryQueue::noteRefusal(unsigned long messageId) {
  if (refuse_ && messageId != 0 && reads_.onServingThread()) refusalsHere.emplace_back(this, messageId);
}

// On the completion thread whose handler of the delivery has just returned.
void DeliveryQueue::released(const dispatch::Receipt& receipt) {
  // Without a refuse function push() stores no ids and noteRefusal() keeps no notes, so there is
  // nothing to look up.
  if (!refuse_) {
    ack_(receipt.tag, receipt.generation);
    return;
  }
  unsigned long messageId = 0;
  {
    std::lock_guard<std::mutex> guard(idsLock_);
    const auto found = idsInFlight_.find({receipt.generation, receipt.tag});
    if (found != idsInFlight_.end()) {
      messageId = found->second;
      idsInFlight_.erase(found);
    }
  }
  const auto mine = [this](const std::pair<const DeliveryQueue*, unsigned long>& note) { return note.first == this; };
  // The delivery is refused only if a note matches both this queue and its message id; a note for
  // another id leaves it acknowledged.
  const bool refused = messageId != 0 && std::find(refusalsHere.begin(), refusalsHere.end(),
                                                   std::make_pair(static_cast<const DeliveryQueue*>(this),
                                                                  messageId)) != refusalsHere.end();
  // All of this queue's notes go, matched or not, so that none is left to refuse a later delivery
  // with the same id. Notes of other queues stay.
  refusalsHere.erase(std::remove_if(refusalsHere.begin(), refusalsHere.end(), mine), refusalsHere.end());
  if (refused) {
    refuse_(receipt.tag, receipt.generation);
  } else {
    ack_(receipt.tag, receipt.generation);
  }
}

void DeliveryQueue::recordReleased(const std::vector<Released>& released) {
  if (!store_ || released.empty()) return;
  std::vector<std::string> keys;
  {
    // The lock covers only the map, so push() does not wait while the store writes.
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
    // The failure goes to the callback instead of the caller, and the keys, already out of the
    // map, are not tried again.
    if (storeFailed_) storeFailed_(error.what());
  }
}

}  // namespace orvell::msg_svc::amqp::detail
