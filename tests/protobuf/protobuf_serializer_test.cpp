// The protobuf adapter without a network: the frame a generated type is written as, its
// text form, and envelopes of it over the loopback pair, a payload that does not parse
// and a message protobuf refuses to encode included.
#include "protobuf/protobuf_serializer.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "interfaces/exchange/envelope.h"
#include "legacy.pb.h"
#include "serialization/report_categories.h"
#include "serialization/serialization_stream.h"
#include "shop.pb.h"
#include "testkit/loopback.h"
#include "testkit/recording_stream.h"
#include "testkit/registry_helpers.h"

namespace orvell::msg_svc::protobuf {
namespace {

using namespace std::chrono_literals;
using serialization::MessagePtr;
using serialization::MessageSerializerAPI;
using serialization::SerializationStream;
using zentari::carrier::framing::FrameType;
using zentari::common::serialization::SerializationContext;
using zentari::common::session::SessionType;

// Builds the same order for the same id, so a test can call it again to get the expected value
// instead of keeping the original.
shop::Order sampleOrder(const std::string& id) {
  shop::Order order;
  order.set_id(id);
  order.mutable_customer()->set_name("Ada");
  order.mutable_customer()->set_email("ada@example.org");
  for (const auto& [sku, quantity] : {std::pair{"tea", 2u}, std::pair{"cup", 1u}}) {
    // add_lines() appends a line and returns a pointer that the order owns, so nothing here frees
    // it.
    shop::Line* line = order.add_lines();
    line->set_sku(sku);
    line->set_quantity(quantity);
  }
  return order;
}

// One routing shared by the envelopes in these tests. The read handlers look only at the message
// inside, so its values don't affect the expectations.
const exchange::Routing routing(exchange::IDType(1, 2), exchange::Address("a", "q1"), exchange::Address("b", "q2"),
                                false);

// Calls the serializer directly, without a SerializationStream, so that the type, tag and bytes of
// the frame can be checked one by one.
TEST(ProtobufSerializer, WritesOneProtobufFrameTaggedWithTheTypesFullName) {
  const auto serializer = serializerFor<shop::Order>();
  EXPECT_EQ(serializer->tag(), "shop.Order");
  EXPECT_EQ(serializer->type(), typeid(ProtobufMessage<shop::Order>));
  // A nested message type takes its outer type into the tag, joined with a dot as in protobuf full
  // names.
  EXPECT_EQ(serializerFor<shop::Order::Customer>()->tag(), "shop.Order.Customer");

  const auto stream = std::make_shared<testkit::RecordingMessageStream>();
  const shop::Order order = sampleOrder("A-1");
  // The cast is to a reference, so a serializer without MessageSerializerAPI throws std::bad_cast
  // here. The registry argument is null: an order has to be written without looking up another
  // serializer.
  dynamic_cast<const MessageSerializerAPI&>(*serializer)
      .serialize(wrap(order), 1001, 2, stream, nullptr, SerializationContext(false, 5));
  const auto offered = stream->offered();
  // ASSERT rather than EXPECT, because the checks below index offered[0].
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].type, FrameType::ProtobufMsg);
  EXPECT_EQ(offered[0].tag, "shop.Order");
  // The payload must be exactly the bytes protobuf produces, with no length or header of its own
  // around them.
  EXPECT_EQ(offered[0].text, order.SerializeAsString());

  std::ostringstream text;
  wrap(order)->toString(text, 0);
  EXPECT_EQ(text.str(), "shop.Order{" + order.ShortDebugString() + "}");
}

// Collects the orders a continuous envelope read receives.
class Inbox {
 public:
  // The returned handler keeps a pointer to this Inbox, so the Inbox has to outlive the read it is
  // given to.
  SerializationStream::ReadEnvelopeAsyncHandler handler() {
    return [this](boost::shared_ptr<const exchange::Envelope>&& envelope, bool canceled) {
      // A canceled read is left before the envelope is touched, so the code below can count on a
      // message being there.
      if (canceled) return;
      // Any other message type makes this reference cast throw instead of being stored as an
      // order.
      const auto& order = dynamic_cast<const ProtobufMessage<shop::Order>&>(*envelope->getMessage());
      // Taken after the cast, so only the append is guarded; orders() may be called from the
      // test's thread while a delivery is running.
      const std::lock_guard<std::mutex> guard(lock_);
      orders_.push_back(order.get());
    };
  }
  // Returns a copy made under the lock, so callers can index the result while further orders
  // arrive.
  std::vector<shop::Order> orders() {
    const std::lock_guard<std::mutex> guard(lock_);
    return orders_;
  }

