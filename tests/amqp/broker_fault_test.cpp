// Broker faults on a node of the test's own, each bounded in time:
// - a listed queue that the broker refuses at a reconnection (here: the user lost the
//   right to configure it) is reported once with its name and cause, and the stream goes
//   on with its other queues;
// - SIGKILL of the broker in the middle of a durable request-reply session: after the
//   restart every request reaches the server once and every reply the client once (what
//   had no confirm at the crash is sent again), and nothing is reported failed;
// - a broker hung (SIGSTOP) in the middle of one large send: the send, blocked on the
//   full socket, is given up after about two heartbeat intervals, and the message goes out
//   again once the broker runs.
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_url.h"
#include "tests/amqp/broker_fixture.h"
#include "tests/amqp/counted_session.h"
#include "tests/amqp/own_broker.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

namespace message = zentari::carrier::message;
using zentari::carrier::stream::TransportException;
using namespace std::chrono_literals;

AmqpOptions quickReconnect(AmqpOptions options) {
  options.reconnectMin = 100ms;
  options.reconnectMax = 500ms;
  options.heartbeatSeconds = 2;
  return options;
}

class BrokerFaultTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startOwnBroker(broker));
    url = broker->url();
    address = parseUrl(url);
  }
  // Ends every connection of the test's virtual host: each stream reconnects.
  bool dropConnections() const {
    return broker->ctl({"close_all_connections", "-p", address.vhost, "made by the test"});
  }

  std::unique_ptr<OwnBroker> broker;
  std::string url;
  AmqpAddress address;
};

TEST_F(BrokerFaultTest, AQueueRefusedAtReconnectionIsReportedOnceAndTheOthersGoOn) {
  const std::string exchange = uniqueName("ex");
  const std::string own = uniqueName("own");
  const std::string blocked = uniqueName("blocked");
  AmqpOptions options;
  options.url = url;
  options.queue = own;
  options.exchanges = {exchange};
  options.queues = {blocked};
  options.bindings = {{own, exchange, own}, {blocked, exchange, blocked}};
  options.durable = false;
  options.persistent = false;
  options = quickReconnect(options);
  std::mutex lock;
  std::vector<std::string> unavailable;
  options.onReport = [&](const TransportException& error) {
    std::lock_guard<std::mutex> guard(lock);
    if (error.category() == category::queueUnavailable) unavailable.push_back(error.what());
  };
  const auto stream = AmqpMessageStream::create(options);
  std::atomic<int> received{0};
  stream->readAllMessages([&](std::unique_ptr<message::Message>&&, bool canceled) {
    if (!canceled) ++received;
  });

  // From now on the user may configure (declare) everything but the blocked queue.
  ASSERT_TRUE(broker->ctl({"set_permissions", "-p", address.vhost, address.user, "^(?!blocked-).*", ".*", ".*"}));
  for (unsigned long round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(dropConnections());
    ASSERT_TRUE(eventually([&] { return stream->reconnections() >= round && stream->connected(); }, 20s));
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(unavailable.size(), 1u) << "once, however many reconnections";
    EXPECT_NE(unavailable[0].find(blocked), std::string::npos) << unavailable[0];
    EXPECT_NE(unavailable[0].find("ACCESS_REFUSED"), std::string::npos) << unavailable[0];
  }
  constexpr int total = 20;
  for (int id = 1; id <= total; ++id) writeRouted(*stream, id, exchange, own);
  EXPECT_TRUE(stream->flush());
  EXPECT_TRUE(eventually([&] { return received == total; }, 10s)) << received;
  stream->terminate();
}

