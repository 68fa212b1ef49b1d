/*
 * Checks how frames are taken out of a received message, which frames count as a root, and how a
 * transport exception is copied under a new identifier. The fixture builds a fresh closed message
 * of four frames for each of its tests, so one test can empty a slot without touching another. The
 * remaining tests build their own objects and share no state.
 */
#include "interfaces/carrier/message.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "interfaces/carrier/root_frame.h"
#include "interfaces/carrier/transport_exception.h"
#include "tests/support/carrier_frames.h"

namespace {

using namespace carrier_test;
using orvell::zentari::carrier::message::MultiMessage;
using orvell::zentari::carrier::stream::Severity;
using orvell::zentari::carrier::stream::TransportException;

// start, routing string frame, JSON string frame, end
class MoveFrame : public ::testing::Test {
 protected:
  // Slots and frame indexes agree: 0 is the start, 1 the routing, 2 the payload and 3 the end. The
  // message has to be marked closed, because moveFrame refuses an open one.
  void SetUp() override {
    message.frames.push_back(startFrame(9));
    message.frames.push_back(textFrame(FrameType::Routing, 9, 1, "routing"));
    message.frames.push_back(textFrame(FrameType::JsonMsg, 9, 2, "payload"));
    message.frames.push_back(endFrame(9, 3));
    message.closed = true;
  }
  MultiMessage message{9, "Ping"};
};

TEST_F(MoveFrame, TakesTheFrameAndLeavesAnEmptySlot) {
  auto frame = message.moveFrame<framing::StringFrame>(2);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->dataString(), "payload");
  // The slot stays as a null pointer instead of being erased, so the indexes of the other frames
  // don't shift.
  EXPECT_EQ(message.frames.size(), 4u);
  EXPECT_EQ(message.frames[2], nullptr);
  // An emptied slot cannot be taken twice.
  EXPECT_THROW(message.moveFrame<framing::StringFrame>(2), std::bad_cast);
}

// Slot 4 is one past the end, slot 1 holds a frame of another class than StartMessage, and the
// last attempt asks for the right class in an open message.
TEST_F(MoveFrame, FailuresLeaveTheFrameInPlace) {
  const Frame* before = message.frames[1].get();
  EXPECT_THROW(message.moveFrame<framing::StringFrame>(4), std::out_of_range);
  EXPECT_THROW(message.moveFrame<framing::StartMessage>(1), std::bad_cast);
  message.closed = false;
  try {
    message.moveFrame<framing::StringFrame>(1);
    FAIL() << "expected std::logic_error";
  } catch (const std::logic_error& e) {
    // The text matters because std::out_of_range is a std::logic_error too and would land in the
    // same handler.
    EXPECT_STREQ(e.what(), "Can't move frames if Message is not closed");
  }
  // Compares addresses, so an equal copy put back in the slot would not pass.
  EXPECT_EQ(message.frames[1].get(), before);
}

// A frame class of a carrier's own, derived from a tagged frame class.
class LoggedTextFrame : public framing::StringFrame {
 public:
  using StringFrame::StringFrame;
};

// Both the frame type and the class count: a JsonMsg frame without a tag is no root, nor is a
// tagged frame of type Binary. The derived row rules out a comparison of exact classes.
TEST(RootFrame, OnlyATaggedJsonOrProtobufFrameIsARoot) {
  struct Row {
    const char* name;
    std::unique_ptr<Frame> frame;
    bool root;
  };
  Row rows[] = {
      {"JsonMsg string frame", textFrame(FrameType::JsonMsg, 1, 1), true},
      {"ProtobufMsg string frame", textFrame(FrameType::ProtobufMsg, 1, 1), true},
      {"ProtobufMsg tagged frame", std::make_unique<framing::TaggedFrame>(FrameType::ProtobufMsg, 1, "t", 1, 1), true},
      {"derived class of a string frame", std::make_unique<LoggedTextFrame>(FrameType::JsonMsg, 1, "t", "x", 1, 1),
       true},
      {"Binary string frame", textFrame(FrameType::Binary, 1, 1), false},
      {"Routing string frame", textFrame(FrameType::Routing, 1, 1), false},
      {"untagged JsonMsg frame", bareFrame(FrameType::JsonMsg, 1, 1), false},
      {"start frame", startFrame(1), false},
      {"end frame", endFrame(1, 1), false},
      {"tagged frame of a type outside the enumeration",
       std::make_unique<framing::TaggedFrame>(static_cast<FrameType>(77), 1, "t", 1, 1), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(framing::isRootFrame(*row.frame), row.root);
  }
}

TEST(TransportException, CopyWithIdKeepsEverythingButTheIdentifier) {
  const TransportException original("boom", Severity::Critical, "SerializationStream::Test", 0);
  const TransportException copy(original, 77);
  EXPECT_STREQ(copy.what(), "boom");
  EXPECT_EQ(copy.severity(), Severity::Critical);
  EXPECT_EQ(copy.category(), "SerializationStream::Test");
  EXPECT_EQ(copy.messageID(), 77u);
  EXPECT_EQ(original.messageID(), 0u);
}

}  // namespace