 private:
  std::mutex lock_;
  std::vector<shop::Order> orders_;
};

// A type renamed from shop.PurchaseOrder to shop.Order: the new reader registers the old
// tag first and its own after, so it reads both and writes the new one.
TEST(ProtobufSerializer, ARenamedTypeReadsItsOldTagAndWritesItsNewOne) {
  // Both ends use the same C++ type, shop::Order; only the tags in their registries differ, which
  // stands in for the two sides of a rename.
  auto pair = testkit::makeLoopbackPair();
  // The older side knows the type under the old tag alone, so that is the tag its frame carries.
  const auto older =
      SerializationStream::create(pair.client, SerializationContext(false, 0),
                                  testkit::makeRegistry("shop", {serializerFor<shop::Order>("shop.PurchaseOrder")}),
                                  SessionType::Server, "", "", "");
  // The same type is registered twice here. Reading goes by tag and finds either entry; writing
  // goes by type and has to find the last one, so swapping the two would make this side write the
  // old tag.
  const auto newer = SerializationStream::create(
      pair.server, SerializationContext(false, 0),
      testkit::makeRegistry("shop", {serializerFor<shop::Order>("shop.PurchaseOrder"), serializerFor<shop::Order>()}),
      SessionType::Server, "", "", "");
  Inbox inbox;
  newer->readAllEnvelopes(inbox.handler());
  older->writeEnvelope(exchange::Envelope(wrap(sampleOrder("A-1")), routing));
  // Waits up to five seconds for the delivery, since the inbox may be filled from another thread.
  ASSERT_TRUE(pair.server->waitDelivered(1, 5s));
  ASSERT_EQ(inbox.orders().size(), 1u);
  // MessageDifferencer compares field by field; generated protobuf messages have no operator== to
  // use instead.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(inbox.orders()[0], sampleOrder("A-1")));

  const auto registry = newer->registry();
  // Looks the serializer up by type, as a write would. This checks the tag the newer side writes
  // without sending anything back.
  EXPECT_EQ(registry->at(*registry->findType(typeid(ProtobufMessage<shop::Order>)))->tag(), "shop.Order");
  EXPECT_TRUE(pair.server->reports().empty());
  pair.terminate();
}

// A sender whose shop.Order frames hold bytes that are no Order, the way a peer with
// another schema (or a damaged one) would send them.
class Garbage : public exchange::Message {};
// The first lambda makes the payload for a write. The second completes the serializer but isn't
// reached in the test below, whose reader has the real shop.Order serializer.
std::shared_ptr<zentari::common::serialization::SerializerBase> garbageAsOrder() {
  return serialization::makePayloadSerializer<Garbage>(
      "shop.Order", FrameType::ProtobufMsg,
      [](const Garbage&) {
        // The literal is split because a hex escape takes in every hex digit after it, and "a" and
        // "b" are hex digits. The explicit length 4 counts the two escaped bytes and the two
        // letters.
        return std::string(
            "\x0a\x05"
            "ab",
            4);
      },
      [](std::string&&) { return Garbage(); });
}

