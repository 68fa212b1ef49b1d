// Protobuf messages over the AMQP carrier, each side on its own carrier stream as in two
// processes: orders reach the server whole, a payload that does not parse as an order is
// reported on the server's carrier and the order after it still arrives, and the server's
// replies (another generated type) come back to the client. The generated stubs' table of
// rpcs (rpc_table.cpp) over the broker, each row on a session of its own.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/amqp_message_stream.h"
#include "interfaces/exchange/envelope.h"
#include "protobuf/protobuf_serializer.h"
#include "serialization/report_categories.h"
#include "serialization/serialization_stream.h"
#include "shop.pb.h"
#include "testkit/registry_helpers.h"
#include "tests/amqp/amqp_session.h"
#include "tests/protobuf/rpc_table.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

using namespace std::chrono_literals;
using msg_svc::testing::EnvelopePtr;
using msg_svc::testing::ScopedExchangeApi;
using protobuf::ProtobufMessage;
using protobuf::serializerFor;
using protobuf::wrap;
using zentari::carrier::framing::FrameType;

// What a peer with another schema would send under the tag shop.Order.
class Garbage : public exchange::Message {};

class ProtobufOverAmqp : public AmqpSession {
 public:
  void SetUp() override {
    AmqpSession::SetUp();
    if (HasFatalFailure()) return;
    clientRegistry = testkit::makeRegistry("shop-client", {serializerFor<shop::Order>(), serializerFor<shop::Line>()});
    // A registry refuses a second type under a tag, so the client writes its garbage with a
    // registry of its own.
    garbageRegistry = testkit::makeRegistry(
        "shop-client",
        {serialization::makePayloadSerializer<Garbage>(
            "shop.Order", FrameType::ProtobufMsg, [](const Garbage&) { return std::string("\xff\xff\xff", 3); },
            [](std::string&&) { return Garbage(); })});
    const auto serverRegistry =
        testkit::makeRegistry("shop-server", {serializerFor<shop::Order>(), serializerFor<shop::Line>()});
    startStreams(serverRegistry, clientRegistry);
  }

  ScopedExchangeApi exchangeApi{boost::make_shared<exchange::ExchangeApi>("local-ex")};
  std::shared_ptr<const zentari::common::serialization::Registry> clientRegistry;
  std::shared_ptr<const zentari::common::serialization::Registry> garbageRegistry;
};

TEST_F(ProtobufOverAmqp, OrdersAndRepliesRoundTripAndAnOrderThatDoesNotParseIsReported) {
  std::mutex lock;
  std::vector<std::string> orders;   // id and line count of each order the server got
  std::vector<std::string> replies;  // the reply lines the client got
  server->readAllEnvelopes([&](EnvelopePtr&& envelope, bool canceled) {
    if (canceled) return;
    const auto& order = dynamic_cast<const ProtobufMessage<shop::Order>&>(*envelope->getMessage());
    {
      const std::lock_guard<std::mutex> guard(lock);
      orders.push_back(order->id() + "/" + order->customer().name() + "/" + std::to_string(order->lines_size()));
    }
    shop::Line reply;
    reply.set_sku(order->id());
    reply.set_quantity(static_cast<unsigned>(order->lines_size()));
    const exchange::Routing& routing = envelope->getRouting();
    server->writeEnvelope(exchange::Envelope(
        wrap(reply), exchange::Routing(routing.getId(), routing.getDestination(), routing.getSource(), false)));
  });
  client->readAllEnvelopes([&](EnvelopePtr&& envelope, bool canceled) {
    if (canceled) return;
    const auto& line = dynamic_cast<const ProtobufMessage<shop::Line>&>(*envelope->getMessage());
    const std::lock_guard<std::mutex> guard(lock);
    replies.push_back(line->sku() + "x" + std::to_string(line->quantity()));
  });

  for (long n = 1; n <= 3; ++n) {
    if (n == 2) {
      client->setRegistry(garbageRegistry);
      client->writeEnvelope(exchange::Envelope(boost::make_shared<const Garbage>(), request(n)));
      client->setRegistry(clientRegistry);
      continue;
    }
    shop::Order order;
    order.set_id("A-" + std::to_string(n));
    order.mutable_customer()->set_name("Ada");
    for (long i = 0; i < n; ++i) order.add_lines()->set_sku("sku-" + std::to_string(i));
    client->writeEnvelope(exchange::Envelope(wrap(order), request(n)));
  }
  EXPECT_TRUE(client->flush(false));
  ASSERT_TRUE(eventually(
      [&] {
        const std::lock_guard<std::mutex> guard(lock);
        return replies.size() == 2;
      },
      20s));
  ASSERT_TRUE(eventually([&] { return !serverCarrier->reports().empty(); }, 5s));

  const std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(orders, (std::vector<std::string>{"A-1/Ada/1", "A-3/Ada/3"}));
  EXPECT_EQ(replies, (std::vector<std::string>{"A-1x1", "A-3x3"}));
  const auto reports = serverCarrier->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].category(), serialization::category::readEnvelopeStdException);
  EXPECT_NE(std::string(reports[0].what()).find("does not parse as protobuf message shop.Order"), std::string::npos)
      << reports[0].what();
  EXPECT_TRUE(clientCarrier->reports().empty());
}

// Each row of the table on carriers of its own, with names of its own on the broker.
class GeneratedStubs : public BrokerTest {};

TEST_F(GeneratedStubs, TheRpcTableOverTheBroker) {
  protobuf::testing::runRpcTable([this] {
    const Topology topology;
    const auto server = AmqpMessageStream::create(topology.serverSide(url));
    const auto client = AmqpMessageStream::create(topology.clientSide(url));
    return protobuf::testing::SessionPair{
        client, server, exchange::Address(topology.clientExchange, topology.clientQueue),
        exchange::Address(topology.serverExchange, topology.serverQueue), [server, client] {
          client->terminate();
          server->terminate();
        }};
  });
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
