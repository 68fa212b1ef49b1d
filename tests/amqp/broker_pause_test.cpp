// The broker hung (SIGSTOP) past the heartbeat in the middle of a request-reply session,
// then resumed (SIGCONT), on a node of the test's own: both carrier streams count the
// broker lost and reconnect, no request or reply whose publish was confirmed is lost,
// none is handed over twice, and every request whose reply did not come in time is
// reported once by its deadline (RequestDeadlines), close to the moment it fell due.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "amqp/amqp_message_stream.h"
#include "interfaces/carrier/frames.h"
#include "interfaces/exchange/envelope.h"
#include "serialization/report_categories.h"
#include "serialization/request_deadlines.h"
#include "testkit/forwarding_stream.h"
#include "tests/amqp/broker_fixture.h"
#include "tests/amqp/own_broker.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

namespace framing = zentari::carrier::framing;
namespace message = zentari::carrier::message;
using msg_svc::testing::EnvelopePtr;
using msg_svc::testing::ScopedExchangeApi;
using msg_svc::testing::TestSerializers;
using msg_svc::testing::TextMessage;
using serialization::RequestDeadlines;
using serialization::SerializationStream;
using zentari::carrier::stream::TransportException;
using zentari::common::serialization::SerializationContext;
using zentari::common::session::SessionType;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The routing id's first number of every wire message a stream wrote: a carrier report
// names a wire message id, the session's accounting goes by request.
class RequestsByWireId {
 public:
  void note(unsigned long wireId, long request) {
    std::lock_guard<std::mutex> guard(lock_);
    requestOf_[wireId] = request;
  }
  // 0 for a wire message never noted.
  long requestOf(unsigned long wireId) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = requestOf_.find(wireId);
    return it == requestOf_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex lock_;
  std::map<unsigned long, long> requestOf_;
};

// Passes everything on to an AMQP stream, noting the request of each routing frame.
class RoutingTap : public testkit::ForwardingMessageStream {
 public:
  RoutingTap(std::shared_ptr<AmqpMessageStream> inner, std::shared_ptr<RequestsByWireId> notes)
      : ForwardingMessageStream(std::move(inner)), notes_(std::move(notes)) {}

  void writeFrame(std::unique_ptr<framing::Frame>& frame) override {
    if (frame && frame->type() == framing::FrameType::Routing) {
      if (const auto* routing = dynamic_cast<const framing::StringFrame*>(frame.get())) {
        const std::string& text = routing->dataString();
        const std::size_t at = text.find("\"id\":\"");
        if (at != std::string::npos) notes_->note(frame->messageID, std::strtol(text.c_str() + at + 6, nullptr, 16));
      }
    }
    ForwardingMessageStream::writeFrame(frame);
  }

 private:
  std::shared_ptr<RequestsByWireId> notes_;
};

// What the session saw, by request number.
struct Tally {
  std::mutex lock;
  std::set<long> requestsFailed;  // publishes the client's carrier reported
  std::set<long> repliesFailed;   // publishes the server's carrier reported
  std::map<long, int> requestsSeen, repliesSeen;
  std::map<long, Clock::time_point> sent;
  std::map<long, Clock::time_point> givenUp;  // by the give-up handler
  std::vector<std::string> deadlineReports;   // their texts
  std::map<RequestDeadlines::Answer, int> answers;
};

AmqpOptions quickToNotice(AmqpOptions options) {
  options.heartbeatSeconds = 1;
  options.reconnectMin = 100ms;
  options.reconnectMax = 500ms;
  options.connectTimeout = 1000ms;  // a hung broker accepts the connection and never answers
  return options;
}

