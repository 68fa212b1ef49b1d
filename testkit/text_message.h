// Test kit: the smallest application message, one line of text, and its serializer. The
// message travels as one JsonMsg text frame tagged TextMessageSerializer::textTag whose
// payload is the text, so a wire dump shows it as written. Tests, the demo and the
// benchmarks share it; a user's own tests can use it as the known-good message next to
// their own serializers.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "interfaces/common/registry.h"
#include "interfaces/common/serialization_context.h"
#include "interfaces/common/serializer_base.h"
#include "interfaces/exchange/message.h"
#include "serialization/serializer_api.h"
#include "testkit/carrier.h"
#include "testkit/export.h"

namespace orvell::msg_svc::testkit {

using MessagePtr = boost::shared_ptr<const exchange::Message>;
using MessageSerializerAPI = serialization::SerializerAPI<exchange::Message, MessagePtr, MessagePtr>;

class ORVELL_TESTKIT_API TextMessage : public exchange::Message {
 public:
  explicit TextMessage(std::string body);
  ~TextMessage() override;
  const std::string& body() const noexcept { return body_; }
  // "TextMessage{<body>}"
  void toString(std::ostream& os, int indent) const override;

 private:
  std::string body_;
};

// TextMessage <-> one StringFrame of type JsonMsg tagged textTag, payload = body.
class ORVELL_TESTKIT_API TextMessageSerializer : public zentari::common::serialization::SerializerBase,
                                                 public MessageSerializerAPI {
 public:
  static const std::string textTag;  // "testkit::TextMessage"

  TextMessageSerializer();
  ~TextMessageSerializer() override;

  // Throws std::bad_cast for a message that is not exactly a TextMessage.
  unsigned long serialize(const MessagePtr& message, unsigned int streamId, unsigned long frameIndex,
                          const std::shared_ptr<MessageStream>& stream,
                          const std::shared_ptr<const zentari::common::serialization::Registry>& registry,
                          const zentari::common::serialization::SerializationContext& context) const override;
  // Takes the text frame at frameIndex out of the message.
  MessagePtr deserialize(unsigned long frameIndex, const std::unique_ptr<MultiMessage>& message,
                         const std::shared_ptr<const zentari::common::serialization::Registry>& registry,
                         const zentari::common::serialization::SerializationContext& context) const override;
};

}  // namespace orvell::msg_svc::testkit
