// A serializer for a message made of other messages, the shape PayloadSerializer does not
// cover: a Batch of parts of any registered type, each part written and read by the
// serializer the registry holds for it, a batch inside a batch included. It is written
// against SerializerAPI directly, as a user's own composite serializer would be.
//
// Frames of one batch, from the frame index it is given:
//   header   JsonMsg, tagged "example::Batch", payload: the number of parts. It comes
//            first, so a carrier takes it as the root frame of a message whose root is a
//            batch.
//   parts    each part's own frames, as its serializer writes them.
//   index    Binary, tagged "example::Batch.index", payload "<header index>:<first frame
//            of part 1> <first frame of part 2> ...". A part's serializer does not say
//            where its frames end, so the reader needs the start of each; the header
//            index at the front tells this batch's index frame from a nested batch's.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/core/demangle.hpp>
#include <boost/make_shared.hpp>

#include "interfaces/common/registry.h"
#include "interfaces/exchange/envelope.h"
#include "serialization/payload_serializer.h"
#include "serialization/serialization_stream.h"
#include "testkit/recording_stream.h"
#include "testkit/registry_helpers.h"
#include "testkit/text_message.h"

namespace orvell::msg_svc::testing {
namespace {

using serialization::MessagePtr;
using serialization::MessageSerializerAPI;
using serialization::SerializationStream;
using testkit::RecordingMessageStream;
using testkit::TextMessage;
using testkit::TextMessageSerializer;
using zentari::carrier::framing::FrameType;
using zentari::carrier::framing::StringFrame;
using zentari::carrier::framing::TaggedFrame;
using zentari::carrier::message::MessageStream;
using zentari::carrier::message::MultiMessage;
using zentari::common::serialization::Registry;
using zentari::common::serialization::SerializationContext;
using zentari::common::serialization::SerializerBase;
using zentari::common::session::SessionType;

class Batch : public exchange::Message {
 public:
  explicit Batch(std::vector<MessagePtr> parts) : parts(std::move(parts)) {}
  std::vector<MessagePtr> parts;
};

class BatchSerializer : public SerializerBase, public MessageSerializerAPI {
 public:
  static constexpr const char* batchTag = "example::Batch";
  static constexpr const char* indexTag = "example::Batch.index";

  BatchSerializer() : SerializerBase(batchTag, typeid(Batch), SerializationContext(false, 0)) {}

  unsigned long serialize(const MessagePtr& message, unsigned int streamId, unsigned long frameIndex,
                          const std::shared_ptr<MessageStream>& stream, const std::shared_ptr<const Registry>& registry,
                          const SerializationContext& context) const override {
    if (!message || typeid(*message) != typeid(Batch)) {
      throw serialization::WrongMessageType(typeid(Batch), message ? &typeid(*message) : nullptr);
    }
    const auto& batch = static_cast<const Batch&>(*message);
    // Every part's serializer before the first frame: a part nobody can write then fails
    // the write with nothing of it sent.
    std::vector<const MessageSerializerAPI*> serializers;
    for (const MessagePtr& part : batch.parts) serializers.push_back(&forType(*registry, part));

    write(*stream, FrameType::JsonMsg, streamId, batchTag, std::to_string(batch.parts.size()), context, frameIndex);
    unsigned long next = frameIndex + 1;
    std::string index = std::to_string(frameIndex) + ":";
    for (std::size_t i = 0; i < batch.parts.size(); ++i) {
      index += " " + std::to_string(next);
      next = serializers[i]->serialize(batch.parts[i], streamId, next, stream, registry, context);
    }
    write(*stream, FrameType::Binary, streamId, indexTag, index, context, next);
    return next + 1;
  }

  MessagePtr deserialize(unsigned long frameIndex, const std::unique_ptr<MultiMessage>& message,
                         const std::shared_ptr<const Registry>& registry,
                         const SerializationContext& context) const override {
    const std::size_t count = std::stoul(message->moveFrame<StringFrame>(frameIndex)->dataString());
    std::vector<unsigned long> starts = partStarts(*message, frameIndex);
    if (starts.size() != count) {
      throw std::runtime_error("batch at frame " + std::to_string(frameIndex) + " has " + std::to_string(count) +
                               " parts but its index lists " + std::to_string(starts.size()));
    }
    std::vector<MessagePtr> parts;
    for (const unsigned long start : starts) {
      const auto* tagged = dynamic_cast<const TaggedFrame*>(message->frames.at(start).get());
      if (tagged == nullptr) throw std::runtime_error("batch part at frame " + std::to_string(start) + " is untagged");
      parts.push_back(forTag(*registry, tagged->tag()).deserialize(start, message, registry, context));
    }
    return boost::make_shared<const Batch>(std::move(parts));
  }

 private:
  static void write(MessageStream& stream, FrameType type, unsigned int streamId, const std::string& tag,
                    const std::string& payload, const SerializationContext& context, unsigned long frameIndex) {
    std::unique_ptr<zentari::carrier::framing::Frame> frame =
        std::make_unique<StringFrame>(type, streamId, tag, payload, context.getMessageID(), frameIndex);
    stream.writeFrame(frame);
  }

