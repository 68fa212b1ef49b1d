// The stream's calls of its observer (serialization/observers.h) on the read path: the
// handler timed from construction to destruction, however it ends. Internal; header-only.
#pragma once

#include <chrono>

#include "serialization/observers.h"

namespace orvell::msg_svc::serialization::detail {

/// Tells `observer` (when there is one) that a result goes to the handler, and, when it
/// asks for it, how long the handler took when the scope ends.
class HandlerTiming {
 public:
  explicit HandlerTiming(StreamObserver* observer) noexcept
      : observer_(observer != nullptr && observer->read() ? observer : nullptr) {
    if (observer_ != nullptr) start_ = std::chrono::steady_clock::now();
  }
  ~HandlerTiming() {
    if (observer_ != nullptr) observer_->handled(std::chrono::steady_clock::now() - start_);
  }
  HandlerTiming(const HandlerTiming&) = delete;
  HandlerTiming& operator=(const HandlerTiming&) = delete;

 private:
  StreamObserver* observer_;
  std::chrono::steady_clock::time_point start_;
};

/// Tells `observer` (when there is one) of a report the stream made.
inline void observeReport(StreamObserver* observer, const zentari::carrier::stream::TransportException& report) {
  if (observer != nullptr) observer->reported(report);
}

}  // namespace orvell::msg_svc::serialization::detail
