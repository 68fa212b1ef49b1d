// The message keys most recently handed to a read handler, to drop a redelivery of one of
// them (the broker sends a message again when its acknowledgement was lost with the
// connection). Bounded: past `capacity` keys the oldest is forgotten. Not thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

namespace orvell::msg_svc::amqp::detail {

class RedeliveryWindow {
 public:
  explicit RedeliveryWindow(std::size_t capacity) : capacity_(capacity) {}

  // True when the key was not in the window; it is then remembered. An empty key (a
  // message without a message id) is never a redelivery and is not remembered.
  bool firstTime(const std::string& key) {
    if (key.empty() || capacity_ == 0) return true;
    if (!seen_.insert(key).second) return false;
    order_.push_back(key);
    if (order_.size() > capacity_) {
      seen_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

  std::size_t size() const noexcept { return order_.size(); }

 private:
  std::size_t capacity_;
  std::unordered_set<std::string> seen_;
  std::deque<std::string> order_;
};

}  // namespace orvell::msg_svc::amqp::detail
