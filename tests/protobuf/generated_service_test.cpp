// The generated stubs of inventory.proto over the loopback pair: the table of rpcs
// (rpc_table.cpp), what a server answers for an rpc it does not implement and for a
// request no rpc takes, what it refuses when made, a channel closed with a call pending,
// and the registration function.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "interfaces/common/registry.h"
#include "inventory.orvell.h"
#include "protobuf/protobuf_serializer.h"
#include "protobuf/rpc_channel.h"
#include "protobuf/rpc_error.h"
#include "protobuf/rpc_server.h"
#include "serialization/observers.h"
#include "serialization/routing_serializer.h"
#include "serialization/serialization_stream.h"
#include "shop.pb.h"
#include "testkit/loopback.h"
#include "tests/protobuf/rpc_table.h"

namespace orvell::msg_svc::protobuf::testing {
namespace {

using namespace std::chrono_literals;
using serialization::SerializationStream;
using zentari::common::serialization::RegistryBuilder;
using zentari::common::serialization::SerializationContext;
using zentari::common::session::SessionType;

// These addresses only fill in the routing of envelopes here: makeLoopbackPair takes no names, so
// the pair is joined without them.
const exchange::Address kClient("client-ex", "client-q");
const exchange::Address kServer("server-ex", "server-q");

// The pair sits behind a shared_ptr because the closing function outlives this call: its captured
// copy keeps the pair alive until the table is done with the session and terminates it.
SessionPair loopbackPair() {
  auto pair = std::make_shared<testkit::LoopbackPair>(testkit::makeLoopbackPair());
  return SessionPair{pair->client, pair->server, kClient, kServer, [pair] { pair->terminate(); }};
}

// The function itself is passed, not a session, so that the table decides when a session is made.
// The broker test hands the same table a lambda that returns AMQP streams.
TEST(GeneratedStubs, TheRpcTableOverTheLoopback) { runRpcTable(loopbackPair); }

// The file's types, and shop.Order for a request that no rpc takes.
std::shared_ptr<const zentari::common::serialization::Registry> inventoryRegistry() {
  RegistryBuilder builder("inventory-test");
  // With shop.Order registered on both ends, such a request passes serialization and reaches the
  // server, which has to answer it. Without it the client could not write the request at all.
  return inventory::registerInventoryTypes(builder).add(serializerFor<shop::Order>()).build();
}

// A server and a client on one loopback pair; the server's services are the test's.
struct Session {
  // Both ends share one registry, so whatever the client can write the server can read. The body
  // uses pair, which its default member initializer has already built by then.
  explicit Session(std::vector<std::shared_ptr<RpcService>> services) {
    const auto registry = inventoryRegistry();
    server = std::make_unique<RpcServer>(SerializationStream::create(pair.server, SerializationContext(false, 0),
                                                                     registry, SessionType::Server, "", "", ""),
                                         std::move(services));
    channel = RpcChannel::create(SerializationStream::create(pair.client, SerializationContext(false, 0), registry,
                                                             SessionType::Client, "", "", ""),
                                 kClient);
  }
  // The channel is closed first, then the carriers stop while the server object still exists. Only
  // after this body are the members destroyed, in reverse order of declaration: channel, server,
  // pair.
  ~Session() {
    channel->close();
    pair.terminate();
  }
  testkit::LoopbackPair pair = testkit::makeLoopbackPair();
  std::unique_ptr<RpcServer> server;
  std::shared_ptr<RpcChannel> channel;
};

class Inventory : public inventory::InventoryServer {
 public:
  // An empty sku is the way for a test to make the handler throw. With a sku set, the reply echoes
  // it, so a test can tell which request was answered.
  inventory::Reservation Reserve(const inventory::ReserveRequest& request, const CallContext&) override {
    if (request.sku().empty()) throw std::logic_error("a reservation needs a sku");
    inventory::Reservation reservation;
    reservation.set_sku(request.sku());
    return reservation;
  }
};

// Takes the RpcError out of a call that must fail. A call that succeeds, or has no outcome within
// 10 seconds, throws std::runtime_error and so fails the test; an exception of another type from
// get() passes through unchanged.
template <class Reply>
RpcError errorOf(std::future<Reply>&& reply) {
  // The bounded wait comes first because get() alone would block for good on a call that never
  // completes.
  if (reply.wait_for(10s) != std::future_status::ready) throw std::runtime_error("no outcome");
  try {
    reply.get();
  } catch (const RpcError& error) {
    return error;
  }
  throw std::runtime_error("answered");
}

TEST(GeneratedStubs, WhatAServerAnswersWhenItCannot) {
  // Audit's rpc is left to the generated default; nothing serves shop.Order.
  Session session({std::make_shared<Inventory>(), std::make_shared<inventory::AuditServer>()});
  struct Case {
    const char* name;
    // The call is stored, not made, while the table is built; it runs in the loop below, under the
    // trace with its row's name.
    std::function<RpcError()> call;
    const char* code;
    const char* text;
    const char* rpc;
  };
  inventory::AuditClient audit(session.channel, kServer);
  inventory::InventoryClient stock(session.channel, kServer);
  // The second row leaves the sku unset, which protobuf reads as empty, so Reserve throws. The
  // third goes around the stubs and names its own rpc: the name comes back in the error, while the
  // server's text names the request's type, by which it looks for an rpc.
  const Case cases[] = {
      {"an rpc not overridden", [&] { return errorOf(audit.CountStock(inventory::CountRequest())); },
       RpcError::unimplemented, "inventory.Audit.CountStock is not implemented by this server",
       "inventory.Audit.CountStock"},
      {"a handler that throws a std::exception", [&] { return errorOf(stock.Reserve(inventory::ReserveRequest())); },
       RpcError::internal, "a reservation needs a sku", "inventory.Inventory.Reserve"},
      {"a request no rpc takes",
       [&] { return errorOf(session.channel->call<inventory::Count>("shop.Any.Order", kServer, shop::Order())); },
       RpcError::unimplemented, "no rpc of this server takes orvell::msg_svc::protobuf::ProtobufMessage<shop::Order>",
       "shop.Any.Order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RpcError error = c.call();
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.text(), c.text);
    EXPECT_EQ(error.rpc(), c.rpc);
    EXPECT_EQ(std::string(error.what()), std::string(c.rpc) + ": " + c.code + ": " + c.text);
  }
  // Two rows carry the code unimplemented, yet this counter ends at 1 and failed() at 2: the
  // server's counters do not divide the three calls the way the error codes do.
  EXPECT_EQ(session.server->unimplemented(), 1u);
  EXPECT_EQ(session.server->failed(), 2u);
}

// A one-way envelope is handled and not answered: the first reply the client reads is the
// one to the request-reply envelope sent after it.
TEST(GeneratedStubs, AOneWayRequestIsHandledAndNotAnswered) {
  auto pair = testkit::makeLoopbackPair();
  const auto registry = inventoryRegistry();
  const RpcServer server(SerializationStream::create(pair.server, SerializationContext(false, 0), registry,
                                                     SessionType::Server, "", "", ""),
                         {std::make_shared<Inventory>()});
  const auto client = SerializationStream::create(pair.client, SerializationContext(false, 0), registry,
                                                  SessionType::Client, "", "", "");
  // A single read, asked for before anything is sent, so it gets the first envelope to reach the
  // client. An answer to the one-way request would show up here with id (1, 0) and sku "told".
  auto reply = client->readEnvelope();
  inventory::ReserveRequest request;
  // The one-way request must go first: sent second, a wrong answer to it could arrive after the
  // only read and go unseen.
  for (const bool requestReply : {false, true}) {
    request.set_sku(requestReply ? "asked" : "told");
    client->writeEnvelope(exchange::Envelope(
        wrap(request), exchange::Routing(exchange::IDType(requestReply ? 2 : 1, 0), kClient, kServer, requestReply)));
  }
  ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
  const auto envelope = reply.get();
  EXPECT_EQ(envelope->getRouting().getId(), exchange::IDType(2, 0));
  EXPECT_EQ(dynamic_cast<const ProtobufMessage<inventory::Reservation>&>(*envelope->getMessage())->sku(), "asked");
  // Counts the one-way request too, which shows that it was handled and not merely dropped.
  EXPECT_EQ(server.handled(), 2u);
  pair.terminate();
}

TEST(GeneratedStubs, AServerRefusesTwoRpcsOfOneRequestType) {
  const auto stream = SerializationStream::create(testkit::makeLoopbackPair().server, SerializationContext(false, 0),
                                                  inventoryRegistry(), SessionType::Server, "", "", "");
  try {
    // Two instances of one service are the shortest way to a clash, as both bring an rpc for
    // ReserveRequest. The constructor has to throw, so the next line is reached only if it
    // accepted them.
    RpcServer server(stream, {std::make_shared<Inventory>(), std::make_shared<Inventory>()});
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "RpcServer: rpcs inventory.Inventory.Reserve and inventory.Inventory.Reserve both take "
                 "orvell::msg_svc::protobuf::ProtobufMessage<inventory::ReserveRequest>: a request's type picks its "
                 "rpc");
  }
  EXPECT_THROW(RpcServer(stream, {nullptr}), std::invalid_argument);
}

TEST(GeneratedStubs, AClosedChannelFailsItsPendingAndLaterCalls) {
  // No server reads: the call stays pending until the channel closes.
  auto pair = testkit::makeLoopbackPair();
  const auto channel =
      RpcChannel::create(SerializationStream::create(pair.client, SerializationContext(false, 0), inventoryRegistry(),
                                                     SessionType::Client, "", "", ""),
                         kClient);
  inventory::InventoryClient client(channel, kServer);
  auto pending = client.Reserve(inventory::ReserveRequest());
  // The call is counted as pending by the time Reserve returns, with no waiting needed.
  EXPECT_EQ(channel->pending(), 1u);
  channel->close();
  EXPECT_EQ(errorOf(std::move(pending)).code(), RpcError::canceled);
  // A call on a closed channel reports its error through the future. If Reserve threw instead, the
  // exception would escape before errorOf ran and fail the test.
  EXPECT_EQ(errorOf(client.Reserve(inventory::ReserveRequest())).code(), RpcError::canceled);
  EXPECT_EQ(channel->pending(), 0u);
  pair.terminate();
}

// The channel's deadlines tell an observer (the metrics component's, say) of each call.
TEST(GeneratedStubs, AChannelsObserverHearsOfEachRoundTrip) {
  struct Counting : serialization::RequestObserver {
    void answered(std::chrono::nanoseconds) noexcept override { ++answeredCount; }
    // Atomic because the callback may run on another thread than the one that reads the count.
    std::atomic<int> answeredCount{0};
  };
  auto pair = testkit::makeLoopbackPair();
  const auto registry = inventoryRegistry();
  const RpcServer server(SerializationStream::create(pair.server, SerializationContext(false, 0), registry,
                                                     SessionType::Server, "", "", ""),
                         {std::make_shared<Inventory>()});
  const auto observer = std::make_shared<Counting>();
  const auto channel = RpcChannel::create(SerializationStream::create(pair.client, SerializationContext(false, 0),
                                                                      registry, SessionType::Client, "", "", ""),
                                          kClient, {}, observer);
  inventory::ReserveRequest request;
  // The sku must not be empty, or the handler throws and get() below rethrows the error.
  request.set_sku("cup");
  EXPECT_EQ(inventory::InventoryClient(channel, kServer).Reserve(request).get().sku(), "cup");
  // Read straight after get() returns, so the channel has to tell the observer before it completes
  // the future; in the other order this check would be a race.
  EXPECT_EQ(observer->answeredCount, 1);
  channel->close();
  pair.terminate();
}

TEST(GeneratedStubs, TheRegistrationFunctionAddsEveryTypeOfTheFileAndTheRpcSerializers) {
  const auto registry = inventoryRegistry();
  // A braced list in a range-for needs elements of one type, hence c_str() on the frame tag beside
  // the string literals.
  for (const std::string tag : {"inventory.ReserveRequest", "inventory.Reservation", "inventory.CountRequest",
                                "inventory.Count", errorReplyTag, serialization::RoutingSerializer::frameTag.c_str()}) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(registry->findTag(tag).has_value());
  }
  // Twice, as two files' functions would: the same types under the same tags.
  RegistryBuilder twice("inventory-test");
  // The function returns the builder it was given, which lets the calls nest. Repeating a type
  // under its own tag must pass, unlike a second type under a tag already taken, which a registry
  // refuses.
  inventory::registerInventoryTypes(inventory::registerInventoryTypes(twice));
  EXPECT_NO_THROW(twice.build());
}

}  // namespace
}  // namespace orvell::msg_svc::protobuf::testing
