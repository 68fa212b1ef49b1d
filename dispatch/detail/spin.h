// A bounded busy wait, used by the carriers' threads before they go to sleep: a thread
// that sleeps costs a wake-up per message (tens of microseconds on a virtual machine),
// which would add to every hop of a round trip.
#pragma once

#include <chrono>

namespace orvell::msg_svc::dispatch {

// Polls `ready` for up to `limit`; true as soon as it holds. No yield: on a busy machine a
// yielding thread can lose its processor for a whole time slice, the very latency this
// wait is there to avoid.
template <class Ready>
bool spinUntil(Ready&& ready, std::chrono::microseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    __builtin_ia32_pause();
  }
  return ready();
}

}  // namespace orvell::msg_svc::dispatch
