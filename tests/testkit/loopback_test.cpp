/*
 * Checks a connected pair of in-memory streams, where frames written to one end reach the read
 * handlers of the other as whole messages. Handlers run on completion threads, so tests wait for a
 * delivery count, an idle end or a number of handler calls before they look at results. One group
 * of tests covers delivery, queueing, cancellation and error counting. The others cover concurrent
 * delivery and the end of a pair's life: what terminate and destruction wait for, and what happens
 * when a handler itself ends the pair.
 */
#include "testkit/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testkit/categories.h"
#include "tests/support/carrier_frames.h"
#include "tests/support/read_collector.h"

namespace {

using namespace carrier_test;
using namespace std::chrono_literals;
using orvell::msg_svc::testkit::LoopbackMessageStream;
using orvell::msg_svc::testkit::LoopbackOptions;
using orvell::msg_svc::testkit::LoopbackPair;
using orvell::msg_svc::testkit::makeLoopbackPair;
using orvell::zentari::carrier::message::Message;
using orvell::zentari::carrier::message::MessageStream;
using orvell::zentari::carrier::message::MultiMessage;
using orvell::zentari::carrier::stream::Severity;
using orvell::zentari::carrier::stream::TransportException;

// An upper limit for waits that normally end much sooner. Reaching it means the awaited event did
// not happen.
constexpr auto kWait = 5s;

// Polls for a state that has no wait function of its own, such as an expired weak pointer. The
// condition is tried before the clock, so one that already holds returns without sleeping.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class Loopback : public ::testing::Test {
 protected:
  void TearDown() override {
    // Ends both sides before waiting, so reads a test left pending are canceled and their handlers
    // finish while the fixture still exists.
    pair.terminate();
    EXPECT_TRUE(pair.client->waitIdle(kWait));
    EXPECT_TRUE(pair.server->waitIdle(kWait));
  }
  void expectNotOnThisThread() {
    // Handlers must run on completion threads. One called directly from a write or a terminate
    // would show this thread's id.
    for (auto id : received.threads()) EXPECT_NE(id, std::this_thread::get_id());
  }
  // Declared before the pair: the pair's destruction may still call handlers.
  ReadCollector received;
  LoopbackPair pair = makeLoopbackPair();
};

TEST_F(Loopback, DeliversTheAssembledMessageToThePeerInBothDirections) {
  struct Direction {
    LoopbackMessageStream& writer;
    LoopbackMessageStream& reader;
  };
  unsigned long id = 40;
  // The id is raised for each direction, 41 and then 42, so a message left over from the first
  // could not pass for the second.
  for (Direction d : {Direction{*pair.client, *pair.server}, Direction{*pair.server, *pair.client}}) {
    // Clears the messages of the previous direction, so that the size check and index 0 below
    // refer to this one.
    received.messages().clear();
    d.reader.readMessageAsync(received.handler());
    writeEnvelope(d.writer, ++id, "payload");
    ASSERT_TRUE(d.reader.waitDelivered(1, kWait));
    ASSERT_EQ(received.messages().size(), 1u);
    const MultiMessage& m = *received.messages()[0];
    EXPECT_TRUE(m.closed);
    EXPECT_EQ(m.messageID, id);
    EXPECT_EQ(m.messageName, "Ping");
    EXPECT_EQ(m.frames.size(), 4u);
    EXPECT_EQ(m.rootFrameIndex, 2u);
    EXPECT_EQ(m.routingFrameIndex, 1u);
    EXPECT_EQ(static_cast<const framing::StringFrame&>(*m.frames[2]).dataString(), "payload");
    // Written frames are counted at the writing end, and include the start and end frames.
    EXPECT_EQ(d.writer.framesWritten(), 4u);
  }
  expectNotOnThisThread();
}

