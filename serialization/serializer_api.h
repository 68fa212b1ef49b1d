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

template <class Component, class SerializeType, class DeserializeType>
class ORVELL_SERIALIZATION_API SerializerAPI {
 public:
  virtual ~SerializerAPI() = default;

  // Writes the frames of value, numbered from frameIndex; returns the number after the
  // last frame written.
  virtual unsigned long serialize(
      const SerializeType& value, unsigned int streamId, unsigned long frameIndex,
      const std::shared_ptr<zentari::carrier::message::MessageStream>& stream,
      const std::shared_ptr<const zentari::common::serialization::Registry>& registry,
      const zentari::common::serialization::SerializationContext& context) const = 0;

  // Decodes the component whose frame sits at frameIndex of a received wire message.
  virtual DeserializeType deserialize(
      unsigned long frameIndex,
      const std::unique_ptr<zentari::carrier::message::MultiMessage>& message,
      const std::shared_ptr<const zentari::common::serialization::Registry>& registry,
      const zentari::common::serialization::SerializationContext& context) const = 0;
};

}  // namespace orvell::msg_svc::serialization
