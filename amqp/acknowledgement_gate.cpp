// When a delivery's acknowledgement goes out (see detail/acknowledgement_gate.h).
#include "amqp/detail/acknowledgement_gate.h"

#include <algorithm>
#include <utility>

namespace orvell::msg_svc::amqp::detail {

AcknowledgementGate::AcknowledgementGate(RecordKeys recordKeys) : recordKeys_(std::move(recordKeys)) {}

void AcknowledgementGate::newConnection() noexcept {
  ++generation_;
  // They were for the connection that is gone.
  unhandled_.clear();
}

void AcknowledgementGate::handled(const std::vector<Ack>& acks) { held_.insert(held_.end(), acks.begin(), acks.end()); }

void AcknowledgementGate::unhandled(std::uint64_t deliveryTag) { unhandled_.push_back(deliveryTag); }

std::vector<std::uint64_t> AcknowledgementGate::release(std::uint64_t lowestUnconfirmed, std::uint64_t lowestUntaken) {
  const std::uint64_t lowestNotOut = std::min(lowestUnconfirmed, lowestUntaken);
  std::size_t due = 0;
  while (due < held_.size() && held_[due].after < lowestNotOut) ++due;
  // The keys first, in one transaction: a key is kept only once what its handler wrote is
  // out, so a server that dies before never makes the next one drop a request whose reply
  // was lost.
  if (recordKeys_ && due != 0) {
    std::vector<Released> released;
    released.reserve(due);
    for (std::size_t i = 0; i < due; ++i) released.push_back({held_[i].generation, held_[i].deliveryTag});
    recordKeys_(released);
  }
  std::vector<std::uint64_t> tags = std::exchange(unhandled_, {});
  for (std::size_t i = 0; i < due; ++i) {
    if (held_.front().generation == generation_) tags.push_back(held_.front().deliveryTag);
    held_.pop_front();
  }
  return tags;
}

}  // namespace orvell::msg_svc::amqp::detail
