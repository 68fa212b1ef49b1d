// The AMQP carrier's read side (see delivery_queue.h).
#include "amqp/detail/delivery_queue.h"

#include <utility>

namespace orvell::msg_svc::amqp::detail {

DeliveryQueue::DeliveryQueue(std::size_t redeliveryWindow, std::chrono::microseconds idleSpin, AckFunction ack)
    : ack_(std::move(ack)),
      window_(redeliveryWindow),
      reads_(dispatch::ReadDispatcher::Settings{
          idleSpin, 0, [this](const dispatch::Receipt& receipt) { ack_(receipt.tag, receipt.generation); }}) {}

void DeliveryQueue::push(std::unique_ptr<zentari::carrier::message::MultiMessage> message, const std::string& key,
                         std::uint64_t deliveryTag, std::uint64_t generation) {
  if (!window_.firstTime(key)) {
    ++duplicates_;
    message.reset();
    ack_(deliveryTag, generation);
    return;
  }
  reads_.push(std::move(message), dispatch::Receipt{deliveryTag, generation});  // the broker resends what is dropped
}

}  // namespace orvell::msg_svc::amqp::detail