TEST_F(Loopback, AMessageWithoutARootFrameIsReportedByTheWriterAndNeverDelivered) {
  pair.server->readAllMessages(received.handler());
  std::vector<std::pair<unsigned long, unsigned long>> delivered;  // message id, root frame position
  std::vector<unsigned long> refused;
  unsigned long id = 600;
  for (const RootShape& shape : kRootShapes) {
    ++id;
    auto frames = bracketFrames(id, shape.payload);
    for (auto& frame : frames) {
      pair.client->writeFrame(frame);
      // The frame is taken even when the message turns out to have no root. This differs from a
      // terminated end, which leaves the frame with the caller.
      EXPECT_EQ(frame, nullptr) << shape.name << ": the end takes every frame";
    }
    // A root position of 0 marks a shape without a root frame, since 0 is the place of the start
    // frame.
    if (shape.root != 0) {
      delivered.emplace_back(id, shape.root);
    } else {
      refused.push_back(id);
    }
  }
  writeEnvelope(*pair.client, ++id);  // once it is in, everything written before it is
  delivered.emplace_back(id, 2);
  // Refused messages never reach the server, so it is waited on for the delivered ones alone. The
  // closing envelope makes that wait cover everything written earlier.
  ASSERT_TRUE(pair.server->waitDelivered(delivered.size(), kWait));
  ASSERT_TRUE(pair.server->waitIdle(kWait));

  std::vector<std::pair<unsigned long, unsigned long>> got;
  for (const auto& m : received.messages()) got.emplace_back(m->messageID, m->rootFrameIndex);
  EXPECT_EQ(got, delivered);
  std::vector<unsigned long> reported;
  for (const auto& report : pair.client->reports()) {
    EXPECT_EQ(report.category(), orvell::msg_svc::testkit::category::loopbackNoRootFrame);
    EXPECT_EQ(report.severity(), Severity::Error);
    reported.push_back(report.messageID());
  }
  EXPECT_EQ(reported, refused);
  EXPECT_EQ(pair.client->errorCount(), refused.size());
  // A refused message counts as an error of the writer, not as a dropped message.
  EXPECT_EQ(pair.client->messagesDropped(), 0u);
  // As on the AMQP carrier: the flush after a refused message fails, the one after it does not.
  EXPECT_FALSE(pair.client->flush());
  EXPECT_TRUE(pair.client->flush());
}

TEST_F(Loopback, MessagesWaitInOrderUntilReadsArrive) {
  for (unsigned long id = 1; id <= 3; ++id) writeEnvelope(*pair.client, id);
  // The end counts as idle although three messages are queued, because without a read there is
  // nothing to run.
  ASSERT_TRUE(pair.server->waitIdle(kWait));
  EXPECT_EQ(pair.server->messagesWaiting(), 3u);
  EXPECT_EQ(pair.server->messagesDelivered(), 0u);
  for (int i = 0; i < 3; ++i) pair.server->readMessageAsync(received.handler());
  ASSERT_TRUE(received.waitForCalls(3));
  EXPECT_EQ(received.log(), (std::vector<std::string>{"read:1", "read:2", "read:3"}));
  EXPECT_EQ(pair.server->messagesWaiting(), 0u);
}

TEST_F(Loopback, OneShotReadIsServedBeforeTheContinuousRead) {
  pair.server->readAllMessages(received.handler("all"));
  // Registered after the continuous read, yet it gets message 1. What decides is the kind of read,
  // not the order of registration.
  pair.server->readMessageAsync(received.handler("one"));
  for (unsigned long id = 1; id <= 3; ++id) writeEnvelope(*pair.client, id);
  ASSERT_TRUE(received.waitForCalls(3));
  EXPECT_EQ(received.log(), (std::vector<std::string>{"one:1", "all:2", "all:3"}));
  // The continuous read stays pending after its two deliveries, while the one-shot read is gone
  // after its single one.
  EXPECT_EQ(pair.server->pendingReadCount(), 1u);
}

TEST_F(Loopback, TerminateCancelsPendingReadsOnACompletionThread) {
  pair.server->readMessageAsync(received.handler("one"));
  pair.server->readAllMessages(received.handler("first"));
  pair.server->readAllMessages(received.handler("all"));  // replaces "first", which is canceled
  // The one-shot read and the second continuous read. An end holds a single continuous read, so
  // "first" no longer counts.
  EXPECT_EQ(pair.server->pendingReadCount(), 2u);
  EXPECT_TRUE(pair.server->terminate());
  ASSERT_TRUE(received.waitForCalls(3));
  auto log = received.log();
  // The order in which the cancellations arrive is not part of the check, so the log is sorted
  // before it is compared.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"all:canceled", "first:canceled", "one:canceled"}));
  EXPECT_EQ(pair.server->pendingReadCount(), 0u);
  expectNotOnThisThread();

  // Reads started afterwards are canceled at once.
  pair.server->readMessageAsync(received.handler("late"));
  ASSERT_TRUE(received.waitForCalls(4));
  EXPECT_EQ(received.log().back(), "late:canceled");
}

