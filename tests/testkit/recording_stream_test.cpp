/*
 * Drives a RecordingMessageStream from both sides. Frames go in through writeFrame and come back
 * as frames(), as offered() entries or as an assembled MultiMessage, while messages given to
 * deliver() complete reads registered beforehand. The frame list holds what the stream took; the
 * offered log also keeps refused and throwing writes with their outcome, so the two can differ in
 * length. Frames are passed as a reference to a unique_ptr, and whether that pointer is null after
 * the call shows who owns the frame.
 */
#include "testkit/recording_stream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/carrier_frames.h"
#include "tests/support/read_collector.h"

namespace {

using namespace carrier_test;
using orvell::msg_svc::testkit::OfferedFrame;
using orvell::msg_svc::testkit::RecordingMessageStream;
using orvell::msg_svc::testkit::RecordingOptions;
using orvell::zentari::carrier::message::Message;
using orvell::zentari::carrier::message::MultiMessage;
using orvell::zentari::carrier::stream::Severity;
using orvell::zentari::carrier::stream::TransportException;

TEST(RecordingStream, TakesFramesAndDescribesThem) {
  RecordingMessageStream stream;
  // One envelope makes four frames: start at 0, routing at 1, payload at 2 and end at 3. The
  // indexes checked below rest on that layout.
  writeEnvelope(stream, 42, "hello");
  ASSERT_EQ(stream.frameCount(), 4u);
  const auto frames = stream.frames();
  EXPECT_EQ(frames[0]->type(), FrameType::Start);
  EXPECT_EQ(frames[3]->type(), FrameType::End);

  const auto offered = stream.offered();
  ASSERT_EQ(offered.size(), 4u);
  EXPECT_EQ(offered[0].tag, "Ping");
  EXPECT_EQ(offered[0].text, "start");
  EXPECT_EQ(offered[2].type, FrameType::JsonMsg);
  EXPECT_EQ(offered[2].text, "hello");
  EXPECT_EQ(offered[2].streamId, kStreamId);
  EXPECT_EQ(offered[3].messageID, 42u);
  EXPECT_EQ(offered[3].frameIndex, 3u);
  for (const auto& o : offered) EXPECT_EQ(o.outcome, OfferedFrame::Outcome::Taken);
}

TEST(RecordingStream, RefusingFramesLeavesThemWithTheCaller) {
  RecordingOptions options;
  options.takeFrames = false;
  RecordingMessageStream stream(options);
  auto frame = textFrame(FrameType::JsonMsg, 3, 1, "kept");
  stream.writeFrame(frame);
  // Fatal check, because the same pointer is offered again further down. A refusal must leave the
  // frame in it.
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(stream.frameCount(), 0u);
  // A refused write still gets an entry in the offered log, although the frame count stays at 0.
  ASSERT_EQ(stream.offered().size(), 1u);
  EXPECT_EQ(stream.offered()[0].outcome, OfferedFrame::Outcome::Refused);
  EXPECT_EQ(stream.offered()[0].text, "kept");

  stream.setTakeFrames(true);
  stream.writeFrame(frame);
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(stream.frameCount(), 1u);
}

TEST(RecordingStream, FailsExactlyTheChosenWriteCall) {
  RecordingMessageStream stream;
  // Write calls are counted from 1, so 2 picks the second writeFrame. The failure covers that one
  // call: the third write goes through without any reset.
  stream.failWriteAt(2, [] { throw std::runtime_error("disk on fire"); });
  auto first = startFrame(1);
  auto second = textFrame(FrameType::JsonMsg, 1, 1);
  auto third = endFrame(1, 2);
  stream.writeFrame(first);
  EXPECT_THROW(stream.writeFrame(second), std::runtime_error);
  EXPECT_NE(second, nullptr);
  stream.writeFrame(third);
  EXPECT_EQ(stream.frameCount(), 2u);
  // The throwing call counts as well: three calls were made, but just two frames were recorded.
  EXPECT_EQ(stream.writeCalls(), 3u);
  EXPECT_EQ(stream.offered()[1].outcome, OfferedFrame::Outcome::Threw);

  // Without a thrower the failure is a TransportException naming the frame's message.
  stream.failWriteAt(4);
  // Three calls are already counted, so the 4 set above means the very next write, not the fourth
  // write from here.
  auto fourth = textFrame(FrameType::JsonMsg, 8, 1);
  try {
    stream.writeFrame(fourth);
    // Without this line a write that fails to throw would skip the catch block and the test would
    // pass.
    FAIL() << "expected TransportException";
  } catch (const TransportException& e) {
    EXPECT_EQ(e.messageID(), 8u);
  }
}

TEST(RecordingStream, RejectsAnEmptyFrame) {
  RecordingMessageStream stream;
  std::unique_ptr<Frame> empty;
  EXPECT_THROW(stream.writeFrame(empty), std::invalid_argument);
  // The null check comes before any logging, so this call leaves no entry, unlike a refused or
  // throwing write.
  EXPECT_TRUE(stream.offered().empty());
}

TEST(RecordingStream, CountsFlushTerminateAndReports) {
  RecordingOptions options;
  // The flush result is set before construction, while the terminate result is changed on the live
  // stream below. Both ways must take effect.
  options.flushResult = false;
  RecordingMessageStream stream(options);
  EXPECT_FALSE(stream.flush());
  EXPECT_TRUE(stream.terminate());
  stream.setTerminateResult(false);
  EXPECT_FALSE(stream.terminate());
  EXPECT_EQ(stream.flushCalls(), 1u);
  // Calls are counted whatever they return: one terminate gave true and one gave false.
  EXPECT_EQ(stream.terminateCalls(), 2u);

  stream.reportError(TransportException("a", Severity::Error, "Cat::A", 1));
  stream.reportError(TransportException("b", Severity::Critical, "Cat::B", 2));
  EXPECT_EQ(stream.errorCount(), 2u);
  const auto reports = stream.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].category(), "Cat::B");
  EXPECT_EQ(reports[1].messageID(), 2u);
}

