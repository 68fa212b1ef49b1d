// The serializer interface of this library: one template over the component type, what
// serialize takes and what deserialize returns. Application message serializers
// implement SerializerAPI<exchange::Message, boost::shared_ptr<const exchange::Message>,
// boost::shared_ptr<const exchange::Message>> next to SerializerBase; the registry holds
// them as SerializerBase and the stream finds them with dynamic_cast.
#pragma once

#include <memory>

#include "interfaces/carrier/message.h"
#include "interfaces/carrier/message_stream.h"
#include "interfaces/common/registry.h"
#include "interfaces/common/serialization_context.h"
#include "serialization/export.h"

namespace orvell::msg_svc::serialization {

/// The serializer interface: Component is what is serialized, SerializeType what
/// serialize takes and DeserializeType what deserialize returns. Implementations are
/// shared between streams and threads, so both operations are const and must be safe to
/// call concurrently.
template <class Component, class SerializeType, class DeserializeType>
class ORVELL_SERIALIZATION_API SerializerAPI {
 public:
  virtual ~SerializerAPI() = default;

  /// Writes the frames of value, numbered from frameIndex; returns the number after the
  /// last frame written.
  ///
  /// Runs on the writer's thread under the stream's write lock. Each frame carries
  /// streamId and context.getMessageID() and goes to stream->writeFrame; a frame the
  /// carrier did not take stays the serializer's to destroy. Failures are thrown; the
  /// stream reports them to the carrier.
  virtual unsigned long serialize(const SerializeType& value, unsigned int streamId, unsigned long frameIndex,
                                  const std::shared_ptr<zentari::carrier::message::MessageStream>& stream,
                                  const std::shared_ptr<const zentari::common::serialization::Registry>& registry,
                                  const zentari::common::serialization::SerializationContext& context) const = 0;

  /// Decodes the component whose frame sits at frameIndex of a received wire message.
  ///
  /// Runs on a carrier completion thread, possibly on several at once. It may take its
  /// frames out of the message (Message::moveFrame). Failures are thrown (standard
  /// exceptions, json::ParserException); the stream reports them to the carrier.
  virtual DeserializeType deserialize(unsigned long frameIndex,
                                      const std::unique_ptr<zentari::carrier::message::MultiMessage>& message,
                                      const std::shared_ptr<const zentari::common::serialization::Registry>& registry,
                                      const zentari::common::serialization::SerializationContext& context) const = 0;
};

}  // namespace orvell::msg_svc::serialization
