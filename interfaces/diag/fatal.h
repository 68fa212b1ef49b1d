// STAND-IN for the service's fatal-diagnostic facility (orvell::core::diag). A failed
// check asks assertionsFatal(); when it answers true the check calls terminate(), which
// prints the failed expression and aborts. Tests can make checks non-fatal.
#pragma once

#include "interfaces/standins_export.h"

namespace orvell::core::diag {

ORVELL_STANDINS_API bool assertionsFatal() noexcept;

// Prints "Fatal check failed: <expression> at <file>:<line> in <function>" to stderr and
// aborts the process.
[[noreturn]] ORVELL_STANDINS_API void terminate(const char* expression, const char* file, int line,
                                                const char* function) noexcept;

// Test hook: whether failed checks end the process (true at start).
ORVELL_STANDINS_API void setAssertionsFatal(bool fatal) noexcept;

}  // namespace orvell::core::diag
