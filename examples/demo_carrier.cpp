// The session demo's carrier choice: loopback pair or AMQP carrier streams.
#include "examples/demo_carrier.h"

#include <stdexcept>
#include <thread>

#include "amqp/amqp_message_stream.h"
#include "testkit/loopback.h"

namespace demo {

namespace {

namespace amqp = orvell::msg_svc::amqp;
namespace testkit = orvell::msg_svc::testkit;
using orvell::zentari::carrier::message::MessageStream;

class MemoryCarrier final : public DemoCarrier {
 public:
  MemoryCarrier() : pair_(testkit::makeLoopbackPair(testkit::LoopbackOptions{2})) {}
  std::shared_ptr<MessageStream> client() override { return pair_.client; }
  std::shared_ptr<MessageStream> server() override { return pair_.server; }
  void drain(std::chrono::milliseconds most) override {
    pair_.client->waitIdle(most);
    pair_.server->waitIdle(most);
  }
  void terminate() override { pair_.terminate(); }
  std::string describe() const override { return "in-memory loopback pair"; }

 private:
  testkit::LoopbackPair pair_;
};

class BrokerCarrier final : public DemoCarrier {
 public:
  BrokerCarrier(const std::string& url, Role role, const std::string& replyQueue) {
    if (role != Role::Client) server_ = amqp::AmqpMessageStream::create(options(url, kServerQueue, false));
    if (role != Role::Server) client_ = amqp::AmqpMessageStream::create(options(url, replyQueue, true));
    url_ = (server_ ? server_ : client_)->redactedUrl();
  }
  std::shared_ptr<MessageStream> client() override { return client_; }
  std::shared_ptr<MessageStream> server() override { return server_; }
  void drain(std::chrono::milliseconds most) override { std::this_thread::sleep_for(most); }
  void terminate() override {
    if (client_) client_->terminate();
    if (server_) server_->terminate();
  }
  std::string describe() const override { return "AMQP broker at " + url_; }

 private:
  // Both sides declare the whole topology, so either may start first.
  static amqp::AmqpOptions options(const std::string& url, const std::string& queue, bool replyQueue) {
    amqp::AmqpOptions options;
    options.url = url;
    options.queue = queue;
    options.exchanges = {kServerExchange, kClientExchange};
    options.queues = {kServerQueue};
    options.bindings = {{kServerQueue, kServerExchange, kServerQueue}};
    if (replyQueue) options.bindings.push_back({queue, kClientExchange, queue});
    options.durable = false;
    options.persistent = false;
    options.autoDeleteQueue = replyQueue;
    return options;
  }

  std::shared_ptr<amqp::AmqpMessageStream> server_;
  std::shared_ptr<amqp::AmqpMessageStream> client_;
  std::string url_;
};

}  // namespace

std::unique_ptr<DemoCarrier> makeCarrier(const std::string& carrier, Role role, const std::string& replyQueue) {
  if (carrier == "memory") {
    if (role != Role::Both) {
      throw std::invalid_argument("--role client and --role server need a broker: --carrier amqp://...");
    }
    return std::make_unique<MemoryCarrier>();
  }
  if (carrier.rfind("amqp://", 0) == 0) return std::make_unique<BrokerCarrier>(carrier, role, replyQueue);
  throw std::invalid_argument("--carrier is memory or an amqp:// URL");
}

}  // namespace demo
