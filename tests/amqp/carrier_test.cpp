// The AMQP carrier on its own, over the suite's broker: frames written on one stream come
// out of the other as closed MultiMessages with the loopback pair's read contract; every
// failed publish is reported exactly once with its wire message id; a body that is no wire
// message is reported once and the stream goes on; a slow reader keeps the carrier's
// held messages within the prefetch.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_url.h"
#include "interfaces/carrier/frames.h"
#include "tests/amqp/amqp_session.h"
#include "tests/support/carrier_frames.h"
#include "tests/support/read_collector.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

namespace framing = zentari::carrier::framing;
namespace message = zentari::carrier::message;
using zentari::carrier::stream::TransportException;
using namespace std::chrono_literals;

struct Target {
  std::string exchange;
  std::string queue;
};

// One wire message: start, optional routing frame, one JsonMsg text frame, end.
void writeMessage(message::MessageStream& stream, unsigned long id, const std::optional<Target>& target,
                  const std::string& text) {
  auto frames = target ? carrier_test::bracketFrames(
                             id, "RJ", carrier_test::routingDocument(target->exchange, target->queue), text)
                       : carrier_test::bracketFrames(id, "J", "", text);
  for (auto& frame : frames) {
    stream.writeFrame(frame);
    ASSERT_FALSE(frame) << "the carrier keeps every frame it accepts";
  }
}

class CarrierTest : public AmqpSession {
 public:
  void configure(AmqpOptions& serverOptions, AmqpOptions& clientOptions) override {
    serverOptions.onReport = [this](const TransportException& e) { record(serverReports, e); };
    clientOptions.onReport = [this](const TransportException& e) { record(clientReports, e); };
  }

  Target toServer() const { return {names.serverExchange, names.serverQueue}; }

  void record(std::vector<TransportException>& into, const TransportException& e) {
    std::lock_guard<std::mutex> guard(reportLock);
    into.push_back(e);
  }
  std::vector<TransportException> reportsOf(const std::vector<TransportException>& from) {
    std::lock_guard<std::mutex> guard(reportLock);
    return from;
  }

  // Members, not locals: the streams call their handlers until TearDown terminates them.
  carrier_test::ReadCollector inbox;
  carrier_test::ReadCollector second;
  std::mutex reportLock;
  std::vector<TransportException> serverReports;
  std::vector<TransportException> clientReports;
};

TEST_F(CarrierTest, AWireMessageArrivesWholeWithItsFramePositions) {
  std::promise<std::unique_ptr<message::Message>> got;
  serverCarrier->readMessageAsync([&](std::unique_ptr<message::Message>&& wire, bool canceled) {
    EXPECT_FALSE(canceled);
    got.set_value(std::move(wire));
  });
  writeMessage(*clientCarrier, 4242, toServer(), "hello over the broker");
  ASSERT_TRUE(clientCarrier->flush());
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const auto wire = future.get();
  const auto& multi = dynamic_cast<const message::MultiMessage&>(*wire);
  EXPECT_EQ(multi.messageID, 4242u);
  EXPECT_TRUE(multi.closed);
  EXPECT_EQ(multi.frames.size(), 4u);
  EXPECT_EQ(multi.routingFrameIndex, 1u);
  EXPECT_EQ(multi.rootFrameIndex, 2u);
  EXPECT_EQ(carrier_test::rootText(multi), "hello over the broker");
  EXPECT_TRUE(reportsOf(clientReports).empty());
}