TEST(BrokerPause, NoConfirmedReplyIsLostAndEveryLateRequestIsReportedByItsDeadline) {
  std::unique_ptr<OwnBroker> broker;
  ASSERT_NO_FATAL_FAILURE(startOwnBroker(broker));
  const std::string url = broker->url();
  Topology names;
  Tally tally;
  ScopedExchangeApi exchangeApi{boost::make_shared<exchange::ExchangeApi>("local-ex")};
  TestSerializers serializers;
  const auto registry = msg_svc::testing::testRegistry(serializers);

  const auto serverWrote = std::make_shared<RequestsByWireId>();
  const auto clientWrote = std::make_shared<RequestsByWireId>();
  AmqpOptions serverOptions = quickToNotice(names.serverSide(url));
  serverOptions.onReport = [&tally, serverWrote](const TransportException& e) {
    if (e.messageID() == 0) return;
    const long request = serverWrote->requestOf(e.messageID());
    std::lock_guard<std::mutex> guard(tally.lock);
    tally.repliesFailed.insert(request);
  };
  AmqpOptions clientOptions = quickToNotice(names.clientSide(url));
  clientOptions.onReport = [&tally, clientWrote](const TransportException& e) {
    if (e.category() == serialization::category::requestDeadline) {
      std::lock_guard<std::mutex> guard(tally.lock);
      tally.deadlineReports.emplace_back(e.what());
      return;
    }
    if (e.messageID() == 0) return;
    const long request = clientWrote->requestOf(e.messageID());
    std::lock_guard<std::mutex> guard(tally.lock);
    tally.requestsFailed.insert(request);
  };
  auto serverCarrier = AmqpMessageStream::create(serverOptions);
  auto clientCarrier = AmqpMessageStream::create(clientOptions);
  auto server = SerializationStream::create(std::make_shared<RoutingTap>(serverCarrier, serverWrote),
                                            SerializationContext(false, 0), registry, SessionType::Server, "", "", "");
  auto client = SerializationStream::create(std::make_shared<RoutingTap>(clientCarrier, clientWrote),
                                            SerializationContext(false, 0), registry, SessionType::Client,
                                            names.clientExchange, "server-alias", "alias-queue");
  client->setServerRealName(names.serverExchange, names.serverQueue);

  // The server answers each request once.
  server->readAllEnvelopes([&](EnvelopePtr&& envelope, bool canceled) {
    if (canceled) return;
    const exchange::Routing& routing = envelope->getRouting();
    {
      std::lock_guard<std::mutex> guard(tally.lock);
      if (++tally.requestsSeen[routing.getId().first] != 1) return;
    }
    const exchange::Routing reply(routing.getId(), routing.getDestination(), routing.getSource(), false);
    server->writeEnvelope(exchange::Envelope(boost::make_shared<const TextMessage>("reply"), reply));
  });
  constexpr auto deadline = 2500ms;
  // Holds the client stream: released before the streams at the end.
  auto deadlines = std::make_unique<RequestDeadlines>(client, RequestDeadlines::Settings{deadline, 0, 4096},
                                                      [&](const exchange::IDType& id) {
                                                        std::lock_guard<std::mutex> guard(tally.lock);
                                                        tally.givenUp.emplace(id.first, Clock::now());
                                                      });
  client->readAllEnvelopes([&](EnvelopePtr&& envelope, bool canceled) {
    if (canceled) return;
    const exchange::IDType& id = envelope->getRouting().getId();
    const RequestDeadlines::Answer answer = deadlines->answered(id);
    std::lock_guard<std::mutex> guard(tally.lock);
    ++tally.answers[answer];
    ++tally.repliesSeen[id.first];
  });

  // Requests go on while the broker is hung (they wait in the carrier) and after.
  constexpr long total = 500;
  std::thread writer([&] {
    for (long k = 1; k <= total; ++k) {
      const exchange::Routing routing(exchange::IDType(k, 7), exchange::Address("ignored", names.clientQueue),
                                      exchange::Address("server-alias", names.serverQueue), true);
      {
        std::lock_guard<std::mutex> guard(tally.lock);
        tally.sent[k] = Clock::now();
      }
      deadlines->send(exchange::Envelope(boost::make_shared<const TextMessage>("request"), routing));
      std::this_thread::sleep_for(12ms);
    }
  });
  ASSERT_TRUE(eventually([&] { return clientCarrier->messagesDelivered() >= 100; }, 20s));
  const auto pausedAt = Clock::now();
  ASSERT_TRUE(broker->pause());
  // Several heartbeats: both sides give the broker up and try to reconnect to a node that
  // accepts the connection but does not answer.
  const bool bothLost = eventually([&] { return !clientCarrier->connected() && !serverCarrier->connected(); }, 8s);
  // Hung for longer than the deadline, so that some requests are surely late.
  std::this_thread::sleep_until(std::max(Clock::now() + 1s, pausedAt + deadline + 1500ms));
  ASSERT_TRUE(broker->resume());
  EXPECT_TRUE(bothLost) << "a heartbeat timeout went unnoticed";
  writer.join();

  // Every request is answered or given up, none left waiting.
  EXPECT_TRUE(eventually([&] { return deadlines->pending() == 0; }, 30s)) << deadlines->pending() << " pending";
  EXPECT_TRUE(eventually([&] { return clientCarrier->connected() && serverCarrier->connected(); }, 20s));
  server->flush(false);
  std::this_thread::sleep_for(1s);  // room for a late or a duplicate reply to show
  deadlines->stop();

  {
    std::lock_guard<std::mutex> guard(tally.lock);
    const int matched = tally.answers[RequestDeadlines::Answer::Matched];
    EXPECT_EQ(static_cast<unsigned long>(matched) + deadlines->givenUp(), static_cast<unsigned long>(total));
    EXPECT_EQ(tally.givenUp.size(), deadlines->givenUp()) << "each given-up request handed back once";
    EXPECT_EQ(tally.deadlineReports.size(), deadlines->givenUp()) << "each given-up request reported once";
    EXPECT_GE(deadlines->givenUp(), 1u) << "the hang outlasted the deadline: some request must have been late";
    EXPECT_EQ(tally.answers[RequestDeadlines::Answer::Repeated], 0);
    EXPECT_EQ(tally.answers[RequestDeadlines::Answer::Unknown], 0);

    // Each give-up comes once the deadline has passed, and not long after.
    for (const auto& [k, when] : tally.givenUp) {
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(when - tally.sent.at(k));
      EXPECT_GE(waited, deadline) << "request " << k;
      EXPECT_LT(waited, deadline + 3s) << "request " << k << " reported late";
    }
    for (const std::string& text : tally.deadlineReports) {
      EXPECT_NE(text.find(std::to_string(deadline.count())), std::string::npos) << text;
    }

    // Nothing confirmed lost, nothing handed over twice.
    unsigned long requestsLost = 0, repliesLost = 0;
    for (long k = 1; k <= total; ++k) {
      const bool seen = tally.requestsSeen.count(k) != 0;
      if (!seen && tally.requestsFailed.count(k) == 0) ++requestsLost;
      if (seen && tally.repliesFailed.count(k) == 0 && tally.repliesSeen.count(k) == 0) ++repliesLost;
    }
    EXPECT_EQ(requestsLost, 0u) << "confirmed requests that never reached the server";
    EXPECT_EQ(repliesLost, 0u) << "confirmed replies that never reached the client";
    for (const auto& [k, count] : tally.requestsSeen) EXPECT_EQ(count, 1) << "request " << k << " handed over twice";
    for (const auto& [k, count] : tally.repliesSeen) EXPECT_EQ(count, 1) << "reply " << k << " handed over twice";
    EXPECT_GE(clientCarrier->reconnections(), 1u);
    EXPECT_GE(serverCarrier->reconnections(), 1u);
    std::cout << "answered " << matched << ", given up " << deadlines->givenUp() << ", late replies "
              << tally.answers[RequestDeadlines::Answer::Late] << ", requests failed " << tally.requestsFailed.size()
              << ", replies failed " << tally.repliesFailed.size() << "\n";
  }
  clientCarrier->terminate();
  serverCarrier->terminate();
  deadlines.reset();
  releaseOnThisThread(server, serverCarrier);
  releaseOnThisThread(client, clientCarrier);
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
