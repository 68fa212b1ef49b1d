// Where an envelope is published: the destination exchange and queue of its routing
// document (the JSON text of the routing frame), read as the receiving side will decode it.
//
// The carrier sits below the serialization layer and does not link it. It reads the
// document with the same reading as the routing serializer's decoding
// (routing/document_reading.h, its own hidden copy, over its own hidden copy of the JSON
// reader), so a text is published only when the receiver's RoutingSerializer::toRouting
// accepts it, and then to the destination that decoding gives. A fuzz target holds the
// two callers to it.
#pragma once

#include <string>

namespace orvell::msg_svc::amqp::detail {

// Where one message is published.
struct Destination {
  std::string exchange;    // exchange name ("" is the broker's default exchange)
  std::string routingKey;  // routing key; for an envelope its destination queue
};

// The destination of a routing document: its "dstExchange" and "dstQueue" members. Throws
// when the receiver's decoding would refuse the text, with the decoding's own exception
// (json::ParserException for text that is not one JSON object, std::out_of_range for a
// missing "id", "dstExchange", "dstQueue", "srcExchange" or "srcQueue", std::runtime_error
// for one that is not a string or a "requestReply" that is not a boolean).
Destination readDestination(const std::string& document);

}  // namespace orvell::msg_svc::amqp::detail
