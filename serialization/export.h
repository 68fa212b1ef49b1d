// Export macro of the serialization library. Symbols are hidden by default; only what is
// marked with ORVELL_SERIALIZATION_API is visible to users of the shared library.
#pragma once

#define ORVELL_SERIALIZATION_API __attribute__((visibility("default")))
#define ORVELL_SERIALIZATION_LOCAL __attribute__((visibility("hidden")))