// Requests travel client -> server queue, replies server -> client queue, both durable and
// persistent (what the demo's --durable asks for), with the carrier's defaults otherwise
// (messages without a confirm sent again; no deadline, no resending by the application).
// The broker is killed while both flow: every request reaches the server once and every
// reply the client once, and nothing is reported failed.
TEST_F(BrokerFaultTest, ABrokerKilledInASessionLosesNothingAndHandsNothingOverTwice) {
  Topology names;
  auto durable = [&](AmqpOptions options) {
    options.durable = true;
    options.persistent = true;
    return quickReconnect(options);
  };
  constexpr unsigned long total = 1200;
  CountedSession session(names, durable(names.serverSide(url)), durable(names.clientSide(url)), total);
  session.startWriting(3ms);
  ASSERT_TRUE(eventually([&] { return session.client->messagesDelivered() >= 150; }, 20s));
  ASSERT_TRUE(broker->kill());
  EXPECT_TRUE(eventually([&] { return !session.client->connected() && !session.server->connected(); }, 15s));
  ASSERT_TRUE(broker->start()) << "the node did not come back";
  session.finishWriting();

  EXPECT_TRUE(session.settle(60s));
  session.server->flush();
  std::this_thread::sleep_for(500ms);  // room for a wrong redelivery to show
  const SessionCounts counts = session.counts();
  EXPECT_EQ(counts.requestsLost, 0u) << "confirmed requests that never reached the server";
  EXPECT_EQ(counts.repliesLost, 0u) << "confirmed replies that never reached the client";
  EXPECT_EQ(counts.requestsTwice, 0u) << "requests handed over twice";
  EXPECT_EQ(counts.repliesTwice, 0u) << "replies handed over twice";
  EXPECT_EQ(counts.requestsFailed, 0u) << "requests reported failed instead of sent again";
  EXPECT_EQ(counts.repliesFailed, 0u) << "replies reported failed instead of sent again";
  EXPECT_EQ(counts.requestsSeen, total);
  EXPECT_EQ(counts.repliesSeen, total);
  EXPECT_GE(session.client->reconnections(), 1u);
  EXPECT_GE(session.server->reconnections(), 1u);
  // The figures of the run, for the record (how many copies the carrier sent again).
  RecordProperty("requestsResent", std::to_string(counts.requestsResent));
  RecordProperty("repliesResent", std::to_string(counts.repliesResent));
  std::cout << "resent: " << counts.requestsResent << " requests, " << counts.repliesResent << " replies; "
            << session.server->redeliveriesDropped() << " redeliveries dropped by the server, "
            << session.client->redeliveriesDropped() << " by the client\n";
}

TEST_F(BrokerFaultTest, ASendBlockedOnAHungBrokerIsGivenUpAfterTwoHeartbeatIntervals) {
  const std::string exchange = uniqueName("ex");
  const std::string own = uniqueName("own");
  AmqpOptions options = quickReconnect({});
  options.url = url;
  options.queue = own;
  options.exchanges = {exchange};
  options.bindings = {{own, exchange, own}};
  options.durable = false;
  options.persistent = false;
  options.heartbeatSeconds = 1;
  std::mutex lock;
  std::vector<std::string> texts;
  options.onReport = [&](const TransportException& error) {
    std::lock_guard<std::mutex> guard(lock);
    texts.push_back(error.what());
  };
  const auto stream = AmqpMessageStream::create(options);
  std::atomic<int> received{0};
  stream->readAllMessages([&](std::unique_ptr<message::Message>&&, bool canceled) {
    if (!canceled) ++received;
  });
  const auto blockedReported = [&] {
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& text : texts) {
      if (text.find("blocked on a full socket") != std::string::npos) return true;
    }
    return false;
  };

  ASSERT_TRUE(broker->pause());
  const auto pausedAt = std::chrono::steady_clock::now();
  // More than the socket buffers of both ends hold: the send blocks until the broker reads.
  writeRouted(*stream, 1, exchange, own, std::string(15u << 20, 'x'));
  const bool givenUp = eventually(blockedReported, 15s);
  const auto after = std::chrono::steady_clock::now() - pausedAt;
  ASSERT_TRUE(broker->resume());
  ASSERT_TRUE(givenUp) << "the blocked send was not given up while the broker hung";
  EXPECT_LT(after, 10s);
  // Its publish failed part-way, so it goes out again on the next connection once the
  // broker runs, and is received once.
  EXPECT_TRUE(eventually([&] { return received == 1; }, 60s)) << received;
  stream->terminate();
  EXPECT_EQ(received, 1);
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
