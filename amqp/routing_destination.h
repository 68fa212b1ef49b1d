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

struct ORVELL_AMQP_API Destination {
  std::string exchange;
  std::string routingKey;
};

// "dstExchange" and "dstQueue" of a routing document; nullopt when the text is not a flat
// JSON object or lacks either string member.
ORVELL_AMQP_API std::optional<Destination> readDestination(std::string_view document);

}  // namespace orvell::msg_svc::amqp
