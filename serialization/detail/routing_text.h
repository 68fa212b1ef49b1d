// The readers behind RoutingSerializer::toRouting, internal to the library (its tests
// compile their own copy), tried in this order: a one-pass matcher of the writer's own
// layout; a direct reader for the routing object without escapes, nesting or typed-array
// members, in any member order and spacing, read without building a document; and every
// other text, through json::parse_document and the member checks toRouting documents.
#pragma once

#include <string>
#include <string_view>

#include "interfaces/exchange/routing.h"
#include "serialization/export.h"

namespace orvell::msg_svc::serialization::routing_text {

// Views into the text of its five strings' contents, and the flag (false when absent).
struct CanonicalFields {
  std::string_view dstExchange;
  std::string_view dstQueue;
  std::string_view id;
  std::string_view srcExchange;
  std::string_view srcQueue;
  bool requestReply = false;
};

// Whether text is exactly what RoutingSerializer::toJSON writes for names without a
// byte it escapes: the members in name order, no white space, "requestReply" present or
// not; the five strings' contents may hold any byte but a backslash. Every text it takes,
// matchCanonical takes too, to the same fields; it only reads them faster.
ORVELL_SERIALIZATION_LOCAL bool matchWriterLayout(const std::string& text, CanonicalFields& out) noexcept;

// Whether text is, from its first to its last byte, one JSON object whose member names
// and values are strings without a backslash or the words true and false, with the
// parser's white space between tokens, no member named "zqtype" or "zqdata", the five
// string members present (first of each name) and "requestReply" absent or a boolean.
// Those are texts fromDocument reads without a failure, to the routing fromCanonical
// makes of the fields. A text that is refused may still be a valid document.
ORVELL_SERIALIZATION_LOCAL bool matchCanonical(const std::string& text, CanonicalFields& out) noexcept;

// The routing of fields that matchCanonical filled (the identifier read with toID).
ORVELL_SERIALIZATION_LOCAL exchange::Routing fromCanonical(const CanonicalFields& fields);

// The routing of any text, with the checks and failures documented at toRouting.
ORVELL_SERIALIZATION_LOCAL exchange::Routing fromDocument(const std::string& text);

}  // namespace orvell::msg_svc::serialization::routing_text
