/*
 * Checks how single frames are put together into whole messages. Each case spells a frame sequence
 * as a string of letters, which the parameterised test turns into frames and feeds to one
 * assembler, collecting every message it hands back. The results are compared with the expected
 * root and routing positions and with the error counters. Separate tests cover reset and the empty
 * frame.
 */
#include "testkit/frame_assembler.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/carrier_frames.h"

namespace {

using namespace carrier_test;
using orvell::msg_svc::testkit::FrameAssembler;
using orvell::zentari::carrier::message::MultiMessage;

struct Expected {
  unsigned long messageID;
  std::size_t frames;
  // Positions count from the start frame, which is at 0. A root or routing of 0 therefore means
  // the message has none.
  unsigned long root;
  unsigned long routing;
};

struct Case {
  const char* name;
  // S start (new id each), E end, J/P JSON/Protobuf string frame, R routing frame,
  // B binary tagged frame, u JsonMsg frame that is not tagged.
  std::string sequence;
  std::vector<Expected> messages;
  // Counts brackets cut off by a new start frame. One still open when the sequence ends is not an
  // error and is not counted.
  unsigned long droppedBrackets;
  unsigned long strayFrames;
};
// Named by its case: GoogleTest would otherwise print the raw bytes, padding included,
// which memcheck reports as reads of uninitialised memory.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AssemblerRules : public ::testing::TestWithParam<Case> {};

TEST_P(AssemblerRules, YieldsClosedMessagesWithRootAndRoutingPositions) {
  const Case& c = GetParam();
  FrameAssembler assembler;
  std::vector<std::unique_ptr<MultiMessage>> out;
  unsigned long id = 100;
  unsigned long index = 0;
  for (char code : c.sequence) {
    std::unique_ptr<Frame> frame;
    switch (code) {
      case 'S':
        // Raised before use, so the first bracket has id 101, the second 102. A frame ahead of any
        // start carries 100.
        ++id;
        frame = startFrame(id, "Tag" + std::to_string(id));
        // Indexes begin again at 0 in each bracket, and the increment after the switch gives the
        // next frame 1. The check of frameIndex against the position in the message depends on
        // this.
        index = 0;
        break;
      case 'E': frame = endFrame(id, index); break;
      case 'J': frame = textFrame(FrameType::JsonMsg, id, index); break;
      case 'P': frame = textFrame(FrameType::ProtobufMsg, id, index); break;
      case 'R': frame = textFrame(FrameType::Routing, id, index); break;
      case 'B': frame = textFrame(FrameType::Binary, id, index); break;
      case 'u': frame = bareFrame(FrameType::JsonMsg, id, index); break;
      default: FAIL() << "bad code " << code;
    }
    ++index;
    // add returns a message just for the frame that closes a bracket, and null otherwise.
    if (auto done = assembler.add(std::move(frame))) out.push_back(std::move(done));
  }

  ASSERT_EQ(out.size(), c.messages.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    const MultiMessage& m = *out[i];
    const Expected& e = c.messages[i];
    EXPECT_TRUE(m.closed);
    EXPECT_EQ(m.messageID, e.messageID);
    EXPECT_EQ(m.messageName, "Tag" + std::to_string(e.messageID));
    // An assertion rather than an expectation, because front() and back() below need a message
    // that has frames.
    ASSERT_EQ(m.frames.size(), e.frames);
    EXPECT_EQ(m.frames.front()->type(), FrameType::Start);
    EXPECT_EQ(m.frames.back()->type(), FrameType::End);
    for (std::size_t f = 0; f < m.frames.size(); ++f) {
      EXPECT_EQ(m.frames[f]->frameIndex(), f);
      EXPECT_EQ(m.frames[f]->messageID, e.messageID);
    }
    EXPECT_EQ(m.rootFrameIndex, e.root);
    EXPECT_EQ(m.routingFrameIndex, e.routing);
  }
  EXPECT_EQ(assembler.droppedBrackets(), c.droppedBrackets);
  EXPECT_EQ(assembler.strayFrames(), c.strayFrames);
  EXPECT_EQ(assembler.errorCount(), c.droppedBrackets + c.strayFrames);
}

// In JSJEEB the first J comes before any bracket, SJE forms message 101, and the last E and B
// follow its end: one message and three stray frames. In SJSRPE the second S drops bracket 101, so
// message 102 alone comes out, with its routing at 1 and its root at 2.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AssemblerRules,
    ::testing::Values(Case{"message", "SJE", {{101, 3, 1, 0}}, 0, 0}, Case{"envelope", "SRJE", {{101, 4, 2, 1}}, 0, 0},
                      Case{"firstRootWins", "SRPJE", {{101, 5, 2, 1}}, 0, 0},
                      Case{"firstRoutingWins", "SRRJE", {{101, 5, 3, 1}}, 0, 0},
                      Case{"untaggedIsNoRoot", "SuJE", {{101, 4, 2, 0}}, 0, 0},
                      Case{"noRootNoRouting", "SBE", {{101, 3, 0, 0}}, 0, 0},
                      Case{"emptyBracket", "SE", {{101, 2, 0, 0}}, 0, 0},
                      Case{"startInsideBracketDropsIt", "SJSRPE", {{102, 4, 2, 1}}, 1, 0},
                      Case{"framesOutsideBracketsDropped", "JSJEEB", {{101, 3, 1, 0}}, 0, 3},
                      Case{"strayEndOnly", "E", {}, 0, 1}, Case{"unfinishedBracketYieldsNothing", "SRJ", {}, 0, 0},
                      Case{"twoMessagesIndependentIndexes", "SRJESPE", {{101, 4, 2, 1}, {102, 3, 1, 0}}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FrameAssembler, ResetDropsUnfinishedBracketWithoutCountingAnError) {
  FrameAssembler assembler;
  assembler.add(startFrame(5));
  assembler.add(textFrame(FrameType::JsonMsg, 5, 1));
  EXPECT_TRUE(assembler.inBracket());
  EXPECT_TRUE(assembler.reset());
  // The second call finds no open bracket and says so by returning false.
  EXPECT_FALSE(assembler.reset());
  EXPECT_EQ(assembler.add(endFrame(5, 2)), nullptr);  // now outside any bracket
  // The one error is the end frame that arrived after the reset. The two frames dropped by the
  // reset add nothing.
  EXPECT_EQ(assembler.errorCount(), 1u);
}

TEST(FrameAssembler, RejectsEmptyFrame) {
  FrameAssembler assembler;
  EXPECT_THROW(assembler.add(nullptr), std::invalid_argument);
}

}  // namespace
