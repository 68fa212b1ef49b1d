// Dead-lettering over the suite's broker: a delivery the server cannot read (no serializer
// for its tag) is reported once and rejected to the dead-letter queue of the server's
// queue instead of being acknowledged away; it does not come back to the server. Read back
// from there through a carrier and written again to the server's queue once the server
// has the serializer, it is handled once. An own queue that exists without the
// dead-letter arguments is a warning, and deleting it mends it.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "interfaces/carrier/frames.h"
#include "interfaces/exchange/exchange_api.h"
#include "serialization/report_categories.h"
#include "serialization/serialization_stream.h"
#include "testkit/registry_helpers.h"
#include "testkit/text_message.h"
#include "tests/amqp/broker_fixture.h"
#include "tests/amqp/refused_letter.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

using serialization::SerializationStream;
using zentari::carrier::message::Message;
using zentari::carrier::message::MultiMessage;
using zentari::common::serialization::SerializationContext;
using zentari::common::session::SessionType;
using namespace std::chrono_literals;

class DeadLetterTest : public BrokerTest {};

TEST_F(DeadLetterTest, AMessageOfAnUnknownTagIsDeadLetteredAndHandledOnceWhenRequeuedAfterTheFix) {
  const msg_svc::testing::ScopedExchangeApi api(boost::make_shared<exchange::ExchangeApi>("dead-letter-test"));
  RefusedLetter letter;
  ASSERT_NO_FATAL_FAILURE(letter.send(url, names, "a message from a newer peer"));
  ASSERT_EQ(deadLetterExchangeOf(letter.serverOptions), names.serverQueue + ".dead-letter");

  // In the dead-letter queue, read through a carrier of its own.
  AmqpOptions readerOptions;
  readerOptions.url = url;
  readerOptions.queue = deadLetterExchangeOf(letter.serverOptions);
  readerOptions.deadLetter = false;
  auto reader = AmqpMessageStream::create(readerOptions);
  std::mutex lock;
  std::vector<std::unique_ptr<Message>> dead;
  reader->readAllMessages([&](std::unique_ptr<Message>&& wire, bool canceled) {
    if (canceled) return;
    std::lock_guard<std::mutex> guard(lock);
    dead.push_back(std::move(wire));
  });
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard<std::mutex> guard(lock);
        return dead.size() == 1;
      },
      10s))
      << "the refused message is not in the dead-letter queue";

  // Not delivered to the server again (no loop), and reported once only.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reportsOf(*letter.serverCarrier, serialization::category::missingReadSerializer), 1u);
  EXPECT_EQ(letter.serverCarrier->messagesDelivered(), 1u);
  EXPECT_EQ(letter.handled.load(), 0);

  // The fix, then the message written again as it came: its routing frame sends it to the
  // server's queue.
  letter.giveTheServerTheSerializer();
  {
    std::lock_guard<std::mutex> guard(lock);
    auto* message = dynamic_cast<MultiMessage*>(dead.front().get());
    ASSERT_NE(message, nullptr);
    for (auto& frame : message->frames) {
      if (frame) reader->writeFrame(frame);
    }
  }
  ASSERT_TRUE(reader->flush());
  ASSERT_TRUE(eventually([&] { return letter.handled.load() == 1; }, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(letter.handled.load(), 1);

  reader->terminate();
  letter.end();
}

// What the carrier refuses itself: a body that is no wire message goes to the dead-letter
// queue, reported once; without dead-lettering (a stream that is not durable) it is
// acknowledged away as before.
TEST_F(DeadLetterTest, ABodyThatIsNoWireMessageIsDeadLetteredByADurableStreamOnly) {
  for (const bool durable : {true, false}) {
    SCOPED_TRACE(durable ? "durable" : "not durable");
    Topology topology;
    AmqpOptions options = topology.serverSide(url);
    options.durable = durable;
    auto carrier = AmqpMessageStream::create(options);
    carrier->readAllMessages([](std::unique_ptr<Message>&&, bool) {});
    publishRaw(url, topology.serverQueue, "not a wire message");
    ASSERT_TRUE(eventually([&] { return reportsOf(*carrier, category::undecodable) == 1; }, 10s));

    AmqpOptions readerOptions;
    readerOptions.url = url;
    readerOptions.queue = topology.serverQueue + ".dead-letter";
    readerOptions.durable = true;
    readerOptions.deadLetter = false;
    auto reader = AmqpMessageStream::create(readerOptions);
    reader->readAllMessages([](std::unique_ptr<Message>&&, bool) {});
    // The dead letter is no wire message either: the reader reports it.
    const bool arrived = eventually([&] { return reportsOf(*reader, category::undecodable) == 1; }, durable ? 10s : 1s);
    EXPECT_EQ(arrived, durable);
    reader->terminate();
    carrier->terminate();
  }
}

// An own queue made earlier without dead-lettering (here by a stream with it off, as an
// earlier version of the service would have) is taken as it is; the stream says once, as
// a warning, that what it refuses is dropped there. A queue it declares itself gives none.
TEST_F(DeadLetterTest, AnOwnQueueThatExistsWithoutTheDeadLetterArgumentsIsReportedOnceAsAWarning) {
  for (const bool madeBefore : {false, true}) {
    SCOPED_TRACE(madeBefore ? "made before without dead-lettering" : "declared by the stream");
    Topology topology;
    AmqpOptions options = topology.serverSide(url);
    options.durable = true;
    if (madeBefore) {
      AmqpOptions earlier = options;
      earlier.deadLetter = false;
      AmqpMessageStream::create(earlier)->terminate();
    }
    auto carrier = AmqpMessageStream::create(options);  // the first connection's warning comes from create
    EXPECT_EQ(reportsOf(*carrier, category::deadLetterArgumentsRefused), madeBefore ? 1u : 0u);
    for (const auto& report : carrier->reports()) {
      if (report.category() != category::deadLetterArgumentsRefused) continue;
      const std::string text = report.what();
      EXPECT_EQ(report.severity(), zentari::carrier::stream::Severity::Warning);
      EXPECT_EQ(report.messageID(), 0u);
      EXPECT_NE(text.find("queue " + topology.serverQueue + " "), std::string::npos) << text;
      EXPECT_NE(text.find("x-dead-letter-exchange"), std::string::npos) << text;  // the broker's reason
      EXPECT_NE(text.find("dropped by the broker"), std::string::npos) << text;
      EXPECT_NE(text.find("delete the queue"), std::string::npos) << text;
    }
    carrier->terminate();
  }
}

// The mend the warning names, on a running stream: the queue deleted, the stream's consumer
// is canceled, it reconnects and declares the queue with the arguments, without a second
// warning; what it refuses from then on is dead-lettered.
TEST_F(DeadLetterTest, AnOwnQueueDeletedUnderTheStreamIsDeclaredAgainWithTheDeadLetterArguments) {
  AmqpOptions options = names.serverSide(url);
  options.durable = true;
  AmqpOptions earlier = options;
  earlier.deadLetter = false;
  AmqpMessageStream::create(earlier)->terminate();
  auto carrier = AmqpMessageStream::create(options);
  carrier->readAllMessages([](std::unique_ptr<Message>&&, bool) {});
  ASSERT_EQ(reportsOf(*carrier, category::deadLetterArgumentsRefused), 1u);

  deleteQueueRaw(url, names.serverQueue);
  ASSERT_TRUE(eventually([&] { return reportsOf(*carrier, category::reconnected) == 1; }, 10s))
      << "the stream did not reconnect after its queue was deleted";
  publishRaw(url, names.serverQueue, "not a wire message");
  ASSERT_TRUE(eventually([&] { return reportsOf(*carrier, category::undecodable) == 1; }, 10s));

  AmqpOptions readerOptions;
  readerOptions.url = url;
  readerOptions.queue = deadLetterExchangeOf(options);
  readerOptions.deadLetter = false;
  auto reader = AmqpMessageStream::create(readerOptions);
  reader->readAllMessages([](std::unique_ptr<Message>&&, bool) {});
  EXPECT_TRUE(eventually([&] { return reportsOf(*reader, category::undecodable) == 1; }, 10s))
      << "the refused body is not in the dead-letter queue";
  EXPECT_EQ(reportsOf(*carrier, category::deadLetterArgumentsRefused), 1u);
  reader->terminate();
  carrier->terminate();
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
