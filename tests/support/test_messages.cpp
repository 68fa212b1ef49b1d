/*
 * Turns test messages into carrier frames and back, and logs each recorded serialize call for the
 * test to inspect. A recording serializer first writes its frames, then stores the call and runs
 * the hook, and last returns the index of the next free frame. The call log and the hook are
 * shared between the test and the writing threads under one mutex, which is not held while the
 * hook runs. The registry functions put these serializers into the registry from which a stream
 * under test picks them.
 */
#include "tests/support/test_messages.h"

#include <ostream>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/message.h"
#include "interfaces/exchange/routing.h"
#include "testkit/registry_helpers.h"

namespace orvell::msg_svc::testing {

namespace framing = zentari::carrier::framing;
using zentari::carrier::message::MessageStream;
using zentari::carrier::message::MultiMessage;

namespace {
// writeFrame takes the pointer by non-const reference, to which a temporary cannot bind. The
// by-value parameter gives it a named pointer, and destroys the frame here if the stream leaves it
// untaken.
void writeOwned(const std::shared_ptr<MessageStream>& stream, std::unique_ptr<framing::Frame> frame) {
  stream->writeFrame(frame);
}
}  // namespace

void MultiPartMessage::toString(std::ostream& os, int) const {
  os << "MultiPartMessage{";
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    // The separator goes before each part but the first: the parts a and b print as
    // MultiPartMessage{a|b}, and no parts print as MultiPartMessage{}.
    os << (i == 0 ? "" : "|") << parts_[i];
  }
  os << '}';
}

void CallRecorder::setHook(Hook hook) {
  std::lock_guard<std::mutex> guard(lock_);
  hook_ = std::move(hook);
}

std::vector<SerializeCall> CallRecorder::calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

void CallRecorder::recordAndRunHook(const SerializeCall& call) const {
  // The hook is copied under the lock and run after it is released. A hook may write again and so
  // come back here on the same thread, which would lock a mutex that is not recursive.
  Hook hook;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Stored before the hook runs, so a call whose hook throws is still in the log.
    calls_.push_back(call);
    hook = hook_;
  }
  if (hook) hook(call);
}

unsigned long RecordingTextSerializer::serialize(const MessagePtr& message, unsigned int streamId,
                                                 unsigned long frameIndex, const std::shared_ptr<MessageStream>& stream,
                                                 const std::shared_ptr<const Registry>& registry,
                                                 const SerializationContext& context) const {
  const unsigned long next = TextMessageSerializer::serialize(message, streamId, frameIndex, stream, registry, context);
  // Records the index the message started at, not the next one. If the hook throws, the frames are
  // already written but the caller gets no next index.
  recordAndRunHook({streamId, frameIndex, context.getMessageID()});
  return next;
}

const std::string MultiPartSerializer::multiTag = "test::MultiPartMessage";

// The base reads multiTag while it is being constructed, so an instance must not be created during
// the static initialisation of another source file, where the string may not exist yet.
MultiPartSerializer::MultiPartSerializer()
    : SerializerBase(multiTag, typeid(MultiPartMessage), SerializationContext(false, 0)) {}

unsigned long MultiPartSerializer::serialize(const MessagePtr& message, unsigned int streamId, unsigned long frameIndex,
                                             const std::shared_ptr<MessageStream>& stream,
                                             const std::shared_ptr<const Registry>&,
                                             const SerializationContext& context) const {
  // The cast to a reference throws std::bad_cast for any other message type, before a frame is
  // written.
  const auto& multi = dynamic_cast<const MultiPartMessage&>(*message);
  const unsigned long messageID = context.getMessageID();
  unsigned long index = frameIndex;
  // The header carries the part count as text, and deserialize relies on it to know how many
  // frames follow. With the parts a and b and frameIndex 2, the header "2" takes index 2, the
  // parts take 3 and 4, and 5 is returned.
  writeOwned(stream, std::make_unique<framing::StringFrame>(framing::FrameType::JsonMsg, streamId, multiTag,
                                                            std::to_string(multi.parts().size()), messageID, index++));
  for (const std::string& part : multi.parts()) {
    writeOwned(stream, std::make_unique<framing::StringFrame>(framing::FrameType::Binary, streamId, std::string(), part,
                                                              messageID, index++));
  }
  recordAndRunHook({streamId, frameIndex, messageID});
  return index;
}

MessagePtr MultiPartSerializer::deserialize(unsigned long frameIndex, const std::unique_ptr<MultiMessage>& message,
                                            const std::shared_ptr<const Registry>&, const SerializationContext&) const {
  auto header = message->moveFrame<framing::StringFrame>(frameIndex);
  // std::stoul throws when the header's text does not begin with a number.
  const unsigned long count = std::stoul(header->dataString());
  std::vector<std::string> parts;
  // Parts start one after the header, so i runs from 1 to count inclusive. A count of 0 gives a
  // message without parts.
  for (unsigned long i = 1; i <= count; ++i) {
    parts.push_back(message->moveFrame<framing::StringFrame>(frameIndex + i)->dataString());
  }
  return boost::make_shared<const MultiPartMessage>(std::move(parts));
}

NotAMessageSerializer::NotAMessageSerializer(const std::string& tag, const std::type_info& type)
    : SerializerBase(tag, type, SerializationContext(false, 0)) {}
NotAMessageSerializer::~NotAMessageSerializer() = default;

ForeignRoutingSerializer::ForeignRoutingSerializer()
    : SerializerBase("foreign::Routing", typeid(exchange::Routing), SerializationContext(false, 0)) {}
ForeignRoutingSerializer::~ForeignRoutingSerializer() = default;

unsigned long ForeignRoutingSerializer::serialize(const exchange::Routing&, unsigned int, unsigned long frameIndex,
                                                  const std::shared_ptr<MessageStream>&,
                                                  const std::shared_ptr<const Registry>&,
                                                  const SerializationContext&) const {
  // Claims one frame index but writes nothing to the stream.
  return frameIndex + 1;
}

exchange::Routing ForeignRoutingSerializer::deserialize(unsigned long, const std::unique_ptr<MultiMessage>&,
                                                        const std::shared_ptr<const Registry>&,
                                                        const SerializationContext&) const {
  throw std::logic_error("ForeignRoutingSerializer must never be used");
}

RegistryBuilder testRegistryBuilder(const TestSerializers& serializers, bool withRoutingSerializer) {
  // Both branches use the same registry name, so the two kinds of registry differ in the routing
  // serializer and not in how they are called.
  RegistryBuilder builder =
      withRoutingSerializer ? testkit::registryBuilder("test-registry") : RegistryBuilder("test-registry");
  builder.protocol("p1").protocol("p2").add(serializers.text).add(serializers.multiPart);
  return builder;
}

std::shared_ptr<const Registry> testRegistry(const TestSerializers& serializers, bool withRoutingSerializer) {
  return testRegistryBuilder(serializers, withRoutingSerializer).build();
}

}  // namespace orvell::msg_svc::testing
