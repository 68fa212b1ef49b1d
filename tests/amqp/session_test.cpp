// A whole session over the broker: a client SerializationStream with aliases and a server
// SerializationStream, each on its own AMQP carrier stream (as they would be in two
// processes). Requests from many client threads reach the server exactly once with their
// routing as written; each reply is matched to its request by id and arrives translated
// back from the aliases. The session runs over the broker's plain listener and over its
// TLS listener (amqps://, the broker's certificate checked), as one table of both.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "amqp/amqp_message_stream.h"
#include "interfaces/exchange/envelope.h"
#include "tests/amqp/amqp_session.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

using msg_svc::testing::EnvelopePtr;
using msg_svc::testing::ScopedExchangeApi;
using msg_svc::testing::TestSerializers;
using msg_svc::testing::TextMessage;
using namespace std::chrono_literals;

std::string bodyOf(const exchange::Envelope& envelope) {
  return dynamic_cast<const TextMessage&>(*envelope.getMessage()).body();
}

class SessionTest : public AmqpSession, public ::testing::WithParamInterface<Listener> {
 public:
  void SetUp() override {
    AmqpSession::SetUp();
    if (HasFatalFailure()) return;
    // The client knows the server by aliases; the server replies to the client's exchange
    // under the client alias.
    startStreams(registry, registry, names.clientExchange, "server-alias", "alias-queue");
    client->setServerRealName(names.serverExchange, names.serverQueue);
  }

  exchange::Routing request(long n) const {
    return exchange::Routing(exchange::IDType(n, 7), exchange::Address("ignored", names.clientQueue),
                             exchange::Address("server-alias", names.serverQueue), true);
  }

  std::string testUrl() const override { return listenerUrl(GetParam()); }

  ScopedExchangeApi exchangeApi{boost::make_shared<exchange::ExchangeApi>("local-ex")};
  TestSerializers serializers;
  std::shared_ptr<const zentari::common::serialization::Registry> registry =
      msg_svc::testing::testRegistry(serializers);
};

TEST_P(SessionTest, RequestsFromManyThreadsGetTheirRepliesExactlyOnceAndTranslated) {
  constexpr int threads = 8;
  constexpr int perThread = 150;
  constexpr int total = threads * perThread;

  std::mutex lock;
  std::map<long, int> requestsSeen;
  std::map<long, int> repliesSeen;
  std::vector<std::string> problems;
  server->readAllEnvelopes([&](EnvelopePtr&& envelope, bool canceled) {
    if (canceled) return;
    const exchange::Routing& routing = envelope->getRouting();
    {
      std::lock_guard<std::mutex> guard(lock);
      ++requestsSeen[routing.getId().first];
      // As it left the client: the real server exchange, the client alias as source.
      if (routing.getDestination().getExchangeName() != names.serverExchange ||
          routing.getSource().getExchangeName() != names.clientExchange || !routing.isRequestReply()) {
        problems.push_back("request routing not as written");
      }
    }
    const exchange::Routing reply(routing.getId(), routing.getDestination(), routing.getSource(), false);
    server->writeEnvelope(exchange::Envelope(boost::make_shared<const TextMessage>("re:" + bodyOf(*envelope)), reply));
  });
  client->readAllEnvelopes([&](EnvelopePtr&& envelope, bool canceled) {
    if (canceled) return;
    const exchange::Routing& routing = envelope->getRouting();
    std::lock_guard<std::mutex> guard(lock);
    const long id = routing.getId().first;
    ++repliesSeen[id];
    if (bodyOf(*envelope) != "re:request " + std::to_string(id)) problems.push_back("reply body " + bodyOf(*envelope));
    // Translated back: the local exchange as destination, the server alias as source.
    if (routing.getDestination().getExchangeName() != "local-ex" ||
        routing.getSource().getExchangeName() != "server-alias" ||
        routing.getSource().getQueueName() != names.serverQueue ||
        routing.getDestination().getQueueName() != names.clientQueue) {
      problems.push_back("reply routing not translated");
    }
  });

  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        const long id = t * perThread + i + 1;
        client->writeEnvelope(
            exchange::Envelope(boost::make_shared<const TextMessage>("request " + std::to_string(id)), request(id)));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_TRUE(client->flush(false));
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard<std::mutex> guard(lock);
        return repliesSeen.size() == static_cast<std::size_t>(total);
      },
      60s));
  EXPECT_TRUE(server->flush(false));
  std::this_thread::sleep_for(100ms);

  std::lock_guard<std::mutex> guard(lock);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_EQ(requestsSeen.size(), static_cast<std::size_t>(total));
  for (const auto& [id, count] : requestsSeen) EXPECT_EQ(count, 1) << "request " << id;
  for (const auto& [id, count] : repliesSeen) EXPECT_EQ(count, 1) << "reply " << id;
  EXPECT_EQ(client->errorCount(), 0u);
  EXPECT_EQ(server->errorCount(), 0u);
}

TEST_P(SessionTest, AnUnroutableEnvelopeGivesExactlyOneReportAndTheSessionGoesOn) {
  std::atomic<int> received{0};
  server->readAllEnvelopes([&](EnvelopePtr&&, bool canceled) {
    if (!canceled) ++received;
  });
  exchange::Routing lost(exchange::IDType(1, 1), exchange::Address("x", names.clientQueue),
                         exchange::Address("server-alias", "nobody-reads-this"), false);
  client->writeEnvelope(exchange::Envelope(boost::make_shared<const TextMessage>("lost"), lost));
  EXPECT_FALSE(client->flush(false));
  client->writeEnvelope(exchange::Envelope(boost::make_shared<const TextMessage>("found"), request(2)));
  EXPECT_TRUE(client->flush(false));
  ASSERT_TRUE(eventually([&] { return received == 1; }, 10s));
  const auto reports = clientCarrier->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].category(), "AmqpCarrier: unroutable");
  EXPECT_NE(reports[0].messageID(), 0u);
  EXPECT_EQ(client->errorCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Listeners, SessionTest, ::testing::Values(Listener::Plain, Listener::Tls), listenerName);

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
