// When each publish of the AMQP carrier's connection went out, by confirm tag, so that an
// observer is told how long the broker took to answer it. Kept only while the stream has an
// observer; belongs to the connection thread. Header-only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

namespace orvell::msg_svc::amqp::detail {

class ConfirmTimer {
 public:
  using Clock = std::chrono::steady_clock;

  void published(std::uint64_t tag, Clock::time_point at) { sent_.emplace_back(tag, at); }

  // The broker answered `tag`, or every tag up to it when `multiple`: calls each(latency)
  // for those, oldest first, and forgets them.
  template <class Each>
  void answered(std::uint64_t tag, bool multiple, Clock::time_point now, Each&& each) {
    if (multiple) {
      while (!sent_.empty() && sent_.front().first <= tag) {
        each(now - sent_.front().second);
        sent_.pop_front();
      }
      return;
    }
    // Single answers come in tag order nearly always: the front is the one.
    for (auto it = sent_.begin(); it != sent_.end() && it->first <= tag; ++it) {
      if (it->first == tag) {
        each(now - it->second);
        sent_.erase(it);
        return;
      }
    }
  }

  // The connection is gone, and the numbering of its tags with it.
  void clear() noexcept { sent_.clear(); }

 private:
  std::deque<std::pair<std::uint64_t, Clock::time_point>> sent_;
};

}  // namespace orvell::msg_svc::amqp::detail
