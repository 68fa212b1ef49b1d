// Export macro of the thread utilities. threadutil/ is linked into the serialization
// library, whose symbols are hidden by default; what is marked ORVELL_THREADUTIL_API is
// visible to its users. A header of its own, so that threadutil/ needs nothing from the
// units built on top of it.
#pragma once

#define ORVELL_THREADUTIL_API __attribute__((visibility("default")))
