// The read handler of the carrier tests (loopback pair and AMQP carrier): collects, from
// any completion thread, what each handler made by it was called with, in call order, and
// wakes a test waiting for a number of calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/message_stream.h"

namespace carrier_test {

// The text of a wire message's root frame, or what it is instead.
inline std::string rootText(const orvell::zentari::carrier::message::Message& wire) {
  const auto* multi = dynamic_cast<const orvell::zentari::carrier::message::MultiMessage*>(&wire);
  if (multi == nullptr || multi->rootFrameIndex == 0) return "<no root frame>";
  const auto* frame = dynamic_cast<const orvell::zentari::carrier::framing::StringFrame*>(
      multi->frames.at(multi->rootFrameIndex).get());
  return frame == nullptr ? "<not a text frame>" : frame->dataString();
}

class ReadCollector {
 public:
  using Message = orvell::zentari::carrier::message::Message;
  using MultiMessage = orvell::zentari::carrier::message::MultiMessage;

  // A handler that logs "<name>:<messageID>" for a message, which it keeps, and
  // "<name>:canceled" for a cancellation (which must come without one).
  orvell::zentari::carrier::message::MessageStream::ReadAsyncHandler handler(std::string name = "read") {
    return [this, name](std::unique_ptr<Message>&& message, bool canceled) {
      std::lock_guard<std::mutex> guard(lock_);
      threads_.push_back(std::this_thread::get_id());
      if (canceled) {
        EXPECT_EQ(message, nullptr);
        log_.push_back(name + ":canceled");
        ++canceled_;
      } else {
        log_.push_back(name + ":" + std::to_string(message->messageID));
        texts_.push_back(rootText(*message));
        // A carrier delivers MultiMessages; a bare Message (a test's own deliver()) is
        // logged but not kept.
        if (auto* multi = dynamic_cast<MultiMessage*>(message.get())) {
          messages_.emplace_back(multi);
          static_cast<void>(message.release());  // now owned by messages_
        }
      }
      changed_.notify_all();
    };
  }

  // Calls so far, cancellations included.
  bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return log_.size() >= count; });
  }

  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> guard(lock_);
    return log_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_;
  }
  // The root frame texts of the messages (rootText), in delivery order.
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return texts_;
  }
  std::size_t messageCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_.size();
  }
  std::size_t cancellations() const {
    std::lock_guard<std::mutex> guard(lock_);
    return canceled_;
  }
  // The messages themselves: only once no handler of this collector can run any more.
  std::vector<std::unique_ptr<MultiMessage>>& messages() { return messages_; }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::vector<std::string> texts_;
  std::vector<std::thread::id> threads_;
  std::vector<std::unique_ptr<MultiMessage>> messages_;
  std::size_t canceled_ = 0;
};

}  // namespace carrier_test
