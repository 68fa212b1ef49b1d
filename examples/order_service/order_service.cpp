#include "order_service.h"

#include <exception>
#include <future>
#include <utility>
#include <vector>

#include <google/protobuf/util/message_differencer.h>

#include "interfaces/exchange/address.h"

namespace order_service {

namespace protobuf = orvell::msg_svc::protobuf;
using orvell::zentari::common::serialization::RegistryBuilder;

std::shared_ptr<const orvell::zentari::common::serialization::Registry> makeRegistry() {
  RegistryBuilder builder("order-service");
  return orders::registerOrdersTypes(builder).build();
}

orders::OrderConfirmation confirm(const orders::PlaceOrder& order) {
  orders::OrderConfirmation confirmation;
  confirmation.set_order_id(order.order_id());
  std::uint64_t total = 0;
  std::uint32_t count = 0;
  for (const orders::Item& item : order.items()) {
    if (item.quantity() == 0) {
      confirmation.set_status(orders::OrderConfirmation::REJECTED);
      confirmation.set_reason("item " + item.sku() + " has quantity 0");
      return confirmation;
    }
    total += item.unit_price_cents() * item.quantity();
    count += item.quantity();
  }
  if (count == 0) {
    confirmation.set_status(orders::OrderConfirmation::REJECTED);
    confirmation.set_reason("no items");
    return confirmation;
  }
  confirmation.set_status(orders::OrderConfirmation::ACCEPTED);
  confirmation.set_total_cents(total);
  confirmation.set_item_count(count);
  return confirmation;
}

orders::PlaceOrder sampleOrder(const std::string& clientName, long number) {
  orders::PlaceOrder order;
  order.set_order_id(clientName + "-" + std::to_string(number));
  order.mutable_customer()->set_name("Customer " + std::to_string(number % 7));
  order.mutable_customer()->set_email("customer" + std::to_string(number % 7) + "@example.org");
  // Every tenth order has no items and is rejected, so replies of both kinds travel.
  for (long i = 0; i < number % 10; ++i) {
    orders::Item* item = order.add_items();
    item->set_sku("sku-" + std::to_string(i));
    item->set_quantity(static_cast<std::uint32_t>(1 + i % 3));
    item->set_unit_price_cents(static_cast<std::uint64_t>(250 + 100 * i));
  }
  return order;
}

namespace {

orvell::msg_svc::amqp::AmqpOptions commonOptions(const std::string& url) {
  orvell::msg_svc::amqp::AmqpOptions options;
  options.url = url;
  options.exchanges = {kServerExchange, kClientExchange};
  options.queues = {kServerQueue};
  options.bindings = {{kServerQueue, kServerExchange, kServerQueue}};
  options.durable = false;
  options.persistent = false;
  return options;
}

}  // namespace

orvell::msg_svc::amqp::AmqpOptions serverCarrierOptions(const std::string& url) {
  orvell::msg_svc::amqp::AmqpOptions options = commonOptions(url);
  options.queue = kServerQueue;
  return options;
}

orvell::msg_svc::amqp::AmqpOptions clientCarrierOptions(const std::string& url, const std::string& replyQueue) {
  orvell::msg_svc::amqp::AmqpOptions options = commonOptions(url);
  options.queue = replyQueue;
  options.bindings.push_back({replyQueue, kClientExchange, replyQueue});
  options.autoDeleteQueue = true;
  return options;
}

orders::OrderConfirmation Orders::Place(const orders::PlaceOrder& order, const protobuf::CallContext& /*call*/) {
  orders::OrderConfirmation confirmation = confirm(order);
  {
    // Counted as it is answered, so that a caller waiting for the count can flush.
    const std::lock_guard<std::mutex> guard(lock_);
    ++answered_;
  }
  placed_.notify_all();
  return confirmation;
}

bool Orders::waitForOrders(long count, std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return placed_.wait_for(guard, timeout, [&] { return answered_ >= count; });
}

long Orders::answered() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return answered_;
}

ClientResult placeOrders(const std::shared_ptr<protobuf::RpcChannel>& channel, const std::string& name, long count,
                         std::chrono::seconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  orders::OrderServiceClient client(channel, orvell::msg_svc::exchange::Address(kServerExchange, kServerQueue));
  std::vector<std::future<orders::OrderConfirmation>> replies;
  for (long number = 1; number <= count; ++number) replies.push_back(client.Place(sampleOrder(name, number)));

  ClientResult result;
  for (long number = 1; number <= count; ++number) {
    auto& reply = replies[static_cast<std::size_t>(number - 1)];
    if (reply.wait_until(until) != std::future_status::ready) {
      ++result.lost;
      continue;
    }
    try {
      const bool right =
          google::protobuf::util::MessageDifferencer::Equals(reply.get(), confirm(sampleOrder(name, number)));
      ++(right ? result.matched : result.unexpected);
    } catch (const protobuf::RpcError& error) {
      // Given up by its deadline: lost; the server's error reply: not what this service sends.
      ++(error.code() == protobuf::RpcError::deadlineExceeded ? result.lost : result.unexpected);
    }
  }
  // Duplicates and replies to nothing this client sent.
  result.unexpected += static_cast<long>(channel->repeated() + channel->unexpected());
  return result;
}

}  // namespace order_service
