// The connection thread against a scripted broker: a delivery is acknowledged only once
// what its handler wrote is confirmed, and each broker event (a confirm that never comes,
// a nack, a return, a closed publishing channel, missed heartbeats, a lost connection and
// the attempts to make it again, a queue refused on a reconnection, an own queue taken
// without its dead-letter arguments, an undecodable body)
// ends in the reports, counters and acknowledgements the carrier promises.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/amqp_categories.h"
#include "amqp/detail/stream_parts.h"
#include "tests/amqp/internal/scripted_broker.h"
#include "tests/support/carrier_frames.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::amqp::detail {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedBroker;
using testing::SeenPublish;
namespace message = zentari::carrier::message;
using Parts = AmqpMessageStream::Parts;
using Reported = std::pair<std::string, unsigned long>;  // category, message id

constexpr const char* kPassword = "s3cret-pw";
// How long a wait that must succeed may take: room for a loaded two-core machine under
// ThreadSanitizer (it returns as soon as the condition holds).
constexpr std::chrono::seconds kMustHappen{10};

AmqpOptions quickOptions() {
  AmqpOptions options;
  options.url = std::string("amqp://user:") + kPassword + "@127.0.0.1:5672/";
  options.queue = "own";
  options.reconnectMin = 1ms;
  options.reconnectMax = 4ms;
  options.idleSpin = 0us;
  options.flushTimeout = 5s;
  return options;
}

// The encoded body of a one-frame JSON message with the given id.
std::string wireBody(unsigned long id) {
  wire::WireEncoder encoder;
  for (const auto& frame : carrier_test::bracketFrames(id, "J")) encoder.append(*frame);
  return encoder.finish();
}

// One stream's parts on a scripted broker, with its connection thread and one completion
// thread running.
class ConnectionThreadTest : public ::testing::Test {
 protected:
  ~ConnectionThreadTest() override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      holding_ = false;
    }
    released_.notify_all();
    if (parts_) parts_->stop(true);
    for (std::thread& thread : threads_) thread.join();
  }

  void start(AmqpOptions options = quickOptions()) {
    std::vector<AmqpAddress> nodes;
    if (!options.url.empty()) nodes.push_back(parseUrl(options.url));
    for (const std::string& url : options.urls) nodes.push_back(parseUrl(url));
    parts_ = std::make_shared<Parts>(std::move(options), std::move(nodes), broker_.factory());
    threads_.emplace_back(&Parts::runConnection, parts_, parts_->connection.connectFirst());
    parts_->deliveries.countServer();
    threads_.emplace_back(&Parts::runCompletions, parts_);
  }

  // What a writer does with a finished body.
  void write(unsigned long id) {
    Outgoing out;
    out.wireId = id;
    out.body = wireBody(id);
    out.destination = {"replies", "client"};
    out.key = parts_->sender + ":" + std::to_string(id);
    parts_->ledger.handIn();
    ASSERT_EQ(WriteHandoff::Handed::Queued, parts_->handoff.enqueue(std::move(out), kMustHappen));
  }

  // Every delivery's handler writes a reply with id 100 + the request's id; with hold(),
  // handlers wait until the test ends or release() is called.
  void answerRequests() {
    parts_->deliveries.readAll([this](std::unique_ptr<message::Message>&& request, bool canceled) {
      if (canceled) return;
      std::unique_lock<std::mutex> guard(lock_);
      ++handled_;
      released_.wait(guard, [&] { return !holding_; });
      guard.unlock();
      write(100 + request->messageID);
    });
  }
  void hold() {
    std::lock_guard<std::mutex> guard(lock_);
    holding_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      holding_ = false;
    }
    released_.notify_all();
  }
  int handled() {
    std::lock_guard<std::mutex> guard(lock_);
    return handled_;
  }

  std::vector<Reported> reports() const {
    std::vector<Reported> out;
    for (const auto& report : parts_->reports.recent()) out.emplace_back(report.category(), report.messageID());
    return out;
  }
  // The reports but those of reconnections.
  std::vector<Reported> failures() const {
    std::vector<Reported> out;
    for (const Reported& report : reports()) {
      if (report.first != category::reconnected) out.push_back(report);
    }
    return out;
  }
  std::size_t reportsOf(const char* category) const {
    std::size_t n = 0;
    for (const auto& report : reports()) n += report.first == category ? 1 : 0;
    return n;
  }
  bool published(std::size_t count) {
    return broker_.waitUntil([&] { return broker_.published().size() >= count; });
  }
  bool acked(std::size_t connection, const std::vector<std::uint64_t>& tags) {
    return broker_.waitUntil([&] { return broker_.acks(connection) == tags; });
  }
  bool reconnected(unsigned long times) {
    return broker_.waitUntil([&] { return parts_->connection.reconnections() >= times; });
  }

  ScriptedBroker broker_;
  std::shared_ptr<Parts> parts_;
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable released_;
  bool holding_ = false;
  int handled_ = 0;
};