TEST_F(Loopback, TerminatedEndRefusesWritesAndDropsMessages) {
  writeEnvelope(*pair.client, 1);
  writeEnvelope(*pair.client, 2);
  ASSERT_TRUE(pair.server->waitIdle(kWait));
  EXPECT_TRUE(pair.server->terminate());
  // Only the call that does the terminating returns true.
  EXPECT_FALSE(pair.server->terminate());
  EXPECT_TRUE(pair.server->terminated());
  EXPECT_EQ(pair.server->messagesDropped(), 2u);  // were waiting
  writeEnvelope(*pair.client, 3);
  // The receiving end counts the loss, and has done so by the time the write returns, so no wait
  // is needed.
  EXPECT_EQ(pair.server->messagesDropped(), 3u);  // arrived afterwards

  EXPECT_FALSE(pair.server->flush());
  // Termination shows in the flush of the terminated end alone. The client's flush still succeeds,
  // although its last message was dropped by the peer.
  EXPECT_TRUE(pair.client->flush());
  auto frame = startFrame(9);
  try {
    pair.server->writeFrame(frame);
    FAIL() << "expected TransportException";
  } catch (const TransportException& e) {
    EXPECT_EQ(e.category(), "LoopbackMessageStream::Terminated");
    EXPECT_EQ(e.messageID(), 9u);
  }
  // A refused frame stays with the caller, and the count below shows it was not taken as written.
  EXPECT_NE(frame, nullptr);
  EXPECT_EQ(pair.server->framesWritten(), 0u);
}

TEST_F(Loopback, CountsReportsAssemblerErrorsAndHandlerFailures) {
  pair.client->reportError(TransportException("bad", Severity::Critical, "SerializationStream::Test", 5));
  auto stray = textFrame(FrameType::JsonMsg, 1, 1);
  pair.client->writeFrame(stray);  // outside any bracket
  auto start = startFrame(2);
  pair.client->writeFrame(start);  // unfinished ...
  writeEnvelope(*pair.client, 3);  // ... dropped by this start frame
  // One for the stray frame and one for the bracket of message 2, cut off by the start of message
  // 3.
  EXPECT_EQ(pair.client->assemblerErrors(), 2u);
  // The two assembler errors plus the one reported by hand. The next check shows that assembler
  // errors are counted without being added to reports().
  EXPECT_EQ(pair.client->errorCount(), 3u);
  ASSERT_EQ(pair.client->reports().size(), 1u);
  EXPECT_EQ(pair.client->reports()[0].category(), "SerializationStream::Test");
  EXPECT_EQ(pair.client->reports()[0].messageID(), 5u);

  // A throwing handler is counted and the completion thread keeps serving.
  pair.server->readMessageAsync([](std::unique_ptr<Message>&&, bool) { throw std::runtime_error("handler"); });
  pair.server->readMessageAsync(received.handler());
  writeEnvelope(*pair.client, 4);
  ASSERT_TRUE(received.waitForCalls(1));
  EXPECT_EQ(received.log(), (std::vector<std::string>{"read:4"}));
  ASSERT_TRUE(pair.server->waitIdle(kWait));
  EXPECT_EQ(pair.server->handlerFailures(), 1u);
  EXPECT_EQ(pair.server->errorCount(), 1u);
  // Includes message 3: a delivery counts even if its handler throws.
  EXPECT_EQ(pair.server->messagesDelivered(), 2u);

  std::unique_ptr<Frame> empty;
  EXPECT_THROW(pair.client->writeFrame(empty), std::invalid_argument);
  EXPECT_THROW(pair.client->readAllMessages({}), std::invalid_argument);
}

