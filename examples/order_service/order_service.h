// The order service example's shared parts: the registry of its messages, the handler
// that answers an order, the server side (a stream that answers every order it reads) and
// the client side (sends orders as request-reply envelopes and checks that every one gets
// exactly one right reply), and the broker settings of both sides. order_server.cpp,
// order_client.cpp and order_local.cpp are the programs made of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "amqp/amqp_options.h"
#include "interfaces/common/registry.h"
#include "orders.pb.h"
#include "serialization/serialization_stream.h"

namespace order_service {

// Names on the broker: the server consumes queue "order-service.orders" bound to exchange
// "order-service"; each client process consumes a reply queue of its own bound to
// exchange "order-clients".
inline constexpr const char* kServerExchange = "order-service";
inline constexpr const char* kServerQueue = "order-service.orders";
inline constexpr const char* kClientExchange = "order-clients";

// The registry both sides use: the routing serializer and one line per message type.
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

// The server side: answers every PlaceOrder it reads with confirm(order), and counts the
// requests it has seen (a duplicate is one whose reply queue and id it saw before). Its
// read handler refers to it: terminate the carrier stream before it goes.
class Server {
 public:
  explicit Server(std::shared_ptr<orvell::msg_svc::serialization::SerializationStream> stream);
  // Waits until `count` distinct requests have arrived; false when `timeout` passes first.
  bool waitForRequests(long count, std::chrono::seconds timeout);
  long requests() const;
  long duplicates() const;

 private:
  std::shared_ptr<orvell::msg_svc::serialization::SerializationStream> stream_;
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::set<std::tuple<std::string, long, long>> seen_;
  long duplicates_ = 0;
};

// The client side: sends orders from `source` (its reply queue) to the server's queue and
// matches the replies to them. As Server: terminate the carrier stream before it goes.
class Client {
 public:
  Client(std::shared_ptr<orvell::msg_svc::serialization::SerializationStream> stream, std::string name,
         std::string source);
  // Sends `count` orders, then waits for their replies until every one is matched or
  // `timeout` passes, and a moment longer for a late duplicate.
  void run(long count, std::chrono::seconds timeout);
  long matched() const;
  long lost() const;
  long unexpected() const;  // duplicates, replies to nothing sent, wrong contents
  bool ok() const { return lost() == 0 && unexpected() == 0; }

 private:
  std::shared_ptr<orvell::msg_svc::serialization::SerializationStream> stream_;
  std::string name_;
  std::string source_;
  mutable std::mutex lock_;
  std::condition_variable replied_;
  std::map<long, orders::OrderConfirmation> pending_;  // by order number: the reply expected
  long sent_ = 0;
  long matched_ = 0;
  long unexpected_ = 0;
};

}  // namespace order_service