TEST_F(ConnectionThreadTest, AHandledDeliveryIsAcknowledgedOnlyOnceItsReplyIsConfirmed) {
  start();
  answerRequests();
  broker_.deliver(1, wireBody(1), "peer:1");
  ASSERT_TRUE(published(1));
  EXPECT_EQ("replies", broker_.published()[0].exchange);
  EXPECT_EQ(parts_->sender + ":101", broker_.published()[0].messageKey);
  // A few rounds of the thread: the reply is out, unconfirmed, so the request stays unacknowledged.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(broker_.acks(1).empty());
  broker_.confirm(1);
  EXPECT_TRUE(acked(1, {1}));
  EXPECT_TRUE(parts_->ledger.waitSettled(kMustHappen));
  EXPECT_EQ(1u, parts_->connection.confirmed());
  EXPECT_TRUE(reports().empty());
}

TEST_F(ConnectionThreadTest, AConfirmThatNeverComesHoldsTheAcknowledgementAndFailsTheFlush) {
  start();
  answerRequests();
  broker_.deliver(1, wireBody(1), "peer:1");
  ASSERT_TRUE(published(1));
  EXPECT_FALSE(parts_->ledger.waitSettled(200ms));
  EXPECT_TRUE(broker_.acks(1).empty());
  EXPECT_TRUE(reports().empty());
}

AmqpOptions withoutResending() {
  AmqpOptions options = quickOptions();
  options.resendLimit = 0;
  return options;
}

TEST_F(ConnectionThreadTest, WithoutResendingANackIsReportedOnceAndAnswersTheReplySoTheRequestIsAcknowledged) {
  start(withoutResending());
  answerRequests();
  broker_.deliver(1, wireBody(1), "peer:1");
  ASSERT_TRUE(published(1));
  broker_.nack(1);
  EXPECT_TRUE(acked(1, {1}));
  EXPECT_EQ((std::vector<Reported>{{category::nacked, 101}}), reports());
  EXPECT_FALSE(parts_->ledger.waitSettled(1s));  // the failure since the last flush
  EXPECT_TRUE(parts_->ledger.waitSettled(kMustHappen));
  EXPECT_EQ(0u, parts_->connection.confirmed());
}

TEST_F(ConnectionThreadTest, AReturnIsReportedAsUnroutableAndNotCountedAsStored) {
  start();
  write(5);
  ASSERT_TRUE(published(1));
  broker_.returnUnroutable(1);
  ASSERT_TRUE(broker_.waitUntil([&] { return reportsOf(category::unroutable) == 1; }));
  EXPECT_FALSE(parts_->ledger.waitSettled(1s));
  EXPECT_EQ((std::vector<Reported>{{category::unroutable, 5}}), reports());
  EXPECT_EQ(0u, parts_->connection.confirmed());
}

