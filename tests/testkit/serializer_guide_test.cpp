// The examples of the page "Writing a serializer" (docs/writing_a_serializer.md), compiled
// and run: a serializer written against the raw interface (a root frame and a second,
// Binary frame), and the way the page tests it with the test kit's recording stream. The
// page shows these lines as they are here; a test of the docs keeps the two the same.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include <boost/make_shared.hpp>

#include "interfaces/common/registry.h"
#include "serialization/payload_serializer.h"
#include "serialization/report_categories.h"
#include "serialization/routing_serializer.h"
#include "serialization/serialization_stream.h"
#include "testkit/recording_stream.h"
#include "testkit/registry_helpers.h"

namespace orvell::msg_svc::guide {
namespace {

namespace common = zentari::common;
namespace framing = zentari::carrier::framing;
using serialization::SerializationStream;

// A file sent with a message: its name and its bytes.
class Attachment : public exchange::Message {
 public:
  Attachment(std::string name, std::string bytes) : name(std::move(name)), bytes(std::move(bytes)) {}
  const std::string name;
  const std::string bytes;
};

// Two frames: the root frame (JsonMsg, tagged with the serializer's tag) holds the name,
// a Binary frame after it the bytes.
class AttachmentSerializer : public common::serialization::SerializerBase, public serialization::MessageSerializerAPI {
 public:
  AttachmentSerializer()
      : SerializerBase("example::Attachment", typeid(Attachment),
                       common::serialization::SerializationContext(false, 0)) {}

  unsigned long serialize(const serialization::MessagePtr& message, unsigned int streamId, unsigned long frameIndex,
                          const std::shared_ptr<zentari::carrier::message::MessageStream>& stream,
                          const std::shared_ptr<const common::serialization::Registry>& /*registry*/,
                          const common::serialization::SerializationContext& context) const override {
    if (!message || typeid(*message) != typeid(Attachment)) {
      throw serialization::WrongMessageType(typeid(Attachment), message ? &typeid(*message) : nullptr);
    }
    const auto& attachment = static_cast<const Attachment&>(*message);
    const unsigned long id = context.getMessageID();
    std::unique_ptr<framing::Frame> root = std::make_unique<framing::StringFrame>(
        framing::FrameType::JsonMsg, streamId, tag(), attachment.name, id, frameIndex);
    stream->writeFrame(root);
    std::unique_ptr<framing::Frame> bytes = std::make_unique<framing::StringFrame>(
        framing::FrameType::Binary, streamId, tag(), attachment.bytes, id, frameIndex + 1);
    stream->writeFrame(bytes);
    return frameIndex + 2;  // the number after the last frame written
  }

  serialization::MessagePtr deserialize(unsigned long frameIndex,
                                        const std::unique_ptr<zentari::carrier::message::MultiMessage>& message,
                                        const std::shared_ptr<const common::serialization::Registry>& /*registry*/,
                                        const common::serialization::SerializationContext& /*context*/) const override {
    // frameIndex is the root frame's position; moveFrame throws std::bad_cast when a slot
    // holds no StringFrame (the end frame, say) and std::out_of_range past the end.
    auto name = message->moveFrame<framing::StringFrame>(frameIndex);
    auto bytes = message->moveFrame<framing::StringFrame>(frameIndex + 1);
    if (bytes->type() != framing::FrameType::Binary) throw std::runtime_error("attachment without its bytes");
    return boost::make_shared<const Attachment>(name->dataString(), bytes->dataString());
  }
};

TEST(AttachmentSerializer, WritesARootFrameThenTheBytesAndReadsThemBack) {
  const auto registry = testkit::makeRegistry("guide", {std::make_shared<AttachmentSerializer>()});
  const common::serialization::SerializationContext context(false, 0);

  // Write: the recording stream keeps every frame and every report.
  const auto written = std::make_shared<testkit::RecordingMessageStream>();
  const auto writer =
      SerializationStream::create(written, context, registry, common::session::SessionType::Client, "", "", "");
  writer->writeMessage(boost::make_shared<const Attachment>("notes.txt", std::string("a\0b", 3)));
  ASSERT_EQ(written->errorCount(), 0u) << written->reports().front().what();
  const auto frames = written->offered();  // start, root, bytes, end
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1].type, framing::FrameType::JsonMsg);
  EXPECT_EQ(frames[1].tag, "example::Attachment");
  EXPECT_EQ(frames[2].type, framing::FrameType::Binary);
  EXPECT_EQ(frames[2].text, std::string("a\0b", 3));

  // The wire message a carrier would deliver, with its root frame found by the carriers' rule.
  auto wire = written->takeAsMultiMessage();
  ASSERT_NE(wire, nullptr);
  EXPECT_EQ(wire->rootFrameIndex, 1u);

  // Read it back: deliver() completes the pending read on this thread.
  const auto delivered = std::make_shared<testkit::RecordingMessageStream>();
  const auto reader =
      SerializationStream::create(delivered, context, registry, common::session::SessionType::Server, "", "", "");
  auto read = reader->readMessage();
  ASSERT_TRUE(delivered->deliver(std::move(wire)));
  const auto back = read.get();
  const auto& attachment = dynamic_cast<const Attachment&>(*back);
  EXPECT_EQ(attachment.name, "notes.txt");
  EXPECT_EQ(attachment.bytes, std::string("a\0b", 3));
}

TEST(AttachmentSerializer, AMessageItCannotReadIsReportedToTheReadersCarrier) {
  const auto registry = testkit::makeRegistry("guide", {std::make_shared<AttachmentSerializer>()});
  const auto delivered = std::make_shared<testkit::RecordingMessageStream>();
  const auto reader = SerializationStream::create(delivered, common::serialization::SerializationContext(false, 0),
                                                  registry, common::session::SessionType::Server, "", "", "");

  // A root frame and no bytes frame after it: deserialize throws, the stream reports it.
  auto wire = std::make_unique<zentari::carrier::message::MultiMessage>(7, "example::Attachment");
  wire->frames.push_back(std::make_unique<framing::StartMessage>(1, "example::Attachment", 7, ""));
  wire->frames.push_back(
      std::make_unique<framing::StringFrame>(framing::FrameType::JsonMsg, 1, "example::Attachment", "x", 7, 1));
  wire->frames.push_back(std::make_unique<framing::EndMessage>(1, 2, ""));
  wire->rootFrameIndex = 1;
  wire->closed = true;

  reader->readMessageAsync([](serialization::MessagePtr&&, bool) { ADD_FAILURE() << "a handler got it"; });
  delivered->deliver(std::move(wire));
  ASSERT_EQ(delivered->reports().size(), 1u);
  EXPECT_EQ(delivered->reports()[0].category(), serialization::category::readMessageStdException);
}

// The registry a program builds, without the test kit.
TEST(AttachmentSerializer, AProductionRegistryIsARegistryBuilder) {
  common::serialization::RegistryBuilder builder("my-service");
  builder
      .add(std::make_shared<serialization::RoutingSerializer>())  // first: every envelope's routing
      .add(std::make_shared<AttachmentSerializer>());
  const std::shared_ptr<const common::serialization::Registry> registry = builder.build();

  EXPECT_TRUE(registry->findTag("example::Attachment").has_value());
  EXPECT_TRUE(registry->findType(typeid(Attachment)).has_value());
  EXPECT_EQ(registry->serializers().size(),
            testkit::makeRegistry("my-service", {std::make_shared<AttachmentSerializer>()})->serializers().size());
}

}  // namespace
}  // namespace orvell::msg_svc::guide