TEST_F(Loopback, ConcurrentWritersOfWholeMessagesArriveComplete) {
  constexpr unsigned long kWriters = 4;
  constexpr unsigned long kPerWriter = 100;
  pair.server->readAllMessages(received.handler());
  std::mutex writeLock;  // the serialization layer writes a whole message under its write lock
  std::vector<std::thread> writers;
  for (unsigned long w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (unsigned long i = 0; i < kPerWriter; ++i) {
        std::lock_guard<std::mutex> guard(writeLock);
        // The id carries its writer: writer 0 sends 1 to 100, writer 3 sends 3001 to 3100.
        // Dividing by 1000 gives the writer back, which works while kPerWriter stays below 1000.
        writeEnvelope(*pair.client, w * 1000 + i + 1, std::to_string(w * 1000 + i + 1));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // All 400 messages must be in before they are examined, as the loop below reads the collection
  // while no more are expected.
  ASSERT_TRUE(pair.server->waitDelivered(kWriters * kPerWriter, kWait));

  std::map<unsigned long, unsigned long> lastPerWriter;
  std::set<unsigned long> seen;
  for (const auto& m : received.messages()) {
    SCOPED_TRACE(m->messageID);
    ASSERT_EQ(m->frames.size(), 4u);
    for (const auto& frame : m->frames) EXPECT_EQ(frame->messageID, m->messageID);
    EXPECT_EQ(m->rootFrameIndex, 2u);
    EXPECT_EQ(m->routingFrameIndex, 1u);
    EXPECT_EQ(static_cast<const framing::StringFrame&>(*m->frames[2]).dataString(), std::to_string(m->messageID));
    // The insertion fails for an id seen before, so this catches a message delivered twice. The
    // final size check catches one that is missing.
    EXPECT_TRUE(seen.insert(m->messageID).second);
    const unsigned long writer = m->messageID / 1000;
    // A writer not seen yet starts at 0 in the map, and the lowest id is 1, so the first
    // comparison holds. Order is required within one writer, not between writers.
    EXPECT_LT(lastPerWriter[writer], m->messageID) << "writer's messages out of order";
    lastPerWriter[writer] = m->messageID;
  }
  EXPECT_EQ(seen.size(), kWriters * kPerWriter);
  EXPECT_EQ(pair.client->errorCount(), 0u);
}

TEST_F(Loopback, ContinuousReadReceivesManyMessagesInWriteOrder) {
  constexpr unsigned long kCount = 1000;
  pair.client->readAllMessages(received.handler());
  for (unsigned long id = 1; id <= kCount; ++id) writeEnvelope(*pair.server, id);
  ASSERT_TRUE(pair.client->waitDelivered(kCount, kWait));
  const auto& messages = received.messages();
  ASSERT_EQ(messages.size(), kCount);
  // Message i has id i + 1. The assertion stops at the first mismatch, where an expectation could
  // report up to a thousand.
  for (unsigned long i = 0; i < kCount; ++i) ASSERT_EQ(messages[i]->messageID, i + 1);
}

TEST(LoopbackThreads, SeveralCompletionThreadsRunContinuousDeliveriesConcurrently) {
  std::mutex lock;
  std::condition_variable changed;
  int inFlight = 0;
  int maxInFlight = 0;
  LoopbackPair pair = makeLoopbackPair(LoopbackOptions{4});
  pair.server->readAllMessages([&](std::unique_ptr<Message>&&, bool canceled) {
    if (canceled) return;
    std::unique_lock<std::mutex> guard(lock);
    maxInFlight = std::max(maxInFlight, ++inFlight);
    changed.notify_all();
    // Holds the first handler until a second one has entered. The wait releases the lock, without
    // which no other handler could get in. If deliveries ran one after another, the first would
    // wait out kWait and maxInFlight would stay at 1.
    changed.wait_for(guard, kWait, [&] { return maxInFlight >= 2; });
    --inFlight;
  });
  for (unsigned long id = 1; id <= 4; ++id) writeEnvelope(*pair.client, id);
  ASSERT_TRUE(pair.server->waitDelivered(4, kWait));
  EXPECT_GE(maxInFlight, 2);
  pair.terminate();
  EXPECT_TRUE(pair.server->waitIdle(kWait));
}

TEST(LoopbackThreads, RejectsZeroCompletionThreads) {
  // Without a completion thread no handler could ever run, so the pair is refused when it is made.
  EXPECT_THROW(makeLoopbackPair(LoopbackOptions{0}), std::invalid_argument);
}

TEST(LoopbackLifetime, DestructionCancelsPendingReadsBeforeItReturns) {
  ReadCollector received;
  LoopbackPair pair = makeLoopbackPair(LoopbackOptions{2});
  pair.server->readMessageAsync(received.handler("one"));
  pair.server->readAllMessages(received.handler("all"));
  pair.server.reset();
  // Read without any waiting, because both cancellations must have run by the time reset returns.
  auto log = received.log();
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"all:canceled", "one:canceled"}));

  // The client's messages now have nowhere to go.
  writeEnvelope(*pair.client, 1);
  // With the peer destroyed the writing end counts the loss itself. A peer that is merely
  // terminated counts it on its own side.
  EXPECT_EQ(pair.client->messagesDropped(), 1u);
}

TEST(LoopbackLifetime, HandlerHoldingItsOwnStreamReleasesItOnACompletionThread) {
  LoopbackPair pair = makeLoopbackPair();
  std::weak_ptr<LoopbackMessageStream> server = pair.server;
  std::weak_ptr<LoopbackMessageStream> client = pair.client;

  // A delivered one-shot read drops the last reference on the server's own thread.
  pair.server->readMessageAsync([keep = pair.server](std::unique_ptr<Message>&&, bool) {});
  pair.server.reset();
  writeEnvelope(*pair.client, 1);
  // Polled, because the release happens on another thread at some time after the write.
  EXPECT_TRUE(eventually([&] { return server.expired(); }));

  // A continuous read holding its stream lives until terminate breaks the cycle.
  pair.client->readAllMessages([keep = pair.client](std::unique_ptr<Message>&&, bool) {});
  // Taken while the pair still owns the end, since terminate has to be called after that pointer
  // is gone. The reference stays valid because the pending handler keeps the end alive.
  LoopbackMessageStream& clientEnd = *pair.client;
  pair.client.reset();
  EXPECT_FALSE(client.expired());
  clientEnd.terminate();
  EXPECT_TRUE(eventually([&] { return client.expired(); }));
}

