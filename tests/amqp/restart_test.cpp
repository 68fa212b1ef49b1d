// The broker stopped in the middle of a session, on a node of the test's own (the suite's
// shared node must stay up for the other tests): both carrier streams report the loss and
// do not crash, reconnect with back-off when the node is back, and every message that was
// not reported as failed reaches the reader exactly once (confirmed messages were written
// to durable queues; redeliveries of messages already handled are dropped). Over the
// node's plain listener and over its TLS listener, as one table of both.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "interfaces/carrier/frames.h"
#include "tests/amqp/broker_fixture.h"
#include "tests/amqp/own_broker.h"
#include "tests/support/carrier_frames.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

namespace framing = zentari::carrier::framing;
namespace message = zentari::carrier::message;
using zentari::carrier::stream::TransportException;
using namespace std::chrono_literals;

void writeNumbered(message::MessageStream& stream, unsigned long id, const std::string& exchange,
                   const std::string& queue) {
  auto frames =
      carrier_test::bracketFrames(id, "RJ", carrier_test::routingDocument(exchange, queue), std::to_string(id));
  for (auto& frame : frames) stream.writeFrame(frame);
}

class BrokerRestart : public ::testing::TestWithParam<Listener> {};

TEST_P(BrokerRestart, ReportsTheLossAndDeliversEveryUnreportedMessageExactlyOnce) {
  const bool tls = GetParam() == Listener::Tls;
  std::unique_ptr<OwnBroker> broker;
  ASSERT_NO_FATAL_FAILURE(startOwnBroker(broker, tls));
  const std::string url = tls ? broker->tlsUrl() : broker->url();

  Topology names;
  std::mutex lock;
  std::set<unsigned long> failed;
  std::map<unsigned long, int> received;
  std::atomic<int> clientLosses{0};
  std::atomic<int> serverLosses{0};

  auto durable = [&](AmqpOptions options) {
    options.durable = true;
    options.persistent = true;
    options.reconnectMin = 100ms;
    options.reconnectMax = 1s;
    options.heartbeatSeconds = 2;
    return options;
  };
  AmqpOptions serverOptions = durable(names.serverSide(url));
  serverOptions.onReport = [&](const TransportException& e) {
    if (e.category() == category::connectionLost) ++serverLosses;
  };
  AmqpOptions clientOptions = durable(names.clientSide(url));
  clientOptions.onReport = [&](const TransportException& e) {
    if (e.category() == category::connectionLost) ++clientLosses;
    std::lock_guard<std::mutex> guard(lock);
    if (e.messageID() != 0) failed.insert(e.messageID());
  };
  const auto server = AmqpMessageStream::create(serverOptions);
  const auto client = AmqpMessageStream::create(clientOptions);
  server->readAllMessages([&](std::unique_ptr<message::Message>&& wire, bool canceled) {
    if (canceled) return;
    std::lock_guard<std::mutex> guard(lock);
    ++received[wire->messageID];
  });

  // Writes go on while the node is down (they wait in the carrier) and after it is back.
  constexpr unsigned long total = 1500;
  std::atomic<bool> stopWriting{false};
  std::thread writer([&] {
    for (unsigned long id = 1; id <= total && !stopWriting; ++id) {
      writeNumbered(*client, id, names.serverExchange, names.serverQueue);
      std::this_thread::sleep_for(4ms);
    }
  });
  ASSERT_TRUE(eventually([&] { return server->messagesDelivered() >= 100; }, 20s));
  ASSERT_TRUE(broker->stopKeepingData());
  EXPECT_TRUE(eventually([&] { return !client->connected() && !server->connected(); }, 10s));
  ASSERT_TRUE(broker->start()) << "the node did not come back";
  writer.join();
  client->flush();

  EXPECT_TRUE(eventually([&] { return client->connected() && server->connected(); }, 20s));
  EXPECT_GE(client->reconnections(), 1u);
  EXPECT_GE(server->reconnections(), 1u);
  EXPECT_GE(clientLosses.load(), 1);
  EXPECT_GE(serverLosses.load(), 1);

  auto allArrived = [&] {
    std::lock_guard<std::mutex> guard(lock);
    for (unsigned long id = 1; id <= total; ++id) {
      if (failed.count(id) == 0 && received.count(id) == 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(eventually(allArrived, 60s));
  std::this_thread::sleep_for(500ms);  // room for a wrong redelivery to show
  std::lock_guard<std::mutex> guard(lock);
  unsigned long missing = 0;
  for (unsigned long id = 1; id <= total; ++id) {
    if (failed.count(id) == 0 && received.count(id) == 0) ++missing;
  }
  EXPECT_EQ(missing, 0u) << "unreported messages that never arrived";
  for (const auto& [id, count] : received) EXPECT_EQ(count, 1) << "message " << id;
  client->terminate();
  server->terminate();
}

INSTANTIATE_TEST_SUITE_P(Listeners, BrokerRestart, ::testing::Values(Listener::Plain, Listener::Tls), listenerName);

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
