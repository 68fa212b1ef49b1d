// sendMessageStart / sendMessageEnd: frame contents, argument order, and ownership when
// the carrier refuses a frame or throws (leaks show up under the sanitizer build).
#include <gtest/gtest.h>

#include "serialization/message_frames.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::testing {
namespace {

using serialization::sendMessageEnd;
using serialization::sendMessageStart;

TEST(MessageFramesTest, StartFrameCarriesStreamTagIdAndText) {
  auto carrier = std::make_shared<RecordingMessageStream>();
  // Each number and each string here is different, so arguments swapped on the way into the frame
  // would fail at least one check below.
  sendMessageStart(carrier, 7, 99, "the-tag", "start text");
  const auto frames = carrier->offered();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, FrameType::Start);
  EXPECT_EQ(frames[0].streamId, 7u);
  EXPECT_EQ(frames[0].messageID, 99u);
  EXPECT_EQ(frames[0].tag, "the-tag");
  EXPECT_EQ(frames[0].text, "start text");
  EXPECT_EQ(frames[0].outcome, OfferedFrame::Outcome::Taken);
}

TEST(MessageFramesTest, EndFrameCarriesCountIdAndTagOnlyWhenAsked) {
  struct Case {
    bool sendTag;
    const char* expectedTag;
  };
  for (const Case c : {Case{false, ""}, Case{true, "the-tag"}}) {
    SCOPED_TRACE(c.sendTag);
    auto carrier = std::make_shared<RecordingMessageStream>();
    // The count 3 has to come out as the end frame's own frameIndex. The tag is passed in both
    // cases, so with sendTag false the empty tag below shows that the flag decides, not the
    // argument.
    sendMessageEnd(carrier, 7, 99, 3, "the-tag", c.sendTag);
    const auto frames = carrier->offered();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, FrameType::End);
    EXPECT_EQ(frames[0].streamId, 7u);
    EXPECT_EQ(frames[0].frameIndex, 3u);
    EXPECT_EQ(frames[0].messageID, 99u);
    EXPECT_EQ(frames[0].tag, c.expectedTag);
  }
}

TEST(MessageFramesTest, FramesTheCarrierDoesNotTakeAreDestroyedAndFailuresPassOn) {
  RecordingOptions refuse;
  refuse.takeFrames = false;
  auto refusing = std::make_shared<RecordingMessageStream>(refuse);
  // A refusal is silent for the caller: neither call throws. Both frames count as offered (2)
  // while none stays with the carrier (0).
  sendMessageStart(refusing, 1, 2, "t", "");
  sendMessageEnd(refusing, 1, 2, 1, "t", true);
  EXPECT_EQ(refusing->frameCount(), 0u);
  EXPECT_EQ(refusing->offered().size(), 2u);

  auto throwing = std::make_shared<RecordingMessageStream>();
  throwing->failWriteAt(1);
  EXPECT_THROW(sendMessageStart(throwing, 1, 2, "t", ""), TransportException);
  // The position counts the writes over the carrier's life, and the failed start frame was write
  // 1. The end frame is therefore write 2, and the failure has to be set again for it.
  throwing->failWriteAt(2);
  EXPECT_THROW(sendMessageEnd(throwing, 1, 2, 1, "t", false), TransportException);
  EXPECT_EQ(throwing->frameCount(), 0u);
}

}  // namespace
}  // namespace orvell::msg_svc::testing
