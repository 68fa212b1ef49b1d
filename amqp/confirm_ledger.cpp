// Unconfirmed messages and what flush() waits for (see detail/confirm_ledger.h).
#include "amqp/detail/confirm_ledger.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace orvell::msg_svc::amqp::detail {

// Raises only the count that waitSettled() watches. published() leaves that count alone and
// settle() alone lowers it, so a message still in the write queue is waited for too.
void ConfirmLedger::handIn() {
  std::lock_guard<std::mutex> guard(lock_);
  ++unsettled_;
}

void ConfirmLedger::markFailed() {
  std::lock_guard<std::mutex> guard(lock_);
  failedSinceFlush_ = true;
}

// True only when the count reached zero with no failure noted and no stop; a timeout gives false.
bool ConfirmLedger::waitSettled(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  const bool settled = settled_.wait_for(guard, timeout, [&] { return unsettled_ == 0 || stopped_; });
  // Reading the flag also clears it, even after a timeout, so a failure is told to one call and
  // the next starts afresh.
  const bool failed = std::exchange(failedSinceFlush_, false);
  return settled && !failed && !stopped_;
}

void ConfirmLedger::stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
  }
  // The flag was set under the lock, so a waiter cannot miss it between testing its condition and
  // going to sleep.
  settled_.notify_all();
}

void ConfirmLedger::settle(std::size_t count, bool failed) {
  if (count == 0) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The clamp keeps the unsigned count from wrapping: settling 3 when 2 are unsettled leaves 0.
    unsettled_ -= std::min(count, unsettled_);
    // Set under the same lock as the count, so a waiter that sees zero also sees the failure.
    if (failed) failedSinceFlush_ = true;
  }
  settled_.notify_all();
}

void ConfirmLedger::published(std::uint64_t tag, Outgoing message, Clock::time_point at) {
  seqs_.insert(message.seq);
  outstanding_.emplace(tag, Published{std::move(message), at, false});
}

void ConfirmLedger::published(std::uint64_t tag, unsigned long wireId, std::uint64_t seq) {
  Outgoing message;
  message.wireId = wireId;
  message.seq = seq;
  published(tag, std::move(message));
}

// With nothing outstanding the result is the largest value, so it sets no lower bound.
std::uint64_t ConfirmLedger::lowestOutstanding() const noexcept { return seqs_.empty() ? UINT64_MAX : *seqs_.begin(); }

// The map is ordered by tag and the broker numbers publishes upwards, so the first entry is the
// oldest. When empty this is the clock's epoch, which would look like an endless wait;
// checkConfirmDeadline() therefore asks anyOutstanding() first.
ConfirmLedger::Clock::time_point ConfirmLedger::oldestPublish() const noexcept {
  return outstanding_.empty() ? Clock::time_point() : outstanding_.begin()->second.at;
}

// With tags 3, 4 and 6 outstanding, an answer for 4 with multiple takes 3 and 4, without it only
// 4; an unknown tag takes nothing. The unsettled count stays as it was: the caller settles the
// messages or sends them again.
std::vector<Outgoing> ConfirmLedger::answeredMessages(std::uint64_t tag, bool multiple, std::size_t* returned) {
  std::vector<Outgoing> messages;
  std::size_t returnedCount = 0;
  const auto take = [&](std::map<std::uint64_t, Published>::iterator it) {
    if (it->second.returned) ++returnedCount;
    seqs_.erase(seqs_.find(it->second.message.seq));
    messages.push_back(std::move(it->second.message));
    return outstanding_.erase(it);
  };
  if (multiple) {
    for (auto it = outstanding_.begin(); it != outstanding_.end() && it->first <= tag;) it = take(it);
  } else if (auto it = outstanding_.find(tag); it != outstanding_.end()) {
    take(it);
  }
  if (returned != nullptr) *returned = returnedCount;
  return messages;
}

namespace {

std::vector<unsigned long> idsOf(const std::vector<Outgoing>& messages) {
  std::vector<unsigned long> ids;
  ids.reserve(messages.size());
  for (const Outgoing& message : messages) ids.push_back(message.wireId);
  return ids;
}

}  // namespace

std::vector<unsigned long> ConfirmLedger::answered(std::uint64_t tag, bool multiple, std::size_t* returned) {
  return idsOf(answeredMessages(tag, multiple, returned));
}

// Only marks the entry, which stays until its confirm arrives. Skipping marked entries lets a
// second return of the same id mark the next one.
void ConfirmLedger::returned(unsigned long wireId) {
  for (auto& entry : outstanding_) {
    if (entry.second.message.wireId == wireId && !entry.second.returned) {
      entry.second.returned = true;
      return;
    }
  }
}

// Hands the messages over in tag order, which sendAgain() relies on to keep publish order.
std::vector<Outgoing> ConfirmLedger::takeOutstandingMessages() {
  std::vector<Outgoing> messages;
  messages.reserve(outstanding_.size());
  for (auto& entry : outstanding_) messages.push_back(std::move(entry.second.message));
  outstanding_.clear();
  seqs_.clear();
  return messages;
}

std::vector<unsigned long> ConfirmLedger::takeOutstanding() { return idsOf(takeOutstandingMessages()); }

}  // namespace orvell::msg_svc::amqp::detail
