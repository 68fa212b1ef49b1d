// How an AMQP carrier ends when a serialization stream reads from it: a pending read's
// adapter holds the stream, which holds the carrier. Terminating the carrier must release
// that read and join the carrier's threads before it returns, so that the last reference
// goes on the terminating thread and none of the carrier's threads is left running; from
// one of its own threads it must not wait for itself.
#include <dirent.h>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "amqp/amqp_message_stream.h"
#include "tests/amqp/broker_fixture.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

using msg_svc::testing::EnvelopePtr;
using msg_svc::testing::ScopedExchangeApi;
using msg_svc::testing::TestSerializers;
using serialization::SerializationStream;
using zentari::common::serialization::SerializationContext;
using zentari::common::session::SessionType;
using namespace std::chrono_literals;

// The threads of this process now. A thread started and joined first makes sure that a
// sanitizer's helper thread, started with the first thread, is not counted as the
// carrier's.
std::size_t threadCount() {
  static const bool helpersStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)helpersStarted;
  std::size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

// A canceled handler that takes its time: without the wait in terminate() the test thread
// would drop its references while the cancellation still holds the stream.
constexpr auto kSlowCancel = 300ms;

class LifetimeTest : public BrokerTest {
 public:
  ScopedExchangeApi exchangeApi{boost::make_shared<exchange::ExchangeApi>("local-ex")};
  TestSerializers serializers;
  std::shared_ptr<const zentari::common::serialization::Registry> registry =
      msg_svc::testing::testRegistry(serializers);
};

TEST_F(LifetimeTest, TerminateReleasesTheStreamsReadSoTheCarrierEndsOnTheTerminatingThread) {
  struct Case {
    const char* what;
    bool continuous;        // readAllEnvelopes, else one readEnvelopeAsync
    bool throughTheStream;  // SerializationStream::terminate, else the carrier's
  };
  const Case cases[] = {
      {"continuous read, carrier terminated", true, false},
      {"one-shot read, carrier terminated", false, false},
      {"continuous read, stream terminated", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t threadsBefore = threadCount();
    auto carrier = AmqpMessageStream::create(names.serverSide(url));
    auto stream =
        SerializationStream::create(carrier, SerializationContext(false, 0), registry, SessionType::Server, "", "", "");
    std::promise<std::thread::id> canceledOn;
    auto handler = [&canceledOn](EnvelopePtr&&, bool canceled) {
      if (!canceled) return;
      std::this_thread::sleep_for(kSlowCancel);
      canceledOn.set_value(std::this_thread::get_id());
    };
    if (c.continuous) {
      stream->readAllEnvelopes(handler);
    } else {
      stream->readEnvelopeAsync(handler);
    }

    EXPECT_TRUE(c.throughTheStream ? stream->terminate() : carrier->terminate());
    auto canceled = canceledOn.get_future();
    ASSERT_EQ(canceled.wait_for(0s), std::future_status::ready) << "terminate() returned before the cancellation ran";
    EXPECT_NE(canceled.get(), std::this_thread::get_id()) << "canceled on a completion thread";
    EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }, 100ms))
        << threadCount() - threadsBefore << " threads of the carrier still running after terminate()";
    std::promise<std::thread::id> lateOn;
    carrier->readMessageAsync([&lateOn](std::unique_ptr<zentari::carrier::message::Message>&&, bool) {
      lateOn.set_value(std::this_thread::get_id());
    });
    auto late = lateOn.get_future();
    ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(late.get(), std::this_thread::get_id()) << "no completion thread is left to cancel it";

    const std::weak_ptr<SerializationStream> streamLeft = std::exchange(stream, nullptr);
    const std::weak_ptr<AmqpMessageStream> carrierLeft = std::exchange(carrier, nullptr);
    EXPECT_TRUE(streamLeft.expired()) << "the canceled read still holds the stream";
    EXPECT_TRUE(carrierLeft.expired()) << "the carrier is still held elsewhere";
    EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }, 100ms))
        << threadCount() - threadsBefore << " threads of the carrier still running";
  }
}

TEST_F(LifetimeTest, TerminateInAHandlerDoesNotWaitForItselfAndTheDestructionJoins) {
  const std::size_t threadsBefore = threadCount();
  auto carrier = AmqpMessageStream::create(names.serverSide(url));
  std::promise<bool> terminatedInHandler;
  AmqpMessageStream* raw = carrier.get();
  carrier->readMessageAsync([&, raw](std::unique_ptr<zentari::carrier::message::Message>&& wire, bool canceled) {
    if (canceled || !wire) return;
    terminatedInHandler.set_value(raw->terminate());
  });
  writeRouted(*carrier, 1, names.serverExchange, names.serverQueue);
  auto terminated = terminatedInHandler.get_future();
  ASSERT_EQ(terminated.wait_for(10s), std::future_status::ready) << "terminate() in a handler waited for itself";
  EXPECT_TRUE(terminated.get());

  std::promise<bool> late;
  carrier->readMessageAsync(
      [&](std::unique_ptr<zentari::carrier::message::Message>&&, bool canceled) { late.set_value(canceled); });
  auto lateRead = late.get_future();
  ASSERT_EQ(lateRead.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(lateRead.get());

  carrier.reset();
  EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }, 100ms))
      << threadCount() - threadsBefore << " threads of the carrier still running";
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