TEST_F(CarrierTest, OneShotReadsComeFirstThenTheContinuousReadInOrder) {
  std::promise<std::string> first;
  serverCarrier->readMessageAsync(
      [&](std::unique_ptr<message::Message>&& wire, bool) { first.set_value(carrier_test::rootText(*wire)); });
  carrier_test::ReadCollector& rest = inbox;
  serverCarrier->readAllMessages(rest.handler());
  for (int i = 0; i < 5; ++i) writeMessage(*clientCarrier, 100 + i, toServer(), "m" + std::to_string(i));
  ASSERT_TRUE(clientCarrier->flush());
  auto future = first.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), "m0");
  ASSERT_TRUE(eventually([&] { return rest.messageCount() == 4; }, 10s));
  EXPECT_EQ(rest.texts(), (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
}

TEST_F(CarrierTest, TerminateCancelsPendingReadsAndLaterReadsAndRefusesWrites) {
  std::promise<bool> oneShot;
  serverCarrier->readMessageAsync(
      [&](std::unique_ptr<message::Message>&& wire, bool canceled) { oneShot.set_value(canceled && !wire); });
  carrier_test::ReadCollector& continuous = inbox;
  serverCarrier->readAllMessages(continuous.handler());
  carrier_test::ReadCollector& replaced = second;
  serverCarrier->readAllMessages(replaced.handler());  // cancels the first continuous read
  ASSERT_TRUE(eventually([&] { return continuous.cancellations() == 1; }, 5s));

  EXPECT_TRUE(serverCarrier->terminate());
  EXPECT_FALSE(serverCarrier->terminate());
  auto future = oneShot.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(future.get());
  ASSERT_TRUE(eventually([&] { return replaced.cancellations() == 1; }, 5s));

  std::promise<bool> late;
  serverCarrier->readMessageAsync(
      [&](std::unique_ptr<message::Message>&&, bool canceled) { late.set_value(canceled); });
  auto lateFuture = late.get_future();
  ASSERT_EQ(lateFuture.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(lateFuture.get());

  std::unique_ptr<framing::Frame> frame = std::make_unique<framing::StartMessage>(1, "t", 9, "");
  try {
    serverCarrier->writeFrame(frame);
    FAIL() << "write after terminate";
  } catch (const TransportException& error) {
    EXPECT_STREQ(error.category().c_str(), category::terminated);
    EXPECT_EQ(error.messageID(), 9u);
  }
  EXPECT_TRUE(frame) << "a refused frame stays with the caller";
  EXPECT_FALSE(serverCarrier->flush());
}

// What a read handler holds goes with it once terminate() returns: the layer's stream
// holds its carrier, and a carrier whose last reference went on one of its own completion
// threads could not join that thread, still running as the process exits.
TEST_F(CarrierTest, TerminateReturnsOnceTheCanceledHandlersAndWhatTheyHeldAreGone) {
  struct SlowToDestroy {
    explicit SlowToDestroy(std::atomic<bool>& flag) : destroyed(flag) {}
    ~SlowToDestroy() {
      std::this_thread::sleep_for(20ms);
      destroyed = true;
    }
    std::atomic<bool>& destroyed;
  };
  std::atomic<bool> destroyed{false};
  auto held = std::make_shared<SlowToDestroy>(destroyed);
  serverCarrier->readAllMessages([held, self = serverCarrier](std::unique_ptr<message::Message>&&, bool) {});
  serverCarrier->readMessageAsync([held](std::unique_ptr<message::Message>&&, bool) {});
  held.reset();
  serverCarrier->terminate();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(serverCarrier.use_count(), 1) << "the continuous read's reference to its stream is gone";
}

// Each failing publish: exactly one report with the message's id, flush false once, and
// the stream goes on publishing.
TEST_F(CarrierTest, EachFailedPublishIsReportedOnceWithItsId) {
  struct Case {
    const char* name;
    std::optional<Target> target;
    const char* category;
  };
  const Case cases[] = {
      {"no queue bound to the routing key", Target{names.serverExchange, "no-such-queue"}, category::unroutable},
      {"exchange that does not exist", Target{"no-such-exchange", names.serverQueue}, category::channelClosed},
      {"routing frame that is no document", Target{"\"", "\""}, category::routingRefused},
      {"no routing frame and no plain destination", std::nullopt, category::noDestination},
  };
  serverCarrier->readAllMessages(inbox.handler());
  unsigned long id = 9000;
  std::size_t goodOnes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = reportsOf(clientReports).size();
    writeMessage(*clientCarrier, ++id, c.target, "bad");
    const unsigned long badId = id;
    EXPECT_FALSE(clientCarrier->flush());
    const auto reports = reportsOf(clientReports);
    ASSERT_EQ(reports.size(), before + 1);
    EXPECT_EQ(reports.back().category(), c.category);
    EXPECT_EQ(reports.back().messageID(), badId);
    EXPECT_EQ(std::string(reports.back().what()).find(parseUrl(url).password), std::string::npos);

    writeMessage(*clientCarrier, ++id, toServer(), "good");
    ++goodOnes;
    EXPECT_TRUE(clientCarrier->flush());
    EXPECT_EQ(reportsOf(clientReports).size(), before + 1) << "nothing more after the failed one";
  }
  ASSERT_TRUE(eventually([&] { return inbox.messageCount() == goodOnes; }, 10s));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(inbox.messageCount(), goodOnes);
  EXPECT_EQ(clientCarrier->messagesConfirmed(), goodOnes) << "a returned message is not counted as confirmed";
}

// Writes that stop part-way (a serializer that threw) leave brackets without an end
// frame: past the bound the oldest is dropped and reported, whole messages between them
// are published, and a late frame of a dropped one is outside any message.
TEST_F(CarrierTest, UnfinishedMessagesPastTheBoundAreDroppedOldestFirst) {
  constexpr unsigned long kOpenAtMost = 16;  // the documented bound
  constexpr unsigned long kUnfinished = kOpenAtMost + 4;
  serverCarrier->readAllMessages(inbox.handler());
  for (unsigned long id = 1; id <= kUnfinished; ++id) {
    auto frames =
        carrier_test::bracketFrames(id, "RJ", carrier_test::routingDocument(names.serverExchange, names.serverQueue));
    clientCarrier->writeFrame(frames[0]);
    clientCarrier->writeFrame(frames[1]);
    if (id % 5 == 0) writeMessage(*clientCarrier, 1000 + id, toServer(), "whole " + std::to_string(id));
  }
  EXPECT_TRUE(clientCarrier->flush());
  std::vector<unsigned long> dropped;
  for (const TransportException& report : reportsOf(clientReports)) {
    if (report.category() == category::unfinishedMessage) dropped.push_back(report.messageID());
  }
  // Unfinished 17 to 20 push out 1 to 4; the whole message written last opens one more
  // bracket while it is written, and its start pushes out 5.
  const std::vector<unsigned long> expected = {1, 2, 3, 4, 5};
  EXPECT_EQ(dropped, expected);
  ASSERT_TRUE(eventually([&] { return inbox.messageCount() == kUnfinished / 5; }, 10s));

  auto late = carrier_test::bracketFrames(1, "J");
  clientCarrier->writeFrame(late[2]);
  const auto reports = reportsOf(clientReports);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().category(), category::frameOutsideMessage);
  EXPECT_EQ(reports.back().messageID(), 1u);
}