TEST(RecordingStream, DeliverCompletesOneShotReadsFirstThenTheContinuousRead) {
  RecordingMessageStream stream;
  carrier_test::ReadCollector log;
  // With no read pending, deliver returns false and the message is not queued. The log below
  // starts at "one:1", with no earlier entry for it.
  EXPECT_FALSE(stream.deliver(std::make_unique<Message>(1, "x")));
  // Registered first on purpose: the one-shot reads added after it must still be served before it.
  stream.readAllMessages(log.handler("all"));
  stream.readMessageAsync(log.handler("one"));
  stream.readMessageAsync(log.handler("two"));
  EXPECT_EQ(stream.pendingReadCount(), 3u);
  for (unsigned long id = 1; id <= 4; ++id) EXPECT_TRUE(stream.deliver(std::make_unique<Message>(id, "x")));
  // Messages 1 and 2 use up the one-shot reads in the order they were registered. Messages 3 and 4
  // then both go to the continuous read, which stays pending.
  EXPECT_EQ(log.log(), (std::vector<std::string>{"one:1", "two:2", "all:3", "all:4"}));
  EXPECT_EQ(stream.pendingReadCount(), 1u);
}

TEST(RecordingStream, CancelReadsCallsEveryPendingHandlerOnce) {
  RecordingMessageStream stream;
  carrier_test::ReadCollector log;
  stream.readAllMessages(log.handler("first"));
  stream.readAllMessages(log.handler("all"));  // replaces and cancels "first"
  stream.readMessageAsync(log.handler("one"));
  // Counts "one" and "all". "first" was already canceled when it was replaced, so it is not
  // counted or called again.
  EXPECT_EQ(stream.cancelReads(), 2u);
  EXPECT_EQ(stream.cancelReads(), 0u);
  // The one-shot read is canceled ahead of the continuous one, although it was registered later.
  EXPECT_EQ(log.log(), (std::vector<std::string>{"first:canceled", "one:canceled", "all:canceled"}));
  EXPECT_EQ(stream.pendingReadCount(), 0u);
  // An empty handler is rejected at registration, not when a message arrives.
  EXPECT_THROW(stream.readMessageAsync({}), std::invalid_argument);
}

// The recording stream shows what a serializer wrote, root frame or not: it refuses
// nothing, and the message it assembles locates the root as a carrier would.
TEST(RecordingStream, KeepsEveryShapeAndLocatesItsRootFrame) {
  for (const RootShape& shape : kRootShapes) {
    SCOPED_TRACE(shape.name);
    RecordingMessageStream stream;
    auto frames = bracketFrames(5, shape.payload);
    for (auto& frame : frames) stream.writeFrame(frame);
    // Each write empties its unique_ptr but leaves the slot in the vector, so size() still gives
    // the number of frames written.
    EXPECT_EQ(stream.frameCount(), frames.size());
    EXPECT_EQ(stream.errorCount(), 0u);
    const auto message = stream.takeAsMultiMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->rootFrameIndex, shape.root);
  }
}

TEST(RecordingStream, TakeAsMultiMessageAssemblesOneBracketAtATime) {
  RecordingMessageStream stream;
  // This frame comes before any start frame, so it belongs to no bracket. The first take must pass
  // over it and still return message 10.
  auto stray = textFrame(FrameType::JsonMsg, 0, 0);
  stream.writeFrame(stray);
  writeEnvelope(stream, 10);
  writeEnvelope(stream, 11);
  auto unfinished = startFrame(12);
  stream.writeFrame(unfinished);

  for (unsigned long id : {10ul, 11ul}) {
    auto message = stream.takeAsMultiMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->closed);
    EXPECT_EQ(message->messageID, id);
    EXPECT_EQ(message->frames.size(), 4u);
    EXPECT_EQ(message->rootFrameIndex, 2u);
    EXPECT_EQ(message->routingFrameIndex, 1u);
  }
  // Message 12 has a start frame but no end frame, so there is no complete bracket to hand out.
  EXPECT_EQ(stream.takeAsMultiMessage(), nullptr);
  // Ten frames were written: 1 stray, 4 + 4 in envelopes and 1 start. With 1 left, the takes
  // removed the stray along with the two brackets.
  EXPECT_EQ(stream.frameCount(), 1u);  // the unfinished bracket stays recorded
}

TEST(RecordingStream, ConcurrentWritersAndReportersAreAllRecorded) {
  RecordingMessageStream stream;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The stream is the
    // one object they share.
    threads.emplace_back([&stream, t] {
      for (int i = 0; i < 200; ++i) {
        auto frame = textFrame(FrameType::JsonMsg, static_cast<unsigned long>(t), i);
        stream.writeFrame(frame);
        stream.reportError(TransportException("e", Severity::Error, "Cat", 0));
        (void)stream.offered().size();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads with 200 rounds each give 800. A lost update in either list would show as a smaller
  // count.
  EXPECT_EQ(stream.frameCount(), 800u);
  EXPECT_EQ(stream.errorCount(), 800u);
}

}  // namespace
