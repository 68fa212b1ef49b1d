// Broker faults on a node of the test's own, each bounded in time:
// - a listed queue that the broker refuses at a reconnection (here: the user lost the
//   right to configure it) is reported once with its name and cause, and the stream goes
//   on with its other queues;
// - SIGKILL of the broker in the middle of a durable request-reply session: after the
//   restart, every request whose publish the client did not see fail reaches the server,
//   and every reply the server did not see fail reaches the client.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_url.h"
#include "tests/amqp/broker_fixture.h"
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
    try {
      broker = std::make_unique<OwnBroker>();
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
    ASSERT_TRUE(broker->start()) << "scripts/broker.sh could not start a broker node";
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
// persistent (what the demo's --durable asks for). The broker is killed while both flow.
TEST_F(BrokerFaultTest, ABrokerKilledInASessionLosesNoConfirmedRequestOrReply) {
  Topology names;
  auto durable = [&](AmqpOptions options) {
    options.durable = true;
    options.persistent = true;
    return quickReconnect(options);
  };
  std::mutex lock;
  std::set<unsigned long> requestsFailed, repliesFailed;  // reported by the writing side
  std::map<unsigned long, int> requestsSeen, repliesSeen;
  AmqpOptions serverOptions = durable(names.serverSide(url));
  serverOptions.onReport = [&](const TransportException& e) {
    std::lock_guard<std::mutex> guard(lock);
    if (e.messageID() != 0) repliesFailed.insert(e.messageID());
  };
  AmqpOptions clientOptions = durable(names.clientSide(url));
  clientOptions.onReport = [&](const TransportException& e) {
    std::lock_guard<std::mutex> guard(lock);
    if (e.messageID() != 0) requestsFailed.insert(e.messageID());
  };
  const auto server = AmqpMessageStream::create(serverOptions);
  const auto client = AmqpMessageStream::create(clientOptions);
  // The server answers each request once, with the request's id.
  server->readAllMessages([&](std::unique_ptr<message::Message>&& wire, bool canceled) {
    if (canceled) return;
    const unsigned long id = wire->messageID;
    bool first = false;
    {
      std::lock_guard<std::mutex> guard(lock);
      first = ++requestsSeen[id] == 1;
    }
    if (first) writeRouted(*server, id, names.clientExchange, names.clientQueue);
  });
  client->readAllMessages([&](std::unique_ptr<message::Message>&& wire, bool canceled) {
    if (canceled) return;
    std::lock_guard<std::mutex> guard(lock);
    ++repliesSeen[wire->messageID];
  });

  constexpr unsigned long total = 1200;
  std::thread writer([&] {
    for (unsigned long id = 1; id <= total; ++id) {
      writeRouted(*client, id, names.serverExchange, names.serverQueue);
      std::this_thread::sleep_for(3ms);
    }
  });
  ASSERT_TRUE(eventually([&] { return client->messagesDelivered() >= 150; }, 20s));
  ASSERT_TRUE(broker->kill());
  EXPECT_TRUE(eventually([&] { return !client->connected() && !server->connected(); }, 15s));
  ASSERT_TRUE(broker->start()) << "the node did not come back";
  writer.join();
  client->flush();

  // A request that did not fail reaches the server; a reply that did not fail reaches the
  // client. A request that failed may still have arrived (its confirm was lost), and then
  // its reply is owed like any other.
  auto settled = [&] {
    std::lock_guard<std::mutex> guard(lock);
    for (unsigned long id = 1; id <= total; ++id) {
      if (requestsFailed.count(id) == 0 && requestsSeen.count(id) == 0) return false;
      if (requestsSeen.count(id) != 0 && repliesFailed.count(id) == 0 && repliesSeen.count(id) == 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(eventually(settled, 60s));
  server->flush();
  std::this_thread::sleep_for(500ms);  // room for a wrong redelivery to show
  std::lock_guard<std::mutex> guard(lock);
  unsigned long requestsLost = 0, repliesLost = 0;
  for (unsigned long id = 1; id <= total; ++id) {
    if (requestsFailed.count(id) == 0 && requestsSeen.count(id) == 0) ++requestsLost;
    if (requestsSeen.count(id) != 0 && repliesFailed.count(id) == 0 && repliesSeen.count(id) == 0) ++repliesLost;
  }
  EXPECT_EQ(requestsLost, 0u) << "confirmed requests that never reached the server";
  EXPECT_EQ(repliesLost, 0u) << "confirmed replies that never reached the client";
  for (const auto& [id, count] : requestsSeen) EXPECT_EQ(count, 1) << "request " << id << " handed over twice";
  for (const auto& [id, count] : repliesSeen) EXPECT_EQ(count, 1) << "reply " << id << " handed over twice";
  EXPECT_GE(client->reconnections(), 1u);
  EXPECT_GE(server->reconnections(), 1u);
  client->terminate();
  server->terminate();
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
