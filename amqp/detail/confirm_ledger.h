// The ledger of the AMQP carrier's unconfirmed messages: how many were handed in and are
// neither confirmed nor failed (what flush() waits for), whether one failed since the
// last flush, and, on the connection thread, which message each publish's confirm tag
// stands for (so that a nack, a closed channel or a lost connection reports the right
// ids, each once), kept with its body while it may be published again, and when it went
// out (the confirm deadline).
//
// handIn, markFailed, waitSettled and stop are thread-safe; the publish and confirm
// bookkeeping belongs to the connection thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "amqp/detail/write_handoff.h"

namespace orvell::msg_svc::amqp::detail {

class ConfirmLedger {
 public:
  // A body was handed to the connection thread; it counts until it is confirmed or failed.
  void handIn();
  // A message failed without being handed in (or failed again after it was: a return is
  // followed by its confirm); the next waitSettled says false.
  void markFailed();
  // Waits up to `timeout` until every message handed in is confirmed or failed. False
  // when one failed since the last call (which clears that), on timeout, and once stopped.
  bool waitSettled(std::chrono::milliseconds timeout);
  // Ends the waits: the stream is gone.
  void stop();
  // `count` messages handed in are confirmed, or failed; called after their failures are
  // reported, so that a flush that returns finds them among the reports.
  void settle(std::size_t count, bool failed);

  // ---- connection thread
  using Clock = std::chrono::steady_clock;
  // The message was published at `at` with confirm tag `tag` (tags grow with each
  // publish; a message published again keeps its seq). It is kept, its body with it (empty
  // when it is not to be sent again), until its confirm.
  void published(std::uint64_t tag, Outgoing message, Clock::time_point at = Clock::time_point());
  // As above, for a message known by its wire id and seq only.
  void published(std::uint64_t tag, unsigned long wireId, std::uint64_t seq);
  // The broker answered `tag`, or every tag up to it when `multiple`: takes those out and
  // returns them in tag order (tags it no longer knows are skipped), to be reported or
  // sent again if need be and then settled.
  // `returned`, when given, is set to how many of them the broker returned before.
  std::vector<Outgoing> answeredMessages(std::uint64_t tag, bool multiple, std::size_t* returned = nullptr);
  // As answeredMessages, their wire ids.
  std::vector<unsigned long> answered(std::uint64_t tag, bool multiple, std::size_t* returned = nullptr);
  // The broker returned the (oldest outstanding) publish of `wireId` as unroutable; its
  // confirm follows and does not count it as stored.
  void returned(unsigned long wireId);
  // Every publish still waiting for its confirm (its channel or connection is gone):
  // taken out, in tag order, to be reported (or sent again) and settled.
  std::vector<Outgoing> takeOutstandingMessages();
  // As takeOutstandingMessages, their wire ids.
  std::vector<unsigned long> takeOutstanding();
  bool anyOutstanding() const noexcept { return !outstanding_.empty(); }
  std::size_t outstanding() const noexcept { return outstanding_.size(); }
  // The lowest seq published and not yet answered; UINT64_MAX when none.
  std::uint64_t lowestOutstanding() const noexcept;
  // When the oldest publish still waiting for its confirm went out (none: the epoch).
  Clock::time_point oldestPublish() const noexcept;

 private:
  std::mutex lock_;
  std::condition_variable settled_;
  std::size_t unsettled_ = 0;
  bool failedSinceFlush_ = false;
  bool stopped_ = false;

  struct Published {
    Outgoing message;
    Clock::time_point at;
    bool returned;
  };
  std::map<std::uint64_t, Published> outstanding_;  // by confirm tag
  std::multiset<std::uint64_t> seqs_;               // theirs (a message sent again keeps its own)
};

}  // namespace orvell::msg_svc::amqp::detail
