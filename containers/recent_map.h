// The most recent keys, at most a fixed number, each with a value: the bounded memory of
// "what was seen lately" that the AMQP carrier's redelivery window (message keys handed to
// a handler) and the request deadlines (what a further reply to a finished request is)
// both keep. Past the capacity the key put in first is forgotten; putting a key that is
// there already replaces its value and leaves its age. Internal (not installed): the
// libraries include it by path, as they do routing/. Not thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <unordered_map>

namespace orvell::msg_svc::containers {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class RecentMap {
 public:
  // A capacity of 0 keeps nothing.
  explicit RecentMap(std::size_t capacity) : capacity_(capacity) {}

  // True when the key was not kept: it is now the newest (and the oldest goes past the
  // capacity). False when it was: its value is replaced.
  bool put(const Key& key, Value value) {
    if (capacity_ == 0) return true;
    const auto [at, added] = values_.insert_or_assign(key, std::move(value));
    if (!added) return false;
    order_.push_back(key);
    if (order_.size() > capacity_) {
      values_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

  // The value kept for the key, or null.
  const Value* find(const Key& key) const {
    const auto at = values_.find(key);
    return at == values_.end() ? nullptr : &at->second;
  }

  std::size_t size() const noexcept { return order_.size(); }

 private:
  std::size_t capacity_;
  std::unordered_map<Key, Value, Hash> values_;
  std::deque<Key> order_;  // oldest first
};

}  // namespace orvell::msg_svc::containers