// The message that fails sits second of four, so the two after it show that the continuous read
// carries on after a failure.
TEST(ProtobufSerializer, OrdersRoundTripOverTheLoopbackAndOneThatDoesNotParseIsReported) {
  auto pair = testkit::makeLoopbackPair();
  const auto orderRegistry = testkit::makeRegistry("shop", {serializerFor<shop::Order>()});
  // A registry refuses a second type under a tag: the garbage is written with one of its own.
  const auto garbage = testkit::makeRegistry("shop", {garbageAsOrder()});
  const auto writer = SerializationStream::create(pair.client, SerializationContext(false, 0), orderRegistry,
                                                  SessionType::Server, "", "", "");
  const auto reader = SerializationStream::create(pair.server, SerializationContext(false, 0),
                                                  testkit::makeRegistry("shop", {serializerFor<shop::Order>()}),
                                                  SessionType::Server, "", "", "");
  Inbox inbox;
  reader->readAllEnvelopes(inbox.handler());
  writer->writeEnvelope(exchange::Envelope(wrap(sampleOrder("A-1")), routing));
  // Only the writer's registry changes, so the next frame still carries the tag shop.Order and the
  // reader hands its bytes to the real parser.
  writer->setRegistry(garbage);
  writer->writeEnvelope(exchange::Envelope(boost::make_shared<const Garbage>(), routing));
  writer->setRegistry(orderRegistry);
  // With no field set protobuf encodes zero bytes, so this also checks that an empty payload is
  // read as an order and not taken for a failure.
  writer->writeEnvelope(exchange::Envelope(wrap(shop::Order()), routing));  // every field at its default
  writer->writeEnvelope(exchange::Envelope(wrap(sampleOrder("A-3")), routing));
  // The count is four, not three: the message that doesn't parse is delivered too and fails only
  // when it is read.
  ASSERT_TRUE(pair.server->waitDelivered(4, 5s));

  const auto orders = inbox.orders();
  // The failed message leaves no gap or placeholder, so the default order is at index 1 and "A-3"
  // at index 2.
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(orders[0], sampleOrder("A-1")));
  EXPECT_EQ(orders[0].lines(1).sku(), "cup");
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(orders[1], shop::Order()));
  EXPECT_EQ(orders[2].id(), "A-3");
  // The failure belongs to the reading side. The garbage was written without trouble, so the
  // client's reports stay empty.
  const auto reports = pair.server->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].category(), serialization::category::readEnvelopeStdException);
  EXPECT_NE(std::string(reports[0].what()).find("does not parse as protobuf message shop.Order"), std::string::npos)
      << reports[0].what();
  EXPECT_TRUE(pair.client->reports().empty());
  pair.terminate();
}

// Covers the opposite failure to the garbage payload: here encoding fails, so the report must
// appear at the writer and the reader must see nothing.
TEST(ProtobufSerializer, AMessageProtobufCannotEncodeIsReportedToTheWriterAndNeverReachesThePeer) {
  auto pair = testkit::makeLoopbackPair();
  const auto registry = testkit::makeRegistry("shop", {serializerFor<shop::Receipt>()});
  const auto writer = SerializationStream::create(pair.client, SerializationContext(false, 0), registry,
                                                  SessionType::Server, "", "", "");
  const auto reader = SerializationStream::create(pair.server, SerializationContext(false, 0), registry,
                                                  SessionType::Server, "", "", "");
  std::mutex lock;
  std::vector<std::string> received;
  reader->readAllEnvelopes([&](boost::shared_ptr<const exchange::Envelope>&& envelope, bool canceled) {
    if (canceled) return;
    const std::lock_guard<std::mutex> guard(lock);
    received.push_back(dynamic_cast<const ProtobufMessage<shop::Receipt>&>(*envelope->getMessage())->order_id());
  });

  writer->writeEnvelope(exchange::Envelope(wrap(shop::Receipt()), routing));  // order_id is required
  // Read right after the write with no wait, so the test relies on the failure being reported
  // before writeEnvelope returns.
  const auto reports = pair.client->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].category(), serialization::category::writeEnvelopeStdException);
  // The report has to name both the message type and the field that is unset, so that the sender
  // can be found from the text alone.
  EXPECT_NE(std::string(reports[0].what()).find("shop.Receipt"), std::string::npos) << reports[0].what();
  EXPECT_NE(std::string(reports[0].what()).find("order_id"), std::string::npos) << reports[0].what();

  shop::Receipt receipt;
  receipt.set_order_id("A-1");
  // Uses the same writer again, to show that a failed write leaves it usable.
  writer->writeEnvelope(exchange::Envelope(wrap(receipt), routing));
  // One delivery is expected although two envelopes were written, because the first never became a
  // frame.
  ASSERT_TRUE(pair.server->waitDelivered(1, 5s));
  ASSERT_TRUE(pair.server->waitIdle(5s));
  const std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(received, (std::vector<std::string>{"A-1"}));
  // Still the single report from the first write; the valid receipt added none.
  EXPECT_EQ(pair.client->reports().size(), 1u);
  EXPECT_TRUE(pair.server->reports().empty());
  pair.terminate();
}

}  // namespace
}  // namespace orvell::msg_svc::protobuf