TEST_F(ConnectionThreadTest, AClosedPublishingChannelFailsWhatWaitedAndItsTagsStartAgain) {
  start();
  write(1);
  write(2);
  ASSERT_TRUE(published(2));
  broker_.closePublishChannel("PRECONDITION_FAILED - inequivalent arg");
  ASSERT_TRUE(broker_.waitUntil([&] { return reportsOf(category::channelClosed) == 2; }));
  EXPECT_EQ((std::vector<Reported>{{category::channelClosed, 1}, {category::channelClosed, 2}}), reports());
  write(3);
  ASSERT_TRUE(published(3));
  EXPECT_EQ(1u, broker_.published()[2].tag);
  broker_.confirm(1);
  EXPECT_FALSE(parts_->ledger.waitSettled(1s));
  EXPECT_TRUE(parts_->ledger.waitSettled(kMustHappen));
}

TEST_F(ConnectionThreadTest, WithoutResendingMissedHeartbeatsReportEachUnconfirmedMessageOnceAsLost) {
  start(withoutResending());
  write(1);
  write(2);
  ASSERT_TRUE(published(2));
  broker_.loseConnection("missed heartbeats: nothing from the broker for 20000 ms");
  ASSERT_TRUE(reconnected(1));
  ASSERT_TRUE(broker_.waitUntil([&] { return reportsOf(category::connectionLost) == 2; }));
  EXPECT_EQ((std::vector<Reported>{{category::connectionLost, 1}, {category::connectionLost, 2}}), failures());
  for (const auto& report : parts_->reports.recent()) {
    if (report.category() == category::reconnected) continue;
    EXPECT_NE(std::string::npos, std::string(report.what()).find("missed heartbeats")) << report.what();
    EXPECT_NE(std::string::npos, std::string(report.what()).find("127.0.0.1")) << report.what();
    EXPECT_EQ(std::string::npos, std::string(report.what()).find(kPassword)) << report.what();
  }
  EXPECT_FALSE(parts_->ledger.waitSettled(1s));
  write(3);
  ASSERT_TRUE(published(3));
  const SeenPublish third = broker_.published()[2];
  EXPECT_EQ(2u, third.connection);
  EXPECT_EQ(1u, third.tag);
  broker_.confirm(1);
  EXPECT_TRUE(parts_->ledger.waitSettled(kMustHappen));
  EXPECT_TRUE(parts_->connection.connected());
}

TEST_F(ConnectionThreadTest, ALossWithNothingWaitingIsReportedOnce) {
  start();
  broker_.loseConnection("read: connection closed unexpectedly");
  ASSERT_TRUE(reconnected(1));
  ASSERT_TRUE(broker_.waitUntil([&] { return reports().size() == 2; }));
  EXPECT_EQ((std::vector<Reported>{{category::connectionLost, 0}, {category::reconnected, 0}}), reports());
}

TEST_F(ConnectionThreadTest, FailedConnectionAttemptsAreRetriedUntilOneIsMade) {
  start();
  broker_.refuseConnections(3);
  broker_.loseConnection("read: connection reset by peer");
  ASSERT_TRUE(reconnected(1));
  EXPECT_EQ(2u, broker_.connections());
  EXPECT_EQ(5u, broker_.attempts());  // the first, three refused, the one made
  EXPECT_EQ(1u, reportsOf(category::connectionLost));
}

// The acknowledgement of a delivery of a connection that is gone is void; the broker
// sends the delivery again on the next one, where the redelivery window drops it and
// acknowledges it there.
TEST_F(ConnectionThreadTest, ADeliveryOfALostConnectionIsAcknowledgedOnlyAsItsRedeliveryOnTheNextOne) {
  start();
  broker_.confirmEverything();
  hold();
  answerRequests();
  broker_.deliver(7, wireBody(1), "peer:1");
  ASSERT_TRUE(broker_.waitUntil([&] { return handled() == 1; }));
  broker_.loseConnection("missed heartbeats");
  ASSERT_TRUE(reconnected(1));
  release();
  ASSERT_TRUE(published(1));
  ASSERT_TRUE(parts_->ledger.waitSettled(kMustHappen));
  broker_.deliver(3, wireBody(1), "peer:1");
  EXPECT_TRUE(acked(2, {3}));
  EXPECT_TRUE(broker_.acks(1).empty());
  EXPECT_TRUE(parts_->deliveries.waitDelivered(1, kMustHappen));  // counted once its handler has returned
  EXPECT_EQ(1u, parts_->deliveries.delivered());
  EXPECT_EQ(1u, parts_->deliveries.duplicates());
}

