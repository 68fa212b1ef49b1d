// Export macro of the JSON reader. json/ is linked into the serialization library, whose
// symbols are hidden by default; what is marked ORVELL_JSON_API is visible to its users.
// The AMQP carrier, which must not link the serialization library, builds its own copy of
// the reader (orvell_json_embedded, with ORVELL_JSON_EMBEDDED defined) so that it reads a
// routing document exactly as the serialization layer will; that copy stays hidden inside
// the carrier's library. A header of its own, so that json/ needs nothing of the units
// built on top of it.
#pragma once

#ifdef ORVELL_JSON_EMBEDDED
#define ORVELL_JSON_API __attribute__((visibility("hidden")))
#else
#define ORVELL_JSON_API __attribute__((visibility("default")))
#endif
