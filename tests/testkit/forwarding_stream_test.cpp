// The forwarding stream passes every call and its answer through unchanged, so that a
// class derived from it watches a carrier end without changing what the end does.
#include "testkit/forwarding_stream.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/recording_stream.h"
#include "tests/support/carrier_frames.h"

namespace {

using orvell::msg_svc::testkit::ForwardingMessageStream;
using orvell::msg_svc::testkit::RecordingMessageStream;
using orvell::msg_svc::testkit::RecordingOptions;
using orvell::zentari::carrier::message::Message;
using orvell::zentari::carrier::message::MultiMessage;
using orvell::zentari::carrier::stream::Severity;
using orvell::zentari::carrier::stream::TransportException;

// Counts the frames on their way, as a test's tap would.
class CountingStream : public ForwardingMessageStream {
 public:
  using ForwardingMessageStream::ForwardingMessageStream;
  // Counts before forwarding, so a frame the inner stream refuses with an exception is counted
  // too. The pointer is handed on by reference, which leaves it to the inner stream whether the
  // caller's frame is taken.
  void writeFrame(std::unique_ptr<carrier_test::Frame>& frame) override {
    ++frames;
    ForwardingMessageStream::writeFrame(frame);
  }
  int frames = 0;
};

TEST(ForwardingStream, PassesEveryCallAndItsAnswerToTheInnerStream) {
  const auto inner = std::make_shared<RecordingMessageStream>();
  CountingStream tap(inner);
  EXPECT_EQ(tap.inner(), inner);

  carrier_test::writeEnvelope(tap, 42, "hello");
  // An envelope is four frames: start, routing, root and end. Equal counts on both sides show that
  // none was lost or written twice.
  EXPECT_EQ(tap.frames, 4);
  EXPECT_EQ(inner->frameCount(), 4u);

  // Both answers are tried, since a tap that returned a fixed value would pass with just one of
  // them.
  for (const bool answer : {false, true}) {
    inner->setFlushResult(answer);
    inner->setTerminateResult(answer);
    EXPECT_EQ(tap.flush(), answer);
    EXPECT_EQ(tap.terminate(), answer);
  }
  EXPECT_EQ(inner->flushCalls(), 2u);
  EXPECT_EQ(inner->terminateCalls(), 2u);

  tap.reportError(TransportException("lost", Severity::Error, "Test::Lost", 7));
  EXPECT_EQ(tap.errorCount(), 1u);
  ASSERT_EQ(inner->reports().size(), 1u);
  EXPECT_EQ(inner->reports()[0].messageID(), 7u);

  std::vector<std::string> calls;
  // This handler uses the message without looking at the canceled flag. That holds because the
  // first delivery below serves the one-shot read before any cancellation.
  tap.readMessageAsync(
      [&](std::unique_ptr<Message>&& m, bool) { calls.push_back("one:" + std::to_string(m->messageID)); });
  tap.readAllMessages([&](std::unique_ptr<Message>&& m, bool canceled) {
    calls.push_back(canceled ? "all:canceled" : "all:" + std::to_string(m->messageID));
  });
  EXPECT_TRUE(inner->deliver(std::make_unique<MultiMessage>(1, "a")));
  EXPECT_TRUE(inner->deliver(std::make_unique<MultiMessage>(2, "b")));
  // Just the continuous read is left to cancel: message 1 used up the one-shot read, while message
  // 2 left the continuous one in place.
  EXPECT_EQ(inner->cancelReads(), 1u);
  EXPECT_EQ(calls, (std::vector<std::string>{"one:1", "all:2", "all:canceled"}));
}

// The refusal comes from the constructor, so no forwarding call has to deal with a missing inner
// stream.
TEST(ForwardingStream, RefusesAnEmptyStream) { EXPECT_THROW(ForwardingMessageStream(nullptr), std::invalid_argument); }

}  // namespace