TEST_F(ConnectionThreadTest, AQueueRefusedOnReconnectionsIsReportedOnceUntilItCanBeDeclaredAgain) {
  AmqpOptions options = quickOptions();
  options.queues = {"side"};
  start(options);
  const auto reconnectOnce = [&](unsigned long times) {
    broker_.loseConnection("read: connection reset by peer");
    return reconnected(times);
  };
  broker_.refuseQueue("side", "NOT_FOUND - home node down");
  ASSERT_TRUE(reconnectOnce(1));
  ASSERT_TRUE(reconnectOnce(2));
  EXPECT_EQ(1u, reportsOf(category::queueUnavailable));
  broker_.acceptQueue("side");
  ASSERT_TRUE(reconnectOnce(3));
  broker_.refuseQueue("side", "NOT_FOUND - home node down");
  ASSERT_TRUE(reconnectOnce(4));
  EXPECT_EQ(2u, reportsOf(category::queueUnavailable));
}

TEST_F(ConnectionThreadTest, AnOwnQueueTakenWithoutItsDeadLetterArgumentsIsAWarningOnceUntilDeclaredAsAsked) {
  const std::string cause = "PRECONDITION_FAILED - inequivalent arg 'x-dead-letter-exchange' for queue 'own'";
  broker_.refuseDeadLetterArguments(cause);
  start();
  const auto reconnectOnce = [&](unsigned long times) {
    broker_.loseConnection("read: connection reset by peer");
    return reconnected(times);
  };
  ASSERT_EQ(1u, reportsOf(category::deadLetterArgumentsRefused));  // by the first connection
  ASSERT_TRUE(reconnectOnce(1));
  ASSERT_TRUE(reconnectOnce(2));
  EXPECT_EQ(1u, reportsOf(category::deadLetterArgumentsRefused));
  const auto recent = parts_->reports.recent();
  const auto warning = *std::find_if(recent.begin(), recent.end(), [](const auto& report) {
    return report.category() == category::deadLetterArgumentsRefused;
  });
  EXPECT_EQ(zentari::carrier::stream::Severity::Warning, warning.severity());
  EXPECT_EQ(0u, warning.messageID());
  for (const std::string& part : {std::string("queue own "), std::string("own.dead-letter"), cause}) {
    EXPECT_NE(std::string::npos, std::string(warning.what()).find(part)) << part << " not in: " << warning.what();
  }
  // Mended (the queue deleted and declared anew by the carrier), then made again without them.
  broker_.refuseDeadLetterArguments("");
  ASSERT_TRUE(reconnectOnce(3));
  broker_.refuseDeadLetterArguments(cause);
  ASSERT_TRUE(reconnectOnce(4));
  EXPECT_EQ(2u, reportsOf(category::deadLetterArgumentsRefused));
}

TEST_F(ConnectionThreadTest, AnUndecodableDeliveryIsReportedAndAcknowledgedWithoutReachingAHandler) {
  AmqpOptions options = quickOptions();
  options.deadLetter = false;
  start(options);
  answerRequests();
  broker_.deliver(4, "no wire message", "peer:9");
  EXPECT_TRUE(acked(1, {4}));
  EXPECT_EQ((std::vector<Reported>{{category::undecodable, 9}}), reports());
  EXPECT_EQ(0, handled());
}