// Stands for what a read handler owns (the serialization layer's read adapter owns its
// stream, and with it loggers): its destruction takes a while, and it must be over once
// the pair's owner has terminated or destroyed the pair.
class SlowToDestroy {
 public:
  explicit SlowToDestroy(std::atomic<bool>& destroyed) : destroyed_(destroyed) {}
  ~SlowToDestroy() {
    // The delay makes a missing wait visible: a pair that returned early would leave the flag
    // false when the test reads it.
    std::this_thread::sleep_for(20ms);
    destroyed_ = true;
  }

 private:
  std::atomic<bool>& destroyed_;
};

TEST(LoopbackLifetime, NothingAHandlerHeldOutlivesThePairsTerminationOrDestruction) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "terminated");
    // Declared ahead of the pair, because the handlers' last object writes to it while the pair is
    // ending.
    std::atomic<bool> destroyed{false};
    auto pair = std::make_unique<LoopbackPair>(makeLoopbackPair(LoopbackOptions{2}));
    auto held = std::make_shared<SlowToDestroy>(destroyed);
    // The continuous read also holds its own end, as a stream's read adapter does.
    pair->server->readAllMessages([held, end = pair->server](std::unique_ptr<Message>&&, bool) {});
    pair->client->readMessageAsync([held](std::unique_ptr<Message>&&, bool) {});
    // From here on the two handlers own the object alone, so it is destroyed once both of them
    // are.
    held.reset();
    if (destroy) {
      pair.reset();
    } else {
      pair->terminate();
    }
    // Checked at once and not polled, as the point is that the owner's call has already waited for
    // the destruction.
    EXPECT_TRUE(destroyed);
  }
}

TEST(LoopbackLifetime, TerminateWaitsForAHandlerStillRunning) {
  std::atomic<bool> entered{false};
  std::atomic<bool> returned{false};
  LoopbackPair pair = makeLoopbackPair();
  pair.server->readAllMessages([&](std::unique_ptr<Message>&&, bool canceled) {
    if (canceled) return;
    entered = true;
    std::this_thread::sleep_for(50ms);
    returned = true;
  });
  writeEnvelope(*pair.client, 1);
  // Terminating before the handler has begun could cancel the read instead, and the test would
  // then not meet a running handler.
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  pair.terminate();
  // The handler sets this 50 ms after it entered, so it is true here only if terminate waited for
  // it.
  EXPECT_TRUE(returned);
}

// On one of the pair's own completion threads the pair cannot wait: it would wait for
// the very handler that asks. Both calls return there, and the rest runs out on its own.
TEST(LoopbackLifetime, TerminateOrDestructionFromACompletionThreadDoesNotWaitForItself) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "terminated");
    ReadCollector received;
    std::atomic<bool> returned{false};
    auto pair = std::make_unique<LoopbackPair>(makeLoopbackPair(LoopbackOptions{2}));
    pair->client->readMessageAsync(received.handler("client"));
    // Captures by reference, so that the handler can end the very pair that is calling it. The
    // collector and the flag are declared before the pair and outlive it.
    pair->server->readMessageAsync([&](std::unique_ptr<Message>&&, bool canceled) {
      if (canceled) return;
      if (destroy) {
        pair.reset();
      } else {
        pair->terminate();
      }
      returned = true;
    });
    // This copy keeps the client end alive through the write, even if the pair is already gone.
    const auto client = pair->client;  // the handler may destroy the pair while this writes
    writeEnvelope(*client, 1);
    // Waits for the handler to be past its use of pair, which this thread touches again below.
    ASSERT_TRUE(eventually([&] { return returned.load(); }));
    ASSERT_TRUE(received.waitForCalls(1));
    // Ending the pair cancels the client's read too, although the call came from a thread of the
    // server and, when destroying, the client end itself is still held here.
    EXPECT_EQ(received.log(), (std::vector<std::string>{"client:canceled"}));
    if (!destroy) {
      EXPECT_TRUE(pair->server->terminated());
      pair.reset();  // joins the threads the handler could not
    }
  }
}

}  // namespace
