// The test kit's text message and registry helper, used the way a user's test would use
// them: with no fixture, a registry from makeRegistry and a recording carrier, a stream
// writes a TextMessage envelope and a second stream reads it back.
#include "testkit/text_message.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <typeinfo>

#include <boost/make_shared.hpp>

#include "interfaces/exchange/envelope.h"
#include "serialization/routing_serializer.h"
#include "serialization/serialization_stream.h"
#include "testkit/recording_stream.h"
#include "testkit/registry_helpers.h"

namespace orvell::msg_svc::testkit {
namespace {

using serialization::RoutingSerializer;
using serialization::SerializationStream;
using zentari::common::serialization::SerializationContext;
using zentari::common::session::SessionType;

// A message that is not a TextMessage, used to trigger the serializer's type check.
class OtherMessage : public exchange::Message {};

TEST(TestkitTextMessage, OneTaggedJsonFrameCarriesTheText) {
  const auto stream = std::make_shared<RecordingMessageStream>();
  const TextMessageSerializer serializer;
  const MessagePtr message = boost::make_shared<const TextMessage>("hello");
  // The return value is the next free frame index: one frame written at index 2 gives 3. The
  // registry is passed as null, so this also shows that the serializer works without one.
  EXPECT_EQ(serializer.serialize(message, 1001, 2, stream, nullptr, SerializationContext(false, 77)), 3u);
  const auto offered = stream->offered();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].type, framing::FrameType::JsonMsg);
  EXPECT_EQ(offered[0].streamId, 1001u);
  EXPECT_EQ(offered[0].frameIndex, 2u);
  // The message ID comes from the context, not from an argument of serialize.
  EXPECT_EQ(offered[0].messageID, 77u);
  EXPECT_EQ(offered[0].tag, TextMessageSerializer::textTag);
  EXPECT_EQ(offered[0].text, "hello");

  std::ostringstream text;
  message->toString(text, 0);
  EXPECT_EQ(text.str(), "TextMessage{hello}");

  // Only exactly a TextMessage: anything else would lose what the frame cannot carry.
  EXPECT_THROW(serializer.serialize(boost::make_shared<const OtherMessage>(), 1001, 2, stream, nullptr,
                                    SerializationContext(false, 77)),
               std::bad_cast);
  // The type check runs before any write, so the rejected call leaves the stream with just the
  // first frame.
  EXPECT_EQ(stream->offered().size(), 1u);
}

TEST(TestkitRegistry, HoldsTheRoutingSerializerFirstThenTheGivenOnesInOrder) {
  const auto text = std::make_shared<TextMessageSerializer>();
  const auto registry = makeRegistry("kit", {text});
  EXPECT_EQ(registry->softwareName(), "kit");
  // One serializer was passed in but two are held, because makeRegistry puts the routing
  // serializer in front.
  ASSERT_EQ(registry->serializers().size(), 2u);
  // The helper creates this object itself, so the test can check its type but not its identity.
  // The next check compares pointers, which shows that the given serializer is stored and not a
  // copy.
  EXPECT_NE(std::dynamic_pointer_cast<RoutingSerializer>(registry->serializers()[0]), nullptr);
  EXPECT_EQ(registry->serializers()[1], text);
  // The lookup returns an optional index. An empty optional does not equal 0, so this checks both
  // that the type is found and that it comes first.
  EXPECT_EQ(registry->findType(typeid(exchange::Routing)), 0u);
  EXPECT_EQ(registry->findTag(TextMessageSerializer::textTag), 1u);

  // No serializer is added here, yet the count is 1: registryBuilder already starts with the
  // routing serializer.
  const auto withProtocol = registryBuilder("kit").protocol("p").build();
  EXPECT_EQ(withProtocol->serializers().size(), 1u);
  EXPECT_EQ(withProtocol->protocols(), (std::vector<std::string>{"p"}));
}

TEST(TestkitTextMessage, AnEnvelopeWrittenByOneStreamIsReadBackByAnother) {
  const auto registry = makeRegistry("kit", {std::make_shared<TextMessageSerializer>()});
  // Each stream gets its own carrier, so the frames written and the read waiting for them stay
  // apart until the test passes the message across.
  const auto writerCarrier = std::make_shared<RecordingMessageStream>();
  const auto readerCarrier = std::make_shared<RecordingMessageStream>();
  const auto writer = SerializationStream::create(writerCarrier, SerializationContext(false, 0), registry,
                                                  SessionType::Server, "", "", "");
  const auto reader = SerializationStream::create(readerCarrier, SerializationContext(false, 0), registry,
                                                  SessionType::Server, "", "", "");
  const exchange::Routing routing(exchange::IDType(1, 2), exchange::Address("a", "q1"), exchange::Address("b", "q2"),
                                  false);
  writer->writeEnvelope(exchange::Envelope(boost::make_shared<const TextMessage>("round trip"), routing));

  boost::shared_ptr<const exchange::Envelope> received;
  // The read must be registered before deliver, which returns false when nothing is pending. The
  // handler runs inside deliver, so received is set by the time that call returns.
  reader->readEnvelopeAsync([&](boost::shared_ptr<const exchange::Envelope>&& envelope, bool) { received = envelope; });
  ASSERT_TRUE(readerCarrier->deliver(writerCarrier->takeAsMultiMessage()));
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->getRouting(), routing);
  // A dynamic_cast to a reference throws std::bad_cast on a mismatch, so a payload of another type
  // fails the test here.
  EXPECT_EQ(dynamic_cast<const TextMessage&>(*received->getMessage()).body(), "round trip");
  // Stream errors can end up as reports on the carrier instead of exceptions, so both sides are
  // checked for them.
  EXPECT_TRUE(writerCarrier->reports().empty());
  EXPECT_TRUE(readerCarrier->reports().empty());
}

}  // namespace
}  // namespace orvell::msg_svc::testkit
