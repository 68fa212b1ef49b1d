// Unconfirmed messages and what flush() waits for (see detail/confirm_ledger.h).
#include "amqp/detail/confirm_ledger.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace orvell::msg_svc::amqp::detail {

void ConfirmLedger::handIn() {
  std::lock_guard<std::mutex> guard(lock_);
  ++unsettled_;
}

void ConfirmLedger::markFailed() {
  std::lock_guard<std::mutex> guard(lock_);
  failedSinceFlush_ = true;
}

bool ConfirmLedger::waitSettled(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  const bool settled = settled_.wait_for(guard, timeout, [&] { return unsettled_ == 0 || stopped_; });
  const bool failed = std::exchange(failedSinceFlush_, false);
  return settled && !failed && !stopped_;
}

void ConfirmLedger::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
  }
  settled_.notify_all();
}

void ConfirmLedger::settle(std::size_t count, bool failed) {
  if (count == 0) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    unsettled_ -= std::min(count, unsettled_);
    if (failed) failedSinceFlush_ = true;
  }
  settled_.notify_all();
}

void ConfirmLedger::published(std::uint64_t tag, unsigned long wireId, std::uint64_t seq) {
  outstanding_.emplace(tag, Published{wireId, seq, false});
}

std::uint64_t ConfirmLedger::lowestOutstanding() const noexcept {
  return outstanding_.empty() ? UINT64_MAX : outstanding_.begin()->second.seq;
}

std::vector<unsigned long> ConfirmLedger::answered(std::uint64_t tag, bool multiple, std::size_t* returned) {
  std::vector<unsigned long> ids;
  std::size_t returnedCount = 0;
  const auto take = [&](std::map<std::uint64_t, Published>::iterator it) {
    ids.push_back(it->second.wireId);
    if (it->second.returned) ++returnedCount;
    return outstanding_.erase(it);
  };
  if (multiple) {
    for (auto it = outstanding_.begin(); it != outstanding_.end() && it->first <= tag;) it = take(it);
  } else if (auto it = outstanding_.find(tag); it != outstanding_.end()) {
    take(it);
  }
  if (returned != nullptr) *returned = returnedCount;
  return ids;
}

void ConfirmLedger::returned(unsigned long wireId) {
  for (auto& entry : outstanding_) {
    if (entry.second.wireId == wireId && !entry.second.returned) {
      entry.second.returned = true;
      return;
    }
  }
}

std::vector<unsigned long> ConfirmLedger::takeOutstanding() {
  std::vector<unsigned long> ids;
  ids.reserve(outstanding_.size());
  for (const auto& entry : outstanding_) ids.push_back(entry.second.wireId);
  outstanding_.clear();
  return ids;
}

}  // namespace orvell::msg_svc::amqp::detail