  static const MessageSerializerAPI& forType(const Registry& registry, const MessagePtr& part) {
    const auto position = part ? registry.findType(typeid(*part)) : std::nullopt;
    const auto* found = position ? dynamic_cast<const MessageSerializerAPI*>(registry.at(*position).get()) : nullptr;
    if (found == nullptr) {
      throw std::runtime_error("no serializer registered for batch part " +
                               (part ? boost::core::demangle(typeid(*part).name()) : std::string("(empty)")));
    }
    return *found;
  }

  static const MessageSerializerAPI& forTag(const Registry& registry, const std::string& tag) {
    const auto position = registry.findTag(tag);
    const auto* found = position ? dynamic_cast<const MessageSerializerAPI*>(registry.at(*position).get()) : nullptr;
    if (found == nullptr) throw std::runtime_error("no serializer registered for batch part tag " + tag);
    return *found;
  }

  // The part starts in this batch's index frame, which it takes out of the message.
  static std::vector<unsigned long> partStarts(MultiMessage& message, unsigned long frameIndex) {
    const std::string owner = std::to_string(frameIndex) + ":";
    for (std::size_t i = frameIndex + 1; i < message.frames.size(); ++i) {
      const auto* frame = dynamic_cast<const StringFrame*>(message.frames[i].get());
      if (frame == nullptr || frame->tag() != indexTag || frame->dataString().rfind(owner, 0) != 0) continue;
      std::istringstream in(message.moveFrame<StringFrame>(i)->dataString().substr(owner.size()));
      std::vector<unsigned long> starts;
      for (unsigned long start = 0; in >> start;) starts.push_back(start);
      return starts;
    }
    throw std::runtime_error("batch at frame " + std::to_string(frameIndex) + " has no index frame");
  }
};

class Unregistered : public exchange::Message {};

MessagePtr text(const std::string& body) { return boost::make_shared<const TextMessage>(body); }

// The bodies of a batch's text parts, nested batches in brackets.
std::string describe(const exchange::Message& message) {
  if (const auto* textPart = dynamic_cast<const TextMessage*>(&message)) return textPart->body();
  std::string out = "[";
  for (const MessagePtr& part : dynamic_cast<const Batch&>(message).parts) {
    out += (out.size() > 1 ? " " : "") + describe(*part);
  }
  return out + "]";
}

class BatchSerializerTest : public ::testing::Test {
 public:
  // Writes message in an envelope through one stream and reads it back through another.
  MessagePtr roundTrip(const MessagePtr& message) {
    const auto writerCarrier = std::make_shared<RecordingMessageStream>();
    const auto readerCarrier = std::make_shared<RecordingMessageStream>();
    const auto writer = SerializationStream::create(writerCarrier, SerializationContext(false, 0), registry,
                                                    SessionType::Server, "", "", "");
    const auto reader = SerializationStream::create(readerCarrier, SerializationContext(false, 0), registry,
                                                    SessionType::Server, "", "", "");
    const exchange::Routing routing(exchange::IDType(1, 2), exchange::Address("a", "q1"), exchange::Address("b", "q2"),
                                    false);
    writer->writeEnvelope(exchange::Envelope(message, routing));
    MessagePtr received;
    reader->readEnvelopeAsync(
        [&](boost::shared_ptr<const exchange::Envelope>&& envelope, bool) { received = envelope->getMessage(); });
    EXPECT_TRUE(readerCarrier->deliver(writerCarrier->takeAsMultiMessage()));
    EXPECT_TRUE(writerCarrier->reports().empty());
    EXPECT_TRUE(readerCarrier->reports().empty());
    return received;
  }

  std::shared_ptr<BatchSerializer> batch = std::make_shared<BatchSerializer>();
  std::shared_ptr<const Registry> registry =
      testkit::makeRegistry("test", {batch, std::make_shared<TextMessageSerializer>()});
};

TEST_F(BatchSerializerTest, PartsRoundTripThroughTheirOwnSerializersNestedBatchesIncluded) {
  const struct {
    MessagePtr batch;
    std::string parts;
  } cases[] = {
      {boost::make_shared<const Batch>(std::vector<MessagePtr>{}), "[]"},
      {boost::make_shared<const Batch>(std::vector<MessagePtr>{text("a"), text("b")}), "[a b]"},
      {boost::make_shared<const Batch>(std::vector<MessagePtr>{
           text("a"), boost::make_shared<const Batch>(std::vector<MessagePtr>{text("b"), text("c")}),
           boost::make_shared<const Batch>(std::vector<MessagePtr>{}), text("d")}),
       "[a [b c] [] d]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parts);
    const MessagePtr received = roundTrip(c.batch);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(describe(*received), c.parts);
  }
}

TEST_F(BatchSerializerTest, APartWithoutASerializerFailsTheWriteBeforeAnyFrame) {
  const auto stream = std::make_shared<RecordingMessageStream>();
  const MessagePtr message =
      boost::make_shared<const Batch>(std::vector<MessagePtr>{text("a"), boost::make_shared<const Unregistered>()});
  try {
    batch->serialize(message, 1001, 1, stream, registry, SerializationContext(false, 9));
    FAIL() << "written";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Unregistered"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(stream->offered().empty());
}

}  // namespace
}  // namespace orvell::msg_svc::testing
