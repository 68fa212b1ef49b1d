// Test-only message types and serializers of the SerializationStream tests: the test
// kit's TextMessage with a serializer that records its calls, a MultiPartMessage carried
// in a JsonMsg header frame plus one Binary frame per part, serializers of the wrong kind,
// and registries holding them next to the RoutingSerializer. The recording serializers
// accept a hook that runs inside serialize (to throw, or to write again).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "interfaces/common/registry.h"
#include "interfaces/common/serializer_base.h"
#include "interfaces/exchange/message.h"
#include "interfaces/exchange/routing.h"
#include "serialization/serializer_api.h"
#include "testkit/text_message.h"

namespace orvell::msg_svc::testing {

using testkit::MessagePtr;
using testkit::MessageSerializerAPI;
using testkit::TextMessage;
using testkit::TextMessageSerializer;
using zentari::common::serialization::Registry;
using zentari::common::serialization::RegistryBuilder;
using zentari::common::serialization::SerializationContext;
using zentari::common::serialization::SerializerBase;

// Registered nowhere: its base's serializer must not match it.
class DerivedTextMessage : public TextMessage {
 public:
  using TextMessage::TextMessage;
};

// No serializer for it in any registry built here.
class UnregisteredMessage : public exchange::Message {};

class MultiPartMessage : public exchange::Message {
 public:
  explicit MultiPartMessage(std::vector<std::string> parts) : parts_(std::move(parts)) {}
  const std::vector<std::string>& parts() const noexcept { return parts_; }
  // "MultiPartMessage{<part>|<part>|...}"
  void toString(std::ostream& os, int indent) const override;

 private:
  std::vector<std::string> parts_;
};

// One serialize call as a serializer saw it.
struct SerializeCall {
  unsigned int streamId;
  unsigned long frameIndex;
  unsigned long messageID;  // the context's, during the call
};

// Recording and hook support of the test serializers.
class CallRecorder {
 public:
  // Runs inside serialize after the serializer's frames are written.
  using Hook = std::function<void(const SerializeCall&)>;

  void setHook(Hook hook);
  std::vector<SerializeCall> calls() const;

 protected:
  void recordAndRunHook(const SerializeCall& call) const;

 private:
  mutable std::mutex lock_;
  mutable std::vector<SerializeCall> calls_;
  Hook hook_;
};

// The test kit's TextMessageSerializer, recording its calls.
class RecordingTextSerializer : public TextMessageSerializer, public CallRecorder {
 public:
  unsigned long serialize(const MessagePtr& message, unsigned int streamId, unsigned long frameIndex,
                          const std::shared_ptr<zentari::carrier::message::MessageStream>& stream,
                          const std::shared_ptr<const Registry>& registry,
                          const SerializationContext& context) const override;
};

// MultiPartMessage <-> a JsonMsg StringFrame tagged multiTag holding the part count,
// followed by one Binary StringFrame per part.
class MultiPartSerializer : public SerializerBase, public MessageSerializerAPI, public CallRecorder {
 public:
  static const std::string multiTag;  // "test::MultiPartMessage"

  MultiPartSerializer();
  unsigned long serialize(const MessagePtr& message, unsigned int streamId, unsigned long frameIndex,
                          const std::shared_ptr<zentari::carrier::message::MessageStream>& stream,
                          const std::shared_ptr<const Registry>& registry,
                          const SerializationContext& context) const override;
  MessagePtr deserialize(unsigned long frameIndex,
                         const std::unique_ptr<zentari::carrier::message::MultiMessage>& message,
                         const std::shared_ptr<const Registry>& registry,
                         const SerializationContext& context) const override;
};

// A SerializerBase that is no message serializer: found under a key, it must not match.
class NotAMessageSerializer : public SerializerBase {
 public:
  NotAMessageSerializer(const std::string& tag, const std::type_info& type);
  ~NotAMessageSerializer() override;
};

// A routing serializer of another class than RoutingSerializer.
class ForeignRoutingSerializer
    : public SerializerBase,
      public serialization::SerializerAPI<exchange::Routing, exchange::Routing, exchange::Routing> {
 public:
  ForeignRoutingSerializer();
  ~ForeignRoutingSerializer() override;
  unsigned long serialize(const exchange::Routing& routing, unsigned int streamId, unsigned long frameIndex,
                          const std::shared_ptr<zentari::carrier::message::MessageStream>& stream,
                          const std::shared_ptr<const Registry>& registry,
                          const SerializationContext& context) const override;
  exchange::Routing deserialize(unsigned long frameIndex,
                                const std::unique_ptr<zentari::carrier::message::MultiMessage>& message,
                                const std::shared_ptr<const Registry>& registry,
                                const SerializationContext& context) const override;
};

struct TestSerializers {
  std::shared_ptr<RecordingTextSerializer> text = std::make_shared<RecordingTextSerializer>();
  std::shared_ptr<MultiPartSerializer> multiPart = std::make_shared<MultiPartSerializer>();
};

// softwareName "test-registry", protocols "p1", "p2"; the routing serializer, then both
// message serializers.
RegistryBuilder testRegistryBuilder(const TestSerializers& serializers, bool withRoutingSerializer = true);
std::shared_ptr<const Registry> testRegistry(const TestSerializers& serializers, bool withRoutingSerializer = true);

}  // namespace orvell::msg_svc::testing
