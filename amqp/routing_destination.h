// Where an envelope is published: the destination exchange and queue of its routing
// document (the JSON text of the routing frame), read without the serialization library.
//
// The carrier sits below the serialization layer and must not link it, and the layer's
// JSON reader is part of that library. The document is a flat object written by the same
// process (string members and one boolean, no nesting), so this reader accepts exactly
// that shape: an object of string, true, false or null members, JSON string escapes
// included (\uXXXX with surrogate pairs). Anything else is no destination.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "amqp/export.h"

namespace orvell::msg_svc::amqp {

/// Where one message is published.
struct ORVELL_AMQP_API Destination {
  std::string exchange;    ///< exchange name ("" is the broker's default exchange)
  std::string routingKey;  ///< routing key; for an envelope its destination queue
};

/// The "dstExchange" and "dstQueue" string members of a routing document, as exchange and
/// routing key. std::nullopt when the text is not a flat JSON object (string, true, false
/// or null members; anything else, trailing text or a bad escape included) or lacks either
/// string member. Does not throw beyond std::bad_alloc.
ORVELL_AMQP_API std::optional<Destination> readDestination(std::string_view document);

}  // namespace orvell::msg_svc::amqp
