// RoutingSerializer: construction and the writing side (document text, routing frame).
// The reading side is routing_decoding.cpp.
#include "serialization/routing_serializer.h"

#include <utility>

#include "interfaces/carrier/frames.h"
#include "interfaces/json/json_support.h"
#include "json/value.h"
#include "serialization/id_text.h"

namespace orvell::msg_svc::serialization {

namespace framing = zentari::carrier::framing;
namespace message = zentari::carrier::message;
namespace common = zentari::common::serialization;

const std::string RoutingSerializer::frameTag = "exchange::Routing";
const std::type_info& RoutingSerializer::componentType = typeid(exchange::Routing);

RoutingSerializer::RoutingSerializer()
    : common::SerializerBase(frameTag, typeid(exchange::Routing),
                             common::SerializationContext(false, 0)) {}

RoutingSerializer::~RoutingSerializer() = default;

std::string RoutingSerializer::toJSON(const exchange::Routing& routing, bool includeRequestReply) {
  const exchange::Address& source = routing.getSource();
  const exchange::Address& destination = routing.getDestination();
  json::Object members;
  // Inserted in key order so that every insertion lands at the hint.
  members.emplace_hint(members.end(), "dstExchange", json::Value(destination.getExchangeName()));
  members.emplace_hint(members.end(), "dstQueue", json::Value(destination.getQueueName()));
  members.emplace_hint(members.end(), "id", json::Value(serialization::toJSON(routing.getId())));
  if (includeRequestReply || routing.isRequestReply()) {
    members.emplace_hint(members.end(), "requestReply", json::Value(routing.isRequestReply()));
  }
  members.emplace_hint(members.end(), "srcExchange", json::Value(source.getExchangeName()));
  members.emplace_hint(members.end(), "srcQueue", json::Value(source.getQueueName()));
  return json::serialize(json::Value(std::move(members)));
}

unsigned long RoutingSerializer::serialize(
    const exchange::Routing& routing, unsigned int streamId, unsigned long frameIndex,
    const std::shared_ptr<message::MessageStream>& stream,
    const std::shared_ptr<const common::Registry>& /*registry*/,
    const common::SerializationContext& context) const {
  const unsigned long messageID = context.getMessageID();
  std::unique_ptr<framing::Frame> frame = std::make_unique<framing::StringFrame>(
      framing::FrameType::Routing, streamId, std::string(), toJSON(routing, true), messageID,
      frameIndex);
  // The carrier empties the pointer when it takes the frame; otherwise it dies here.
  stream->writeFrame(frame);
  return frameIndex + 1;
}

}  // namespace orvell::msg_svc::serialization
