// The two readers behind RoutingSerializer::toRouting, internal to the library (its tests
// compile their own copy): the text exactly as toJSON writes it for names that need no
// escapes, read without building a document; and every other text, through
// json::parse_document and the member checks toRouting documents.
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

// Whether text is, from its first to its last byte,
//   {"dstExchange":S,"dstQueue":S,"id":S[,"requestReply":true|false],"srcExchange":S,"srcQueue":S}
// with each S a '"', bytes that are neither '"', '\\' nor below 0x20, and a '"'. Those
// are texts fromDocument reads without a failure, to the routing fromCanonical makes of
// the fields. A text that is refused may still be a valid document.
ORVELL_SERIALIZATION_LOCAL bool matchCanonical(const std::string& text,
                                               CanonicalFields& out) noexcept;

// The routing of fields that matchCanonical filled (the identifier read with toID).
ORVELL_SERIALIZATION_LOCAL exchange::Routing fromCanonical(const CanonicalFields& fields);

// The routing of any text, with the checks and failures documented at toRouting.
ORVELL_SERIALIZATION_LOCAL exchange::Routing fromDocument(const std::string& text);

}  // namespace orvell::msg_svc::serialization::routing_text
