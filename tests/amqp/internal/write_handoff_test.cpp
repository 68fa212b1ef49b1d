// The writers' hand-off without a broker: a full queue refuses after the wait, every
// writer waiting for room is let through as room appears or told of the stop, a stop
// hands back the bodies still queued and refuses later ones, and the connection thread
// takes bodies in batches with the acknowledgements due.
#include "amqp/detail/write_handoff.h"

#include <chrono>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvell::msg_svc::amqp::detail {
namespace {

using namespace std::chrono_literals;
using Handed = WriteHandoff::Handed;

Outgoing body(unsigned long id) {
  Outgoing out;
  out.wireId = id;
  out.body = "body-" + std::to_string(id);
  return out;
}

std::vector<unsigned long> ids(const std::deque<Outgoing>& bodies) {
  std::vector<unsigned long> result;
  for (const Outgoing& out : bodies) result.push_back(out.wireId);
  return result;
}

TEST(WriteHandoff, AFullQueueRefusesAfterTheWait) {
  WriteHandoff handoff(2, 1);
  EXPECT_EQ(handoff.enqueue(body(1), 0ms), Handed::Queued);
  EXPECT_EQ(handoff.enqueue(body(2), 0ms), Handed::Queued);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(handoff.enqueue(body(3), 30ms), Handed::Full);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
  EXPECT_TRUE(handoff.hasWork());
}

// Writers that queue behind one another before they reach the hand-off (the serialization
// layer's write lock) do not wait one after the other: once the queue has gone without a
// take for the wait, the next writer is told at once.
TEST(WriteHandoff, WritersDoNotWaitOutAStalledQueueOneAfterTheOther) {
  WriteHandoff handoff(1, 1);
  ASSERT_EQ(handoff.enqueue(body(1), 0ms), Handed::Queued);
  // A wait long enough that "at once" stays well below it on a loaded machine.
  EXPECT_EQ(handoff.enqueue(body(2), 1s), Handed::Full);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(handoff.enqueue(body(3), 1s), Handed::Full);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms) << "the queue has been stalled for the wait already";
  std::deque<Outgoing> batch;
  std::vector<Ack> acks;
  handoff.take(batch, 10, acks);  // progress: the next writer waits its own time again
  ASSERT_EQ(handoff.enqueue(body(4), 0ms), Handed::Queued);
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(handoff.enqueue(body(5), 40ms), Handed::Full);
  EXPECT_GE(std::chrono::steady_clock::now() - again, 40ms);
}

TEST(WriteHandoff, AWaitingWriterGetsTheRoomATakeMakes) {
  WriteHandoff handoff(1, 1);
  ASSERT_EQ(handoff.enqueue(body(1), 0ms), Handed::Queued);
  auto writer = std::async(std::launch::async, [&] { return handoff.enqueue(body(2), 10s); });
  ASSERT_EQ(writer.wait_for(50ms), std::future_status::timeout) << "no room yet";
  std::deque<Outgoing> batch;
  std::vector<Ack> acks;
  handoff.take(batch, 10, acks);
  ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(writer.get(), Handed::Queued);
  handoff.take(batch, 10, acks);
  EXPECT_EQ(ids(batch), (std::vector<unsigned long>{1, 2}));
}

TEST(WriteHandoff, StopHandsBackQueuedBodiesAndEndsEveryWait) {
  WriteHandoff handoff(2, 1);
  ASSERT_EQ(handoff.enqueue(body(1), 0ms), Handed::Queued);
  ASSERT_EQ(handoff.enqueue(body(2), 0ms), Handed::Queued);
  auto waiting = std::async(std::launch::async, [&] { return handoff.enqueue(body(3), 10s); });
  auto backingOff = std::async(std::launch::async, [&] { handoff.backOff(10s); });
  ASSERT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  const std::deque<Outgoing> dropped = handoff.stop();
  EXPECT_EQ(ids(dropped), (std::vector<unsigned long>{1, 2}));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), Handed::Stopped);
  EXPECT_EQ(backingOff.wait_for(5s), std::future_status::ready) << "the back-off ends with the stop";
  EXPECT_EQ(handoff.enqueue(body(4), 0ms), Handed::Stopped);
  EXPECT_TRUE(handoff.stop().empty()) << "a second stop finds nothing";
  handoff.sleepUntilWork(-1, 10s);  // returns at once once stopped
}

TEST(WriteHandoff, TakesBatchesInOrderAndPutsBackWhatWasNotPublished) {
  WriteHandoff handoff(10, 100);
  for (unsigned long id = 1; id <= 5; ++id) ASSERT_EQ(handoff.enqueue(body(id), 0ms), Handed::Queued);
  handoff.pushAck({41, 1});
  handoff.pushAck({42, 1});
  std::deque<Outgoing> batch;
  std::vector<Ack> acks;
  handoff.take(batch, 3, acks);
  EXPECT_EQ(ids(batch), (std::vector<unsigned long>{1, 2, 3}));
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[1].deliveryTag, 42u);
  EXPECT_TRUE(handoff.hasWork()) << "two bodies left";
  batch.pop_front();       // body 1 was published
  handoff.putBack(batch);  // the connection failed before 2 and 3
  handoff.take(batch, 10, acks);
  EXPECT_EQ(ids(batch), (std::vector<unsigned long>{2, 3, 4, 5}));
  EXPECT_TRUE(acks.empty());
  EXPECT_FALSE(handoff.hasWork());
}

TEST(WriteHandoff, AcknowledgementsWakeOnlyInNumbersAndAreKeptForTheLastRoundAfterStop) {
  WriteHandoff handoff(10, 3);
  handoff.pushAck({1, 1});
  handoff.pushAck({2, 1});
  EXPECT_FALSE(handoff.hasWork()) << "two ride along with the next round";
  handoff.pushAck({3, 1});
  EXPECT_TRUE(handoff.hasWork());
  handoff.stop();
  // A handler that returns after the stop: its acknowledgement goes with the last round.
  handoff.pushAck({4, 1});
  const std::vector<Ack> due = handoff.takeAcks();
  ASSERT_EQ(due.size(), 4u);
  EXPECT_EQ(due.back().deliveryTag, 4u);
}

// What an acknowledgement waits for: the bodies handed in before it, until taken.
TEST(WriteHandoff, AcknowledgementsAreMarkedWithTheBodiesHandedInBeforeThem) {
  WriteHandoff handoff(10, 100);
  handoff.pushAck({1, 1});
  EXPECT_EQ(handoff.lowestUntaken(), 1u) << "nothing handed in";
  ASSERT_EQ(handoff.enqueue(body(1), 0ms), Handed::Queued);
  ASSERT_EQ(handoff.enqueue(body(2), 0ms), Handed::Queued);
  handoff.pushAck({2, 1});
  ASSERT_EQ(handoff.enqueue(body(3), 0ms), Handed::Queued);
  EXPECT_EQ(handoff.lowestUntaken(), 1u);
  std::deque<Outgoing> batch;
  std::vector<Ack> acks;
  handoff.take(batch, 2, acks);
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].after, 0u);
  EXPECT_EQ(acks[1].after, 2u);
  EXPECT_EQ(batch[1].seq, 2u);
  EXPECT_EQ(handoff.lowestUntaken(), 3u);
  handoff.stop();  // body 3 is dropped: it never goes out
  EXPECT_EQ(handoff.lowestUntaken(), 3u);
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::detail
