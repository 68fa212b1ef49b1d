// The order service example's shared parts: the registry of its messages, the business
// logic that answers an order, the server (the generated OrderServiceServer with that
// logic) and the client side (places orders through the generated OrderServiceClient and
// checks that every one gets exactly one right reply), and the broker settings of both
// sides. order_server.cpp, order_client.cpp and order_local.cpp are the programs made of
// them; orders.orvell.h is what protoc-gen-orvell generates from orders.proto.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "amqp/amqp_options.h"
#include "interfaces/common/registry.h"
#include "orders.orvell.h"
#include "protobuf/rpc_channel.h"

namespace order_service {

// Names on the broker: the server consumes queue "order-service.orders" bound to exchange
// "order-service"; each client process consumes a reply queue of its own bound to
// exchange "order-clients".
inline constexpr const char* kServerExchange = "order-service";
inline constexpr const char* kServerQueue = "order-service.orders";
inline constexpr const char* kClientExchange = "order-clients";

// The registry both sides use: every message type of orders.proto, the routing and the
// error reply serializers.
std::shared_ptr<const orvell::zentari::common::serialization::Registry> makeRegistry();

// The business logic: prices an order, or rejects one without items or with a zero
// quantity.
orders::OrderConfirmation confirm(const orders::PlaceOrder& order);

// The order a client sends as its number-th (the same on both sides, so the client can
// check the reply's total).
orders::PlaceOrder sampleOrder(const std::string& clientName, long number);

// The carrier settings of a side: the server's queue, or a client's reply queue (deleted
// with its last consumer). Both declare the whole topology, so either may start first.
orvell::msg_svc::amqp::AmqpOptions serverCarrierOptions(const std::string& url);
orvell::msg_svc::amqp::AmqpOptions clientCarrierOptions(const std::string& url, const std::string& replyQueue);

// The server: answers every order with confirm(order) and counts the orders it answered
// (an RpcServer answers a resent copy itself, without calling Place again).
class Orders : public orders::OrderServiceServer {
 public:
  orders::OrderConfirmation Place(const orders::PlaceOrder& order,
                                  const orvell::msg_svc::protobuf::CallContext& call) override;
  // Waits until `count` orders have been answered; false when `timeout` passes first.
  bool waitForOrders(long count, std::chrono::seconds timeout);
  long answered() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable placed_;
  long answered_ = 0;
};

// What a client's run came to.
struct ClientResult {
  long matched = 0;     // orders answered with the right confirmation
  long lost = 0;        // orders without their reply in time
  long unexpected = 0;  // wrong confirmations, error replies, replies to nothing sent, duplicates
  bool ok() const { return lost == 0 && unexpected == 0; }
};

// Places `count` orders of client `name` through `channel` at once, then waits for their
// replies, each until `timeout` from the start.
ClientResult placeOrders(const std::shared_ptr<orvell::msg_svc::protobuf::RpcChannel>& channel, const std::string& name,
                         long count, std::chrono::seconds timeout);

}  // namespace order_service