TEST_F(CarrierTest, APlainMessageGoesToThePlainDestination) {
  AmqpOptions options = names.clientSide(url);
  options.queue.clear();
  options.plainExchange = names.serverExchange;
  options.plainRoutingKey = names.serverQueue;
  const auto writer = AmqpMessageStream::create(options);
  serverCarrier->readAllMessages(inbox.handler());
  writeMessage(*writer, 77, std::nullopt, "plain");
  EXPECT_TRUE(writer->flush());
  ASSERT_TRUE(eventually([&] { return inbox.messageCount() == 1; }, 10s));
  EXPECT_EQ(inbox.texts().front(), "plain");
  writer->terminate();
}

TEST_F(CarrierTest, AnUndecodableBodyIsReportedOnceAndTheNextMessageIsDelivered) {
  serverCarrier->readAllMessages(inbox.handler());
  publishRaw(url, names.serverQueue, "this is no wire message");
  writeMessage(*clientCarrier, 555, toServer(), "after the bad one");
  ASSERT_TRUE(clientCarrier->flush());
  ASSERT_TRUE(eventually([&] { return inbox.messageCount() == 1; }, 10s));
  EXPECT_EQ(inbox.texts().front(), "after the bad one");
  const auto reports = reportsOf(serverReports);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].category(), category::undecodable);
  EXPECT_EQ(serverCarrier->errorCount(), 1u);
  // Acknowledged away: a new consumer on the queue does not get it again. The message
  // after it is counted in its handler, before the carrier hears that the handler
  // returned: a stream ended before that leaves it unacknowledged, for the next consumer.
  ASSERT_TRUE(serverCarrier->waitDelivered(1, 10s));
  serverCarrier->terminate();
  serverCarrier.reset();
  AmqpOptions options = names.serverSide(url);
  options.onReport = [this](const TransportException& e) { record(serverReports, e); };
  serverCarrier = AmqpMessageStream::create(options);
  carrier_test::ReadCollector& again = second;
  serverCarrier->readAllMessages(again.handler());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(again.messageCount(), 0u);
  EXPECT_EQ(reportsOf(serverReports).size(), 1u);
}

