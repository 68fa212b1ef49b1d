// The message keys most recently handed to a read handler, to drop a redelivery of one of
// them (the broker sends a message again when its acknowledgement was lost with the
// connection). Bounded: past `capacity` keys the oldest is forgotten (containers/recent_map.h).
// Not thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "containers/recent_map.h"

namespace orvell::msg_svc::amqp::detail {

class RedeliveryWindow {
 public:
  explicit RedeliveryWindow(std::size_t capacity) : keys_(capacity) {}

  // True when the key was not in the window; it is then remembered. An empty key (a
  // message without a message id) is never a redelivery and is not remembered.
  bool firstTime(const std::string& key) { return key.empty() || keys_.put(key, Seen{}); }

  std::size_t size() const noexcept { return keys_.size(); }

 private:
  struct Seen {};
  containers::RecentMap<std::string, Seen> keys_;
};

}  // namespace orvell::msg_svc::amqp::detail
