// The serializer of an envelope's routing. It carries a Routing as one text frame
// (FrameType::Routing) holding a flat JSON object with the members "dstExchange",
// "dstQueue", "id" (identifier text, see id_text.h), "requestReply", "srcExchange" and
// "srcQueue". The registry holds one instance under the Routing type; the serialization
// stream writes the frame right after the start frame and decodes it on reception. The
// static toJSON/toRouting convert between a Routing and the document text on their own.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "interfaces/carrier/message.h"
#include "interfaces/carrier/message_stream.h"
#include "interfaces/common/registry.h"
#include "interfaces/common/serialization_context.h"
#include "interfaces/common/serializer_base.h"
#include "interfaces/exchange/routing.h"
#include "serialization/export.h"
#include "serialization/serializer_api.h"

namespace orvell::msg_svc::serialization {

/// Writes an envelope's Routing as one routing frame (a JSON text frame) and reads it
/// back. Stateless: one instance serves every stream and thread at once. The registry
/// holds it under componentType; every stream that writes or reads envelopes needs it.
class ORVELL_SERIALIZATION_API RoutingSerializer
    : public zentari::common::serialization::SerializerBase,
      public SerializerAPI<exchange::Routing, exchange::Routing, exchange::Routing> {
 public:
  /// Tag carried by the SerializerBase: "exchange::Routing".
  static const std::string frameTag;
  /// Type identity under which the registry finds this serializer: typeid(exchange::Routing).
  static const std::type_info& componentType;

  /// A serializer with tag frameTag for type componentType.
  RoutingSerializer();
  ~RoutingSerializer() override;

  /// The document text of routing. "requestReply" is written when includeRequestReply is
  /// set or the routing's flag is set; it always holds the routing's own flag.
  static std::string toJSON(const exchange::Routing& routing, bool includeRequestReply);

  /// The routing a document text describes. Checks, in this order:
  ///  - the text is one JSON object from its first to its last byte, else
  ///    json::ParserException (the parser's result, or Ok with "Parse incomplete");
  ///  - "id", "dstExchange", "dstQueue", "srcExchange", "srcQueue" are all present, else
  ///    std::out_of_range "map::at";
  ///  - they are strings, else std::runtime_error "invalid conversion: <kind> to <kind>";
  ///  - "requestReply", when present, is a boolean, else the same runtime_error.
  /// Other members are ignored. The identifier text is read with toID, without a check.
  static exchange::Routing toRouting(const std::string& text);

  /// Writes the routing frame (always with "requestReply") numbered frameIndex, carrying
  /// streamId and the context's message identifier; returns frameIndex + 1. The frame is
  /// destroyed here if the carrier does not take it, or throws. registry is not used.
  unsigned long serialize(const exchange::Routing& routing, unsigned int streamId, unsigned long frameIndex,
                          const std::shared_ptr<zentari::carrier::message::MessageStream>& stream,
                          const std::shared_ptr<const zentari::common::serialization::Registry>& registry,
                          const zentari::common::serialization::SerializationContext& context) const override;

  /// Takes the routing frame at frameIndex out of a received wire message and decodes it.
  /// Throws std::out_of_range (no such position), std::bad_cast (empty slot or not a text
  /// frame), std::logic_error (message not closed; the frame stays in place), or what
  /// toRouting throws. A frame taken out is destroyed on every exit. registry and
  /// context are not used.
  exchange::Routing deserialize(unsigned long frameIndex,
                                const std::unique_ptr<zentari::carrier::message::MultiMessage>& message,
                                const std::shared_ptr<const zentari::common::serialization::Registry>& registry,
                                const zentari::common::serialization::SerializationContext& context) const override;
};

}  // namespace orvell::msg_svc::serialization