// A body over maxMessageBytes is refused by its announced size and drained unread; the
// stream goes on with the next message, and the body is acknowledged away.
TEST_F(CarrierTest, ABodyOverTheLimitIsDrainedUnreadAndReportedOnce) {
  serverCarrier->terminate();
  serverCarrier.reset();
  AmqpOptions options = names.serverSide(url);
  options.maxMessageBytes = 64 << 10;
  options.onReport = [this](const TransportException& e) { record(serverReports, e); };
  serverCarrier = AmqpMessageStream::create(options);
  serverCarrier->readAllMessages(inbox.handler());
  publishRaw(url, names.serverQueue, std::string(1 << 20, 'x'));  // sixteen times the limit
  writeMessage(*clientCarrier, 556, toServer(), "after the big one");
  ASSERT_TRUE(clientCarrier->flush());
  ASSERT_TRUE(eventually([&] { return inbox.messageCount() == 1; }, 10s));
  EXPECT_EQ(inbox.texts().front(), "after the big one");
  const auto reports = reportsOf(serverReports);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].category(), category::undecodable);
  EXPECT_NE(std::string(reports[0].what()).find("1048576 bytes"), std::string::npos) << reports[0].what();
  EXPECT_NE(std::string(reports[0].what()).find("drained"), std::string::npos) << reports[0].what();
}

TEST_F(CarrierTest, ASlowReaderKeepsHeldMessagesWithinThePrefetch) {
  serverCarrier->terminate();
  serverCarrier.reset();
  AmqpOptions options = names.serverSide(url);
  options.prefetch = 8;
  serverCarrier = AmqpMessageStream::create(options);
  constexpr int total = 60;
  std::atomic<int> handled{0};
  serverCarrier->readAllMessages([&](std::unique_ptr<message::Message>&&, bool canceled) {
    if (canceled) return;
    std::this_thread::sleep_for(10ms);
    ++handled;
  });
  for (int i = 0; i < total; ++i) writeMessage(*clientCarrier, 1000 + i, toServer(), std::string(4096, 'x'));
  ASSERT_TRUE(clientCarrier->flush()) << "the broker holds what the reader does not take yet";
  ASSERT_TRUE(eventually([&] { return handled == total; }, 30s));
  EXPECT_LE(serverCarrier->peakMessagesWaiting(), 8u);
  EXPECT_GE(serverCarrier->peakMessagesWaiting(), 2u);
}

TEST_F(CarrierTest, ManyWriterThreadsLoseAndDuplicateNothing) {
  constexpr int threads = 8;
  constexpr int perThread = 200;
  serverCarrier->readAllMessages(inbox.handler());
  std::vector<std::thread> writers;
  std::mutex writeLock;  // what the layer's write lock does: one bracket at a time
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        std::lock_guard<std::mutex> guard(writeLock);
        writeMessage(*clientCarrier, 100000 + t * perThread + i, toServer(), std::to_string(t * perThread + i));
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_TRUE(clientCarrier->flush());
  ASSERT_TRUE(eventually([&] { return inbox.messageCount() == threads * perThread; }, 30s));
  const auto texts = inbox.texts();
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), static_cast<std::size_t>(threads * perThread));
  EXPECT_EQ(clientCarrier->messagesConfirmed(), static_cast<unsigned long>(threads * perThread));
}

