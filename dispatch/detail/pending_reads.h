// The reads a carrier stream holds until messages come, and the one rule that picks the
// read a message goes to (see "The read contract" in read_dispatcher.h). The recording
// stream uses it directly; ReadDispatcher uses it for the carriers with completion
// threads. Not thread-safe: the owner's lock guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "interfaces/carrier/message_stream.h"

namespace orvell::msg_svc::dispatch {

using ReadAsyncHandler = zentari::carrier::message::MessageStream::ReadAsyncHandler;
using zentari::carrier::message::Message;

// One handler call a carrier owes: a one-shot read (owned) or the continuous read (shared
// with the stream while it stays set). Empty when there was no read to pick.
class ReadCall {
 public:
  ReadCall() = default;
  static ReadCall once(ReadAsyncHandler&& handler);
  static ReadCall continuous(std::shared_ptr<ReadAsyncHandler> handler);

  explicit operator bool() const noexcept { return oneShot_ || continuous_; }
  // Calls the handler; what it throws passes on.
  void operator()(std::unique_ptr<Message>&& message, bool canceled) const;

 private:
  ReadAsyncHandler oneShot_;
  std::shared_ptr<ReadAsyncHandler> continuous_;
};

class PendingReads {
 public:
  void addOnce(ReadAsyncHandler&& handler) { oneShots_.push_back(std::move(handler)); }
  // Sets the continuous read; returns the one it replaces (empty if none), to be canceled.
  ReadCall setContinuous(ReadAsyncHandler&& handler);
  // The read the next message goes to: the oldest one-shot read (taken out), else the
  // continuous read (which stays set); empty when none is pending.
  ReadCall pick();
  // Takes every pending read out, in the order their cancellations are to run.
  std::vector<ReadCall> takeAll();

  bool any() const noexcept { return !oneShots_.empty() || continuous_; }
  std::size_t count() const noexcept { return oneShots_.size() + (continuous_ ? 1 : 0); }
  bool hasContinuous() const noexcept { return continuous_ != nullptr; }

 private:
  std::deque<ReadAsyncHandler> oneShots_;
  std::shared_ptr<ReadAsyncHandler> continuous_;
};

}  // namespace orvell::msg_svc::dispatch
