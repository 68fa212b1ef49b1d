// Export macro of the protobuf adapter library. Symbols are hidden by default; only what is
// marked with ORVELL_PROTOBUF_API is visible to users of the shared library.
#pragma once

#define ORVELL_PROTOBUF_API __attribute__((visibility("default")))