TEST_F(CarrierTest, AnIdleStreamKeepsItsConnectionThroughHeartbeats) {
  AmqpOptions options = names.serverSide(url);
  options.heartbeatSeconds = 1;  // the broker closes a connection silent for two of these
  const auto idle = AmqpMessageStream::create(options);
  serverCarrier->terminate();  // the idle stream is the queue's only consumer now
  std::this_thread::sleep_for(4s);
  EXPECT_TRUE(idle->connected());
  EXPECT_EQ(idle->reconnections(), 0u);
  std::promise<std::string> got;
  idle->readMessageAsync(
      [&](std::unique_ptr<message::Message>&& wire, bool) { got.set_value(carrier_test::rootText(*wire)); });
  writeMessage(*clientCarrier, 31337, toServer(), "still there");
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), "still there");
  EXPECT_TRUE(idle->reports().empty());
  idle->terminate();
}

// A per-process reply queue outlives the connection of its stream for autoDeleteAfter:
// what comes meanwhile waits for the stream's next connection; after that it is gone.
using ReplyQueueTest = BrokerTest;

TEST_F(ReplyQueueTest, AnAutoDeleteQueueOutlivesItsConnectionUntilItExpires) {
  AmqpOptions own;
  own.url = url;
  own.queue = uniqueName("reply-q");
  own.durable = false;
  own.autoDeleteQueue = true;
  own.autoDeleteAfter = 1500ms;
  AmqpOptions writerOptions;
  writerOptions.url = url;
  const auto writer = AmqpMessageStream::create(writerOptions);
  const Target toOwn{"", own.queue};  // the default exchange routes by queue name

  AmqpMessageStream::create(own)->terminate();  // its connection is gone, the queue is not
  writeMessage(*writer, 1, toOwn, "while away");
  ASSERT_TRUE(writer->flush()) << "the queue took it";
  const auto again = AmqpMessageStream::create(own);
  std::promise<std::string> got;
  again->readMessageAsync(
      [&](std::unique_ptr<message::Message>&& wire, bool) { got.set_value(carrier_test::rootText(*wire)); });
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), "while away");
  again->terminate();

  std::this_thread::sleep_for(3s);
  writeMessage(*writer, 2, toOwn, "too late");
  EXPECT_FALSE(writer->flush()) << "the queue expired";
  const auto reports = writer->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].category(), category::unroutable);
  writer->terminate();
}

// Each way create() can fail to connect has its own category, and no text holds the
// password that was given.
using AmqpCarrierConnect = BrokerTest;

TEST_F(AmqpCarrierConnect, EachFailureHasItsOwnCategoryAndNoPassword) {
  const AmqpAddress good = parseUrl(url);
  const std::string at = "@" + good.host + ":" + std::to_string(good.port) + "/";
  struct Case {
    const char* what;
    std::string url;
    const char* category;
    std::string shown;  // a part of the text: the URL masked, or the name at fault
  };
  const Case cases[] = {
      {"malformed URL", "amqp//someone:secret-word@127.0.0.1/vhost", category::malformedUrl, "someone:***@"},
      {"closed port", "amqp://someone:secret-word@127.0.0.1:1/vhost", category::brokerUnreachable,
       "amqp://someone:***@127.0.0.1:1/vhost"},
      {"wrong password", "amqp://" + good.user + ":secret-word" + at + good.vhost, category::loginRefused,
       good.user + ":***@"},
      {"missing virtual host", "amqp://" + good.user + ":" + good.password + at + "no-such-vhost",
       category::noVirtualHost, "no-such-vhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AmqpOptions options;
    options.url = c.url;
    options.connectTimeout = 2s;
    try {
      AmqpMessageStream::create(options);
      ADD_FAILURE() << "connected";
    } catch (const TransportException& error) {
      const std::string text = error.what();
      EXPECT_EQ(error.category(), c.category) << text;
      EXPECT_EQ(error.messageID(), 0u);
      EXPECT_EQ(text.find("secret-word"), std::string::npos) << text;
      EXPECT_EQ(text.find(good.password), std::string::npos) << text;
      EXPECT_NE(text.find(c.shown), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