// Dead-lettering (on for this durable stream): what the carrier cannot read, and what the
// layer above reports unreadable with the delivery's id while its handler runs, is
// rejected (to the queue's dead-letter exchange) instead of acknowledged; a report of
// another id from a handler (its reply's, say) leaves the delivery acknowledged.
TEST_F(ConnectionThreadTest, RefusedDeliveriesAreRejectedAndTheOthersAcknowledged) {
  start();
  parts_->deliveries.readAll([this](std::unique_ptr<message::Message>&& request, bool canceled) {
    if (canceled) return;
    parts_->deliveries.noteRefusal(request->messageID == 7 ? 7 : 999);
  });
  broker_.deliver(4, "no wire message", "peer:9");
  broker_.deliver(5, wireBody(7), "peer:7");
  broker_.deliver(6, wireBody(8), "peer:8");
  EXPECT_TRUE(acked(1, {4 | ScriptedBroker::kRejected, 5 | ScriptedBroker::kRejected, 6}))
      << "acks and rejections in the order the deliveries were done with";
  // A report off the completion threads refuses nothing.
  parts_->deliveries.noteRefusal(8);
  broker_.deliver(7, wireBody(8), "peer:8b");
  EXPECT_TRUE(acked(1, {4 | ScriptedBroker::kRejected, 5 | ScriptedBroker::kRejected, 6, 7}));
}

// Acknowledgements released in one round that cover the oldest unsettled deliveries go
// out as one (the multiple flag); behind a delivery left unacknowledged they go one by one,
// and it stays unacknowledged.
TEST_F(ConnectionThreadTest, AcknowledgementsReleasedTogetherGoOutAsOneOnlyWhereNothingUnsettledIsAhead) {
  AmqpOptions options = quickOptions();
  options.deadLetter = false;
  options.leaveUndecodable = true;
  start(options);
  answerRequests();
  for (std::uint64_t tag = 1; tag <= 3; ++tag) broker_.deliver(tag, wireBody(tag), "peer:" + std::to_string(tag));
  ASSERT_TRUE(published(3));
  ASSERT_TRUE(parts_->deliveries.waitDelivered(3, kMustHappen));
  broker_.confirm(3, true);
  EXPECT_TRUE(acked(1, {1, 2, 3}));
  EXPECT_EQ(1u, broker_.multipleAcks(1));
  broker_.deliver(4, "no wire message", "peer:4");
  broker_.deliver(5, wireBody(5), "peer:5");
  broker_.deliver(6, wireBody(6), "peer:6");
  ASSERT_TRUE(published(5));
  ASSERT_TRUE(parts_->deliveries.waitDelivered(5, kMustHappen));
  broker_.confirm(5, true);
  EXPECT_TRUE(acked(1, {1, 2, 3, 5, 6}));
  EXPECT_EQ(1u, broker_.multipleAcks(1));
  EXPECT_EQ((std::vector<Reported>{{category::undecodable, 4}}), reports());
}

// The stream ends while a handler runs: the connection waits for it, and its delivery is
// acknowledged with the last ones instead of being left for the broker to send again.
TEST_F(ConnectionThreadTest, AHandlerThatReturnsAfterTheStreamEndedHasItsDeliveryAcknowledged) {
  start();
  hold();
  parts_->deliveries.readAll([this](std::unique_ptr<message::Message>&&, bool canceled) {
    if (canceled) return;
    std::unique_lock<std::mutex> guard(lock_);
    ++handled_;
    released_.wait(guard, [&] { return !holding_; });
  });
  broker_.deliver(1, wireBody(1), "peer:1");
  ASSERT_TRUE(broker_.waitUntil([&] { return handled() == 1; }));
  parts_->stop(true);
  std::this_thread::sleep_for(50ms);  // the connection thread has seen the stop
  release();
  EXPECT_TRUE(acked(1, {1}));
}

AmqpOptions threeNodes() {
  AmqpOptions options = quickOptions();
  options.url.clear();
  for (int port = 5001; port <= 5003; ++port) {
    options.urls.push_back("amqp://user:" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(port) + "/");
  }
  return options;
}

