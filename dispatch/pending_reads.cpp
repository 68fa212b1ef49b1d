// Pending reads and the pick rule (see detail/pending_reads.h).
#include "dispatch/detail/pending_reads.h"

#include <utility>

namespace orvell::msg_svc::dispatch {

ReadCall ReadCall::once(ReadAsyncHandler&& handler) {
  ReadCall call;
  call.oneShot_ = std::move(handler);
  return call;
}

ReadCall ReadCall::continuous(std::shared_ptr<ReadAsyncHandler> handler) {
  ReadCall call;
  call.continuous_ = std::move(handler);
  return call;
}

void ReadCall::operator()(std::unique_ptr<Message>&& message, bool canceled) const {
  if (oneShot_) {
    oneShot_(std::move(message), canceled);
  } else if (continuous_) {
    (*continuous_)(std::move(message), canceled);
  }
}

ReadCall PendingReads::setContinuous(ReadAsyncHandler&& handler) {
  auto replaced = std::exchange(continuous_, std::make_shared<ReadAsyncHandler>(std::move(handler)));
  return replaced ? ReadCall::continuous(std::move(replaced)) : ReadCall();
}

ReadCall PendingReads::pick() {
  if (!oneShots_.empty()) {
    ReadCall call = ReadCall::once(std::move(oneShots_.front()));
    oneShots_.pop_front();
    return call;
  }
  return continuous_ ? ReadCall::continuous(continuous_) : ReadCall();
}

std::vector<ReadCall> PendingReads::takeAll() {
  std::vector<ReadCall> calls;
  calls.reserve(count());
  for (auto& handler : oneShots_) calls.push_back(ReadCall::once(std::move(handler)));
  oneShots_.clear();
  if (continuous_) calls.push_back(ReadCall::continuous(std::move(continuous_)));
  continuous_.reset();
  return calls;
}

}  // namespace orvell::msg_svc::dispatch
