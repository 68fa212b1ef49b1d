// Export macro of the JSON reader. json/ is linked into the serialization library, whose
// symbols are hidden by default; what is marked ORVELL_JSON_API is visible to its users.
// A header of its own, so that json/ needs nothing from the units built on top of it.
#pragma once

#define ORVELL_JSON_API __attribute__((visibility("default")))