TEST_F(ConnectionThreadTest, TheFirstConnectionGoesToTheFirstNodeThatAnswers) {
  broker_.refuseNode(5001);
  start(threeNodes());
  EXPECT_EQ(5002, broker_.port(1));
  EXPECT_EQ("amqp://user:***@127.0.0.1:5002/", parts_->redactedNodes[parts_->connection.node()]);
}

TEST_F(ConnectionThreadTest, NoNodeThatAnswersNamesEachWithoutThePassword) {
  for (int port = 5001; port <= 5003; ++port) broker_.refuseNode(static_cast<std::uint16_t>(port));
  AmqpOptions options = threeNodes();
  std::vector<AmqpAddress> nodes;
  for (const std::string& url : options.urls) nodes.push_back(parseUrl(url));
  Parts parts(std::move(options), std::move(nodes), broker_.factory());
  try {
    parts.connection.connectFirst();
    FAIL() << "connected";
  } catch (const ConnectionError& error) {
    const std::string text = error.what();
    EXPECT_EQ(ConnectionError::Cause::Unreachable, error.cause());
    for (const char* port : {":5001/: connection refused", ":5002/: connection refused", ":5003/"}) {
      EXPECT_NE(std::string::npos, text.find(port)) << text;
    }
    EXPECT_EQ(std::string::npos, text.find(kPassword)) << text;
  }
  parts.stop(true);
}

// After a loss the next node is tried first, the lost one last; every new connection is
// reported with its node.
TEST_F(ConnectionThreadTest, ALostConnectionGoesOnWithTheNextNodeRoundTheList) {
  start(threeNodes());
  broker_.loseConnection("missed heartbeats");
  ASSERT_TRUE(reconnected(1));
  EXPECT_EQ(5002, broker_.port(2));
  broker_.refuseNode(5003);
  broker_.loseConnection("read: connection reset by peer");
  ASSERT_TRUE(reconnected(2));
  EXPECT_EQ(5001, broker_.port(3));
  broker_.refuseNode(5002);
  broker_.refuseNode(5001);
  broker_.loseConnection("read: connection reset by peer");
  // Rounds of three refused attempts with back-off between them, until one answers.
  ASSERT_TRUE(broker_.waitUntil([&] { return broker_.attempts() >= 3 + 7; }));
  broker_.acceptNode(5003);
  ASSERT_TRUE(reconnected(3));
  // The count goes up just before the reconnection's report is made.
  ASSERT_TRUE(broker_.waitUntil([&] { return reportsOf(category::reconnected) == 3; }));
  EXPECT_EQ(5003, broker_.port(4));
  EXPECT_EQ("amqp://user:***@127.0.0.1:5003/", parts_->redactedNodes[parts_->connection.node()]);
  std::vector<std::string> connectedTo;
  for (const auto& report : parts_->reports.recent()) {
    const std::string text = report.what();
    EXPECT_EQ(std::string::npos, text.find(kPassword)) << text;
    if (report.category() == category::reconnected) connectedTo.push_back(text.substr(text.find(":50"), 5));
  }
  EXPECT_EQ((std::vector<std::string>{":5002", ":5001", ":5003"}), connectedTo);
}

std::vector<std::string> keysPublished(const ScriptedBroker& broker, std::size_t connection) {
  std::vector<std::string> keys;
  for (const SeenPublish& seen : broker.published()) {
    if (seen.connection == connection) keys.push_back(seen.messageKey.substr(seen.messageKey.find(':') + 1));
  }
  return keys;
}

