// The session demo's carrier choice: loopback pair or AMQP carrier streams.
#include "examples/demo_carrier.h"

#include <mutex>
#include <stdexcept>
#include <thread>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "testkit/loopback.h"

namespace demo {

namespace {

namespace amqp = orvell::msg_svc::amqp;
namespace testkit = orvell::msg_svc::testkit;
using orvell::zentari::carrier::message::MessageStream;
using orvell::zentari::carrier::stream::TransportException;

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
  CarrierTally tally(Role) const override { return {}; }

 private:
  testkit::LoopbackPair pair_;
};

// Counts one stream's reports as they come (on the carrier's threads).
class ReportCounter {
 public:
  void count(const TransportException& error) {
    std::lock_guard<std::mutex> guard(lock_);
    ++tally_.reports[error.category()];
    if (error.messageID() == 0 && error.category() == amqp::category::connectionLost) {
      ++tally_.connectionLossesWithoutMessage;
    }
  }
  CarrierTally tally() const {
    std::lock_guard<std::mutex> guard(lock_);
    return tally_;
  }

 private:
  mutable std::mutex lock_;
  CarrierTally tally_;
};

class BrokerCarrier final : public DemoCarrier {
 public:
  BrokerCarrier(const std::vector<std::string>& nodes, Role role, const std::string& replyQueue,
                const CarrierSettings& settings)
      : nodes_(nodes.size()) {
    if (role != Role::Client) {
      server_ = amqp::AmqpMessageStream::create(options(nodes, kServerQueue, false, settings, serverReports_));
    }
    if (role != Role::Server) {
      client_ = amqp::AmqpMessageStream::create(options(nodes, replyQueue, true, settings, clientReports_));
    }
  }
  std::shared_ptr<MessageStream> client() override { return client_; }
  std::shared_ptr<MessageStream> server() override { return server_; }
  void drain(std::chrono::milliseconds most) override { std::this_thread::sleep_for(most); }
  void terminate() override {
    if (client_) client_->terminate();
    if (server_) server_->terminate();
  }
  std::string describe() const override {
    const std::string node = (server_ ? server_ : client_)->connectedNode();
    if (nodes_ == 1) return "AMQP broker at " + node;
    return "AMQP broker, node " + node + " (of " + std::to_string(nodes_) + ")";
  }
  CarrierTally tally(Role side) const override {
    const bool client = side == Role::Client;
    const auto& stream = client ? client_ : server_;
    CarrierTally tally = (client ? clientReports_ : serverReports_)->tally();
    if (stream) tally.reconnections = stream->reconnections();
    return tally;
  }

 private:
  // Both sides declare the whole topology, so either may start first.
  static amqp::AmqpOptions options(const std::vector<std::string>& nodes, const std::string& queue, bool replyQueue,
                                   const CarrierSettings& settings, const std::shared_ptr<ReportCounter>& reports) {
    const auto serverQueueType =
        settings.queueType == QueueType::Quorum ? amqp::QueueType::Quorum : amqp::QueueType::Classic;
    amqp::AmqpOptions options;
    // Every node in the order given: the first is tried first, the next after a loss.
    options.urls = nodes;
    options.queue = queue;
    options.queueType = replyQueue ? amqp::QueueType::Classic : serverQueueType;
    options.exchanges = {kServerExchange, kClientExchange};
    options.queues = {amqp::AmqpQueue(kServerQueue, serverQueueType)};
    options.bindings = {{kServerQueue, kServerExchange, kServerQueue}};
    if (replyQueue) options.bindings.push_back({queue, kClientExchange, queue});
    // A quorum queue is durable in any case; its exchanges and messages are made to match.
    options.durable = settings.durable || settings.queueType == QueueType::Quorum;
    options.persistent = options.durable;
    options.autoDeleteQueue = replyQueue;
    if (!replyQueue) options.handledKeysStore = settings.handledKeys;
    options.observer = settings.observer;
    options.onReport = [reports](const TransportException& error) { reports->count(error); };
    return options;
  }

  std::shared_ptr<ReportCounter> serverReports_ = std::make_shared<ReportCounter>();
  std::shared_ptr<ReportCounter> clientReports_ = std::make_shared<ReportCounter>();
  std::shared_ptr<amqp::AmqpMessageStream> server_;
  std::shared_ptr<amqp::AmqpMessageStream> client_;
  std::size_t nodes_;
};

}  // namespace

std::unique_ptr<DemoCarrier> makeCarrier(const std::vector<std::string>& nodes, Role role,
                                         const std::string& replyQueue, const CarrierSettings& settings) {
  if (nodes.empty()) {
    if (role != Role::Both) {
      throw std::invalid_argument("--role client and --role server need a broker: --carrier amqp://...");
    }
    return std::make_unique<MemoryCarrier>();
  }
  for (const std::string& node : nodes) {
    if (node.rfind("amqp://", 0) != 0 && node.rfind("amqps://", 0) != 0) {
      throw std::invalid_argument("--carrier is memory or an amqp:// or amqps:// URL");
    }
  }
  return std::make_unique<BrokerCarrier>(nodes, role, replyQueue, settings);
}

}  // namespace demo
