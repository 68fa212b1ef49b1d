// The AMQP read side without a broker: deliveries go to the oldest one-shot read first,
// then to the continuous read; a redelivery of a key handed on before is dropped and
// acknowledged at once; the window forgets its oldest key at capacity; every handled
// delivery is acknowledged with its tag and connection generation.
#include "amqp/detail/delivery_queue.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/carrier/message.h"

namespace orvell::msg_svc::amqp::detail {
namespace {

using namespace std::chrono_literals;
namespace message = zentari::carrier::message;

std::unique_ptr<message::MultiMessage> named(const std::string& name) {
  auto wire = std::make_unique<message::MultiMessage>();
  wire->messageName = name;
  wire->closed = true;
  return wire;
}

// A queue with one completion thread, recording which read got which message and every
// acknowledgement.
class DeliveryQueueTest : public ::testing::Test {
 protected:
  explicit DeliveryQueueTest(std::size_t window = 16)
      : queue_(window, 0us, [this](std::uint64_t tag, std::uint64_t g) {
          std::lock_guard<std::mutex> guard(lock_);
          acks_.emplace_back(tag, g);
        }) {
    queue_.countServer();
    thread_ = std::thread([this] { queue_.serve(); });
  }
  ~DeliveryQueueTest() override {
    queue_.stop();
    thread_.join();
  }

  DeliveryQueue::ReadAsyncHandler recorder(const std::string& read) {
    return [this, read](std::unique_ptr<message::Message>&& wire, bool canceled) {
      std::lock_guard<std::mutex> guard(lock_);
      calls_.push_back(read + ":" + (canceled ? std::string("canceled") : wire->messageName));
    };
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }
  // Cancellations run on the completion thread: wait, bounded, until n handler calls.
  std::vector<std::string> callsOnceThereAre(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (calls().size() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return calls();
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> acks() {
    std::lock_guard<std::mutex> guard(lock_);
    return acks_;
  }

  DeliveryQueue queue_;
  std::mutex lock_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> acks_;
  std::thread thread_;
};

TEST_F(DeliveryQueueTest, OneShotReadsFirstOldestFirstThenTheContinuousRead) {
  queue_.readAll(recorder("all"));
  queue_.readOnce(recorder("once-1"));
  queue_.readOnce(recorder("once-2"));
  for (const char* name : {"m1", "m2", "m3", "m4"}) queue_.push(named(name), name, 1, 1);
  ASSERT_TRUE(queue_.waitDelivered(4, 5s));
  EXPECT_EQ(calls(), (std::vector<std::string>{"once-1:m1", "once-2:m2", "all:m3", "all:m4"}));
}

TEST_F(DeliveryQueueTest, HandledDeliveriesAreAcknowledgedWithTheirTagAndGeneration) {
  queue_.readAll(recorder("all"));
  queue_.push(named("a"), "k-a", 7, 1);
  queue_.push(named("b"), "k-b", 3, 2);
  ASSERT_TRUE(queue_.waitDelivered(2, 5s));
  EXPECT_EQ(acks(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{7, 1}, {3, 2}}));
  EXPECT_EQ(queue_.duplicates(), 0u);
}

TEST_F(DeliveryQueueTest, ARedeliveryIsDroppedAndAcknowledgedAtOnce) {
  queue_.readAll(recorder("all"));
  queue_.push(named("first"), "sender:1", 1, 1);
  ASSERT_TRUE(queue_.waitDelivered(1, 5s));
  // The connection was lost before the first ack reached the broker: it sends it again.
  queue_.push(named("again"), "sender:1", 1, 2);
  queue_.push(named("next"), "sender:2", 2, 2);
  ASSERT_TRUE(queue_.waitDelivered(2, 5s));
  EXPECT_EQ(calls(), (std::vector<std::string>{"all:first", "all:next"}));
  EXPECT_EQ(queue_.duplicates(), 1u);
  EXPECT_EQ(acks(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}, {1, 2}, {2, 2}}));
}

TEST_F(DeliveryQueueTest, AMessageWithoutAKeyIsNeverARedelivery) {
  queue_.readAll(recorder("all"));
  queue_.push(named("a"), "", 1, 1);
  queue_.push(named("b"), "", 2, 1);
  ASSERT_TRUE(queue_.waitDelivered(2, 5s));
  EXPECT_EQ(queue_.duplicates(), 0u);
}

class SmallWindowTest : public DeliveryQueueTest {
 protected:
  SmallWindowTest() : DeliveryQueueTest(2) {}
};

TEST_F(SmallWindowTest, TheOldestKeyIsForgottenAtCapacity) {
  queue_.readAll(recorder("all"));
  for (const char* key : {"k1", "k2", "k3"}) queue_.push(named(key), key, 1, 1);
  ASSERT_TRUE(queue_.waitDelivered(3, 5s));
  queue_.push(named("k1-again"), "k1", 1, 1);  // forgotten: handed on again
  queue_.push(named("k3-again"), "k3", 1, 1);  // still known: dropped
  ASSERT_TRUE(queue_.waitDelivered(4, 5s));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls(), (std::vector<std::string>{"all:k1", "all:k2", "all:k3", "all:k1-again"}));
  EXPECT_EQ(queue_.duplicates(), 1u);
}

TEST_F(DeliveryQueueTest, TerminateCancelsReadsAndDropsWaitingDeliveriesUnacknowledged) {
  queue_.push(named("waiting"), "k", 1, 1);
  queue_.readOnce(recorder("once"));
  ASSERT_TRUE(queue_.waitDelivered(1, 5s));
  queue_.push(named("left"), "k2", 2, 1);
  queue_.terminate();
  queue_.readOnce(recorder("late"));
  EXPECT_EQ(callsOnceThereAre(2), (std::vector<std::string>{"once:waiting", "late:canceled"}));
  EXPECT_EQ(acks(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}}));
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::detail
