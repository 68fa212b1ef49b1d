// Export macro of the wire codec library. Symbols are hidden by default; only what is
// marked with ORVELL_WIRE_API is visible to users of the shared library.
#pragma once

#define ORVELL_WIRE_API __attribute__((visibility("default")))
