// STAND-IN: the fatal-diagnostic facility.
#include "interfaces/diag/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace orvell::core::diag {

namespace {
// Holds the process-wide switch that failed checks ask about; terminate itself aborts without
// consulting it.
std::atomic<bool> fatalChecks{true};
}

bool assertionsFatal() noexcept { return fatalChecks.load(); }
void setAssertionsFatal(bool fatal) noexcept { fatalChecks.store(fatal); }

void terminate(const char* expression, const char* file, int line, const char* function) noexcept {
  std::fprintf(stderr, "Fatal check failed: %s at %s:%d in %s\n", expression, file, line, function);
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

}  // namespace orvell::core::diag
