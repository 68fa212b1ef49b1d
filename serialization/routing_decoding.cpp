// RoutingSerializer: the reading side (document text back to a Routing, and taking the
// routing frame out of a received wire message). The text is read by the routing
// document's one reading (routing/document_reading.h), which the AMQP carrier shares.
#include <memory>
#include <optional>
#include <string>

#include "interfaces/carrier/frames.h"
#include "json/value.h"
#include "routing/document_reading.h"
#include "serialization/id_text.h"
#include "serialization/routing_serializer.h"

namespace orvell::msg_svc::serialization {

namespace framing = zentari::carrier::framing;
namespace message = zentari::carrier::message;
namespace common = zentari::common::serialization;

exchange::Routing RoutingSerializer::toRouting(const std::string& text) {
  std::optional<json::Object> document;  // the members, for a text neither fast reader takes
  const routing::Fields fields = routing::read(text, document);
  return exchange::Routing(
      toID(std::string(fields.id)), exchange::Address(std::string(fields.srcExchange), std::string(fields.srcQueue)),
      exchange::Address(std::string(fields.dstExchange), std::string(fields.dstQueue)), fields.requestReply);
}

exchange::Routing RoutingSerializer::deserialize(unsigned long frameIndex,
                                                 const std::unique_ptr<message::MultiMessage>& message,
                                                 const std::shared_ptr<const common::Registry>& /*registry*/,
                                                 const common::SerializationContext& /*context*/) const {
  // Owned from here on, so the frame is destroyed whether decoding returns or throws.
  const std::unique_ptr<framing::StringFrame> frame = message->moveFrame<framing::StringFrame>(frameIndex);
  return toRouting(frame->dataString());
}

}  // namespace orvell::msg_svc::serialization
