// RoutingSerializer: construction and the writing side (document text, routing frame).
// The reading side is routing_decoding.cpp.
#include "serialization/routing_serializer.h"

#include <utility>

#include "interfaces/carrier/frames.h"
#include "interfaces/json/json_support.h"
#include "json/value.h"
#include "routing/document_members.h"
#include "serialization/id_text.h"

namespace orvell::msg_svc::serialization {

namespace framing = zentari::carrier::framing;
namespace message = zentari::carrier::message;
namespace common = zentari::common::serialization;
namespace member = routing::member;

const std::string RoutingSerializer::frameTag = "exchange::Routing";
const std::type_info& RoutingSerializer::componentType = typeid(exchange::Routing);

RoutingSerializer::RoutingSerializer()
    : common::SerializerBase(frameTag, typeid(exchange::Routing), common::SerializationContext(false, 0)) {}

RoutingSerializer::~RoutingSerializer() = default;

std::string RoutingSerializer::toJSON(const exchange::Routing& routing, bool includeRequestReply) {
  const exchange::Address& source = routing.getSource();
  const exchange::Address& destination = routing.getDestination();
  // The object value is made first and filled in place: its holder is the one allocation
  // besides the six map nodes and the text, and no map is moved into a new holder.
  json::Value document{json::Object()};
  auto& members = document.get<json::Object>();
  // Inserted in key order so that every insertion lands at the hint.
  members.emplace_hint(members.end(), member::dstExchange, destination.getExchangeName());
  members.emplace_hint(members.end(), member::dstQueue, destination.getQueueName());
  members.emplace_hint(members.end(), member::id, serialization::toJSON(routing.getId()));
  if (includeRequestReply || routing.isRequestReply()) {
    members.emplace_hint(members.end(), member::requestReply, routing.isRequestReply());
  }
  members.emplace_hint(members.end(), member::srcExchange, source.getExchangeName());
  members.emplace_hint(members.end(), member::srcQueue, source.getQueueName());
  return json::serialize(document);
}

unsigned long RoutingSerializer::serialize(const exchange::Routing& routing, unsigned int streamId,
                                           unsigned long frameIndex,
                                           const std::shared_ptr<message::MessageStream>& stream,
                                           const std::shared_ptr<const common::Registry>& /*registry*/,
                                           const common::SerializationContext& context) const {
  const unsigned long messageID = context.getMessageID();
  std::unique_ptr<framing::Frame> frame = std::make_unique<framing::StringFrame>(
      framing::FrameType::Routing, streamId, std::string(), toJSON(routing, true), messageID, frameIndex);
  // The carrier empties the pointer when it takes the frame; otherwise it dies here.
  stream->writeFrame(frame);
  return frameIndex + 1;
}

}  // namespace orvell::msg_svc::serialization