// What had no confirm when the connection was lost goes out again first on the next one,
// in its order, before what was written meanwhile; nothing fails, and flush() waits for
// the copies' confirms.
TEST_F(ConnectionThreadTest, UnconfirmedMessagesOfALostConnectionArePublishedAgainInOrderAheadOfNewerOnes) {
  start();
  write(1);
  write(2);
  write(3);
  ASSERT_TRUE(published(3));
  broker_.confirm(1);
  ASSERT_TRUE(broker_.waitUntil([&] { return parts_->connection.confirmed() == 1; }));
  broker_.refuseConnections(5);
  broker_.loseConnection("missed heartbeats");
  ASSERT_TRUE(broker_.waitUntil([&] { return broker_.attempts() >= 3; }));
  write(4);
  ASSERT_TRUE(reconnected(1));
  ASSERT_TRUE(published(6));
  EXPECT_EQ((std::vector<std::string>{"2", "3", "4"}), keysPublished(broker_, 2));
  EXPECT_EQ((std::vector<Reported>{{category::resent, 2}, {category::resent, 3}, {category::connectionLost, 0}}),
            failures());
  EXPECT_EQ(2u, parts_->connection.resent());
  EXPECT_FALSE(parts_->ledger.waitSettled(100ms)) << "the copies are not confirmed yet";
  broker_.confirm(3, true);
  EXPECT_TRUE(parts_->ledger.waitSettled(kMustHappen)) << "nothing failed";
}

// A nacked reply goes out again at once; the request it answers is acknowledged only once
// the copy is confirmed. After resendLimit copies a nack fails the message.
TEST_F(ConnectionThreadTest, ANackedMessageIsPublishedAgainUpToTheLimitAndTheRequestWaitsForItsConfirm) {
  AmqpOptions options = quickOptions();
  options.resendLimit = 1;
  start(options);
  answerRequests();
  broker_.deliver(1, wireBody(1), "peer:1");
  ASSERT_TRUE(published(1));
  broker_.nack(1);
  ASSERT_TRUE(published(2));
  EXPECT_EQ((std::vector<std::string>{"101", "101"}), keysPublished(broker_, 1));
  EXPECT_EQ((std::vector<Reported>{{category::resent, 101}}), reports());
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(broker_.acks(1).empty()) << "the copy is not confirmed yet";
  broker_.nack(2);
  EXPECT_TRUE(acked(1, {1}));
  EXPECT_EQ((std::vector<Reported>{{category::resent, 101}, {category::nacked, 101}}), reports());
  EXPECT_FALSE(parts_->ledger.waitSettled(1s));
}

// Copies to send again go into the write queue only as far as its capacity allows; the
// last ones fail as without resending.
TEST_F(ConnectionThreadTest, WhatDoesNotFitInTheWriteQueueFailsAsBefore) {
  AmqpOptions options = quickOptions();
  options.writeQueueCapacity = 2;
  start(options);
  for (unsigned long id = 1; id <= 3; ++id) {
    write(id);
    ASSERT_TRUE(published(id));
  }
  broker_.loseConnection("missed heartbeats");
  ASSERT_TRUE(reconnected(1));
  ASSERT_TRUE(published(5));
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), keysPublished(broker_, 2));
  EXPECT_EQ((std::vector<Reported>{{category::resent, 1}, {category::resent, 2}, {category::connectionLost, 3}}),
            failures());
}

// A node that takes publishes and never confirms them is left like a lost connection: the
// stream goes on with the next node and publishes there what waited.
TEST_F(ConnectionThreadTest, AConfirmThatDoesNotComeWithinTheTimeoutMovesToTheNextNodeAndSendsAgain) {
  AmqpOptions options = threeNodes();
  options.confirmTimeout = 200ms;
  start(options);
  write(1);
  ASSERT_TRUE(published(1));
  ASSERT_TRUE(reconnected(1));
  EXPECT_EQ(5002, broker_.port(2));
  ASSERT_TRUE(published(2));
  EXPECT_EQ((std::vector<std::string>{"1"}), keysPublished(broker_, 2));
  const auto all = parts_->reports.recent();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(category::resent, all[0].category());
  EXPECT_NE(std::string::npos, std::string(all[0].what()).find("confirmTimeout (200 ms)")) << all[0].what();
  broker_.confirm(1);
  EXPECT_TRUE(parts_->ledger.waitSettled(kMustHappen));
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::detail
