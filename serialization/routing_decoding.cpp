// RoutingSerializer: the reading side (document text back to a Routing, and taking the
// routing frame out of a received wire message).
#include <memory>
#include <string>

#include "interfaces/carrier/frames.h"
#include "serialization/detail/routing_text.h"
#include "serialization/routing_serializer.h"

namespace orvell::msg_svc::serialization {

namespace framing = zentari::carrier::framing;
namespace message = zentari::carrier::message;
namespace common = zentari::common::serialization;

exchange::Routing RoutingSerializer::toRouting(const std::string& text) {
  // The writer's own layout is read first, other spellings directly; texts both refuse go
  // to the document reader, so every failure is the document reader's, in its order.
  routing_text::CanonicalFields fields;
  if (routing_text::matchWriterLayout(text, fields)) return routing_text::fromCanonical(fields);
  if (routing_text::matchCanonical(text, fields)) return routing_text::fromCanonical(fields);
  return routing_text::fromDocument(text);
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
