#include "order_service.h"

#include <thread>
#include <utility>

#include <boost/make_shared.hpp>

#include "interfaces/exchange/envelope.h"
#include "interfaces/exchange/exchange_api.h"
#include "protobuf/protobuf_serializer.h"
#include "testkit/registry_helpers.h"

namespace order_service {

namespace exchange = orvell::msg_svc::exchange;
namespace protobuf = orvell::msg_svc::protobuf;
using orvell::msg_svc::serialization::SerializationStream;
using EnvelopePtr = boost::shared_ptr<const exchange::Envelope>;

std::shared_ptr<const orvell::zentari::common::serialization::Registry> makeRegistry() {
  // A deployment builds it with RegistryBuilder and the same entries.
  return orvell::msg_svc::testkit::makeRegistry(
      "order-service",
      {protobuf::serializerFor<orders::PlaceOrder>(), protobuf::serializerFor<orders::OrderConfirmation>()});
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

Server::Server(std::shared_ptr<SerializationStream> stream) : stream_(std::move(stream)) {
  // Runs on the carrier's completion threads, for every envelope the stream reads.
  stream_->readAllEnvelopes([this](EnvelopePtr&& request, bool canceled) {
    if (canceled) return;
    const auto* order = dynamic_cast<const protobuf::ProtobufMessage<orders::PlaceOrder>*>(request->getMessage().get());
    if (order == nullptr) return;  // a message type this service does not answer
    const exchange::Routing& routing = request->getRouting();
    // The reply: the same id, back to where the request came from.
    const exchange::Routing reply(routing.getId(), routing.getDestination(), routing.getSource(), false);
    stream_->writeEnvelope(exchange::Envelope(protobuf::wrap(confirm(order->get())), reply));
    {
      // Counted once its reply is written, so that a caller waiting for the count can flush.
      const std::lock_guard<std::mutex> guard(lock_);
      if (!seen_.emplace(routing.getSource().getQueueName(), routing.getId().first, routing.getId().second).second) {
        ++duplicates_;
      }
    }
    arrived_.notify_all();
  });
}

bool Server::waitForRequests(long count, std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return arrived_.wait_for(guard, timeout, [&] { return static_cast<long>(seen_.size()) >= count; });
}

long Server::requests() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return static_cast<long>(seen_.size());
}

long Server::duplicates() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return duplicates_;
}

Client::Client(std::shared_ptr<SerializationStream> stream, std::string name, std::string source)
    : stream_(std::move(stream)), name_(std::move(name)), source_(std::move(source)) {
  stream_->readAllEnvelopes([this](EnvelopePtr&& reply, bool canceled) {
    if (canceled) return;
    const exchange::Routing& routing = reply->getRouting();
    exchange::ExchangeApi::instance()->matchReply(routing);  // the exchange stops holding the request
    const auto* confirmation =
        dynamic_cast<const protobuf::ProtobufMessage<orders::OrderConfirmation>*>(reply->getMessage().get());
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = pending_.find(routing.getId().first);
    if (confirmation == nullptr || it == pending_.end() ||
        confirmation->get().SerializeAsString() != it->second.SerializeAsString()) {
      ++unexpected_;  // a duplicate, a reply to nothing sent, or not the reply the order gets
    } else {
      pending_.erase(it);
      ++matched_;
    }
    replied_.notify_all();
  });
}

void Client::run(long count, std::chrono::seconds timeout) {
  for (long number = 1; number <= count; ++number) {
    const orders::PlaceOrder order = sampleOrder(name_, number);
    {
      const std::lock_guard<std::mutex> guard(lock_);
      pending_.emplace(number, confirm(order));
      ++sent_;
    }
    const exchange::Routing request(exchange::IDType(number, 0), exchange::Address(kClientExchange, source_),
                                    exchange::Address(kServerExchange, kServerQueue), true);
    stream_->writeEnvelope(exchange::Envelope(protobuf::wrap(order), request));
  }
  stream_->flush(false);
  {
    std::unique_lock<std::mutex> guard(lock_);
    replied_.wait_for(guard, timeout, [&] { return pending_.empty(); });
  }
  // A duplicate of the last reply would arrive about now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

long Client::matched() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return matched_;
}

long Client::lost() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return sent_ - matched_;
}

long Client::unexpected() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return unexpected_;
}

}  // namespace order_service
