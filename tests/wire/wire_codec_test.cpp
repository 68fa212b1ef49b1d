// Round trips of the wire codec and the rules its encoder keeps.
#include "wire/wire_codec.h"

#include <cctype>
#include <functional>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

#include "testkit/frame_assembler.h"
#include "tests/support/carrier_frames.h"
#include "tests/wire/wire_fixtures.h"
#include "wire/wire_categories.h"

namespace orvell::msg_svc::wire::test {
namespace {

// Builds brackets of carrier frames and checks the bytes the encoder makes of them, both from a
// whole message and frame by frame through WireEncoder. The shapes feed the round trips, which
// decode each body, compare it with what the test assembler delivers and encode it again. The
// later tests take the refusals: frames out of order or of an unsupported kind, missing root
// frames, and limits. They also check what a WireEncoder still holds after a throw, since a caller
// may go on using it.
struct Shape {
  const char* name;
  std::function<std::unique_ptr<message::MultiMessage>()> build;
};

// GoogleTest finds this function by argument-dependent lookup and prints a failing parameter
// through it; without it the struct would be shown as raw bytes.
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// Gives 512 bytes in which each byte value occurs twice, so NUL and values above 0x7f are both
// covered.
std::string binaryBytes() {
  std::string bytes;
  for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<char>(i % 256));
  return bytes;
}

// Rows hold builders rather than messages because a test may need the same bracket twice, once to
// keep and once to consume.
const Shape shapes[] = {
    {"plain message", [] { return Bracket().text(FrameType::JsonMsg, "demo::TextMessage", "hello").close(); }},
    {"envelope with routing frame", [] { return sampleEnvelope(); }},
    {"end frame with the message name",
     [] { return Bracket().text(FrameType::JsonMsg, "demo::TextMessage", "x").close("demo::TextMessage"); }},
    {"start text", [] { return Bracket("t", 5, 9, "start text").text(FrameType::JsonMsg, "t", "x").close(); }},
    {"empty texts everywhere",
     [] { return Bracket("", 1, 0).text(FrameType::JsonMsg, "", "").text(FrameType::Routing, "", "").close(); }},
    {"binary bytes with NULs",
     [] {
       // The length 4 keeps the NUL inside the tag "b\0in". The tagged JsonMsg frame supplies the
       // root frame, without which the encoder would refuse the bracket.
       return Bracket()
           .tagged(FrameType::JsonMsg, "t")
           .text(FrameType::Binary, std::string("b\0in", 4), binaryBytes())
           .close();
     }},
    {"tagged frames without payload",
     [] { return Bracket().tagged(FrameType::ProtobufMsg, "pb::Thing").tagged(FrameType::Binary, "").close(); }},
    {"root after a binary frame, first of two routing frames",
     [] {
       // The payload frames get indices 1 to 5. Routing frames stand at 2 and 5, and the
       // ProtobufMsg and JsonMsg frames at 3 and 4 could both serve as root, so the decoder's
       // choice is compared with the assembler's where there is more than one candidate.
       return Bracket()
           .text(FrameType::Binary, "b", "x")
           .text(FrameType::Routing, "r1", "{}")
           .tagged(FrameType::ProtobufMsg, "pb")
           .text(FrameType::JsonMsg, "j", "{}")
           .text(FrameType::Routing, "r2", "{}")
           .close();
     }},
    {"largest identifiers",
     [] {
       // The message identifier is written in 8 bytes and the stream identifier in 4, so these
       // values show up any narrowing on the way.
       return Bracket("t", std::numeric_limits<unsigned long>::max(), std::numeric_limits<unsigned int>::max())
           .text(FrameType::JsonMsg, "t", "x")
           .close();
     }},
    {"many frames",
     [] {
       // The ProtobufMsg frame comes first because Binary frames alone give no root. With the
       // start and end frames the bracket has 3002 frames.
       Bracket bracket;
       bracket.tagged(FrameType::ProtobufMsg, "whole");
       for (int i = 0; i < 3000; ++i) bracket.text(FrameType::Binary, "part", std::to_string(i));
       return bracket.close();
     }},
    {"large frame", [] { return Bracket().text(FrameType::JsonMsg, "big", std::string(3u << 20, 'z')).close(); }},
};

// What the loopback pair would deliver for the same frames: the reference for the
// message fields the decoder sets.
std::unique_ptr<message::MultiMessage> assembled(std::unique_ptr<message::MultiMessage> written) {
  // Each add takes its frame over, which leaves empty slots in written. Only the result of the
  // last add, the one for the end frame, is returned.
  testkit::FrameAssembler assembler;
  std::unique_ptr<message::MultiMessage> result;
  for (auto& frame : written->frames) result = assembler.add(std::move(frame));
  return result;
}

// Holds no state of its own; each TEST_P on it runs once for each row of shapes.
class WireRoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(WireRoundTrip, DecodesToWhatTheAssemblerDeliversAndReencodesToTheSameBytes) {
  const auto written = GetParam().build();
  const std::string body = encode(*written);

  const auto decoded = decode(body);
  // The shape is built a second time because assembled moves the frames out, and written is still
  // needed for the comparison below.
  const auto reference = assembled(GetParam().build());
  ASSERT_TRUE(reference);
  expectSameFrames(*written, *decoded);
  EXPECT_TRUE(decoded->closed);
  EXPECT_EQ(reference->messageID, decoded->messageID);
  EXPECT_EQ(reference->messageName, decoded->messageName);
  EXPECT_EQ(reference->rootFrameIndex, decoded->rootFrameIndex);
  EXPECT_EQ(reference->routingFrameIndex, decoded->routingFrameIndex);
  EXPECT_EQ(body, encode(*decoded));
}

TEST_P(WireRoundTrip, FrameByFrameGivesTheSameBody) {
  const auto written = GetParam().build();
  WireEncoder encoder;
  for (const auto& frame : written->frames) encoder.append(*frame);
  EXPECT_EQ(written->frames.size(), encoder.frameCount());
  // The size is read before finish, which empties the encoder. Once the end frame is in, it must
  // already equal the length of the finished body.
  const std::size_t size = encoder.size();
  const std::string body = encoder.finish();
  EXPECT_EQ(size, body.size());
  EXPECT_EQ(encode(*written), body);
  EXPECT_EQ(0u, encoder.frameCount());
  EXPECT_EQ(0u, encoder.size());
}

// GoogleTest accepts only letters, digits and underscores in test names, so the generator drops
// everything else: "plain message" becomes "plainmessage". Names must stay distinct after that, or
// registration fails.
INSTANTIATE_TEST_SUITE_P(Shapes, WireRoundTrip, ::testing::ValuesIn(shapes), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    // The cast matters because isalnum is undefined for negative char values.
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
});

TEST(WireLayout, TheEncoderWritesTheDocumentedBytes) {
  // These arguments match the values RawBody writes by default: tag "tag", message 42, stream 7,
  // text "text", and an empty start text and end name. Change one side only and the bytes differ.
  const auto written = Bracket("tag", 42, 7).text(FrameType::JsonMsg, "tag", "text").close();
  const std::string expected = RawBody().header(3).start().text(1).end(2).bytes();
  EXPECT_EQ(expected, encode(*written));
}

// Each row appends frames to an encoder; the last append must fail with the category.
struct EncodeFault {
  const char* name;
  std::function<std::vector<std::unique_ptr<framing::Frame>>()> frames;
  const char* category;
};

std::unique_ptr<framing::Frame> start() { return std::make_unique<framing::StartMessage>(1, "t", 42, ""); }
std::unique_ptr<framing::Frame> text(unsigned long index, FrameType type = FrameType::JsonMsg) {
  return std::make_unique<framing::StringFrame>(type, 1, "t", "x", 42, index);
}
std::unique_ptr<framing::Frame> end(unsigned long index) { return std::make_unique<framing::EndMessage>(1, index, ""); }
// Takes functions rather than frames and calls them in argument order, which the comma fold
// guarantees, so a frame's position in the result is its append order. Pointers to derived frame
// classes convert to the base pointer on push_back.
template <class... F>
std::vector<std::unique_ptr<framing::Frame>> list(F... frames) {
  std::vector<std::unique_ptr<framing::Frame>> out;
  (out.push_back(frames()), ...);
  return out;
}

// In each row the frames before the last form a valid beginning, so just the last one can be
// refused. In "skipped index", for example, the start frame takes index 0 and the next frame
// arrives with 2 where 1 is due.
const EncodeFault encodeFaults[] = {
    {"payload first", [] { return list([] { return text(0); }); }, category::encodeStartNotFirst},
    {"end first", [] { return list([] { return end(0); }); }, category::encodeStartNotFirst},
    {"second start", [] { return list(start, start); }, category::encodeStartNotFirst},
    {"frame after the end",
     [] {
       // The last frame carries index 3, the correct next number, so the refusal can only come
       // from its place after the end frame.
       return list(
           start, [] { return text(1); }, [] { return end(2); }, [] { return text(3); });
     },
     category::encodeEndNotLast},
    {"skipped index", [] { return list(start, [] { return text(2); }); }, category::encodeFrameIndex},
    {"end count off by one",
     [] {
       // Two frames precede the end frame, so its count would have to be 2.
       return list(
           start, [] { return text(1); }, [] { return end(1); });
     },
     category::encodeEndCount},
    {"bare frame",
     [] { return list(start, [] { return std::make_unique<framing::Frame>(FrameType::JsonMsg, 1, 42, 1); }); },
     category::encodeUnsupportedFrame},
    {"tagged frame typed Start",
     [] { return list(start, [] { return std::make_unique<framing::TaggedFrame>(FrameType::Start, 1, "t", 42, 1); }); },
     category::encodeUnsupportedFrame},
    {"tagged frame typed End",
     [] { return list(start, [] { return std::make_unique<framing::TaggedFrame>(FrameType::End, 1, "t", 42, 1); }); },
     category::encodeUnsupportedFrame},
    {"frame type the carrier does not define",
     [] { return list(start, [] { return text(1, static_cast<FrameType>(77)); }); }, category::encodeUnsupportedFrame},
    {"end right after the start (no root frame)", [] { return list(start, [] { return end(1); }); },
     category::encodeNoRootFrame},
    {"end after Binary and Routing payloads only (no root frame)",
     [] {
       // The indices and the end count of 3 are all correct, which leaves the missing root frame
       // as the one fault.
       return list(
           start, [] { return text(1, FrameType::Binary); }, [] { return text(2, FrameType::Routing); },
           [] { return end(3); });
     },
     category::encodeNoRootFrame},
};

TEST(WireEncoder, RefusesWhatTheDecoderWouldReject) {
  for (const auto& fault : encodeFaults) {
    SCOPED_TRACE(fault.name);
    auto frames = fault.frames();
    WireEncoder encoder;
    // Appends all but the last frame outside the try block, so an early refusal fails the test
    // instead of passing for the expected one. A row with one frame skips the loop.
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) encoder.append(*frames[i]);
    const std::size_t sizeBefore = encoder.size();
    try {
      encoder.append(*frames.back());
      ADD_FAILURE() << "append did not throw";
    } catch (const stream::TransportException& error) {
      EXPECT_EQ(fault.category, error.category());
      EXPECT_EQ(stream::Severity::Error, error.severity());
    }
    // The failed frame left nothing behind.
    EXPECT_EQ(sizeBefore, encoder.size());
    EXPECT_EQ(frames.size() - 1, encoder.frameCount());
  }
}

// At the default limits and at limits of its own, a bracket the decoder would refuse for
// its size or its frame count is refused by the encoder, frame by frame and whole, with
// the encode category of the same limit; one at the limit passes both.
TEST(WireEncoder, RefusesExactlyWhatTheDecoderRefusesAtItsLimits) {
  const std::size_t maxBytes = DecodeLimits{}.maxMessageBytes;
  const std::size_t maxFrames = DecodeLimits{}.maxFrames;
  // The encoded length with an empty text, here 100 bytes: 9 for the header, 43 for the start
  // frame, 26 for the text frame and 22 for the end frame. Each filler byte adds one, so
  // sized(200) uses 100 of them. A total below the overhead would wrap around.
  const std::size_t overhead = encode(*Bracket().text(FrameType::JsonMsg, "", "").close()).size();
  const auto sized = [&](std::size_t total) {
    return Bracket().text(FrameType::JsonMsg, "", std::string(total - overhead, 'x')).close();
  };
  const auto frames = [](std::size_t count) {
    Bracket bracket;
    // Counting starts at 2 because the start and end frames are part of count; frames(6) adds four
    // payload frames.
    for (std::size_t i = 2; i < count; ++i) bracket.text(FrameType::JsonMsg, "", "");
    return bracket.close();
  };
  // Each small case crosses one limit only: sized messages have 3 frames, and frames(6) encodes to
  // 178 bytes, below the 200 allowed.
  DecodeLimits small;
  small.maxMessageBytes = 200;
  small.maxFrames = 5;
  DecodeLimits unlimited;
  unlimited.maxMessageBytes = std::numeric_limits<std::size_t>::max();
  unlimited.maxFrames = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* name;
    std::function<std::unique_ptr<message::MultiMessage>()> message;
    DecodeLimits limits;
    const char* encodeCategory;  // nullptr: taken
    const char* decodeCategory;
  };
  const Case cases[] = {
      {"a body of 16 MiB", [&] { return sized(maxBytes); }, {}, nullptr, nullptr},
      {"a body one byte over 16 MiB",
       [&] { return sized(maxBytes + 1); },
       {},
       category::encodeTooLarge,
       category::decodeTooLarge},
      {"65,536 frames", [&] { return frames(maxFrames); }, {}, nullptr, nullptr},
      {"65,537 frames",
       [&] { return frames(maxFrames + 1); },
       {},
       category::encodeTooManyFrames,
       category::decodeTooManyFrames},
      {"a body at a limit of its own", [&] { return sized(200); }, small, nullptr, nullptr},
      {"a body over a limit of its own", [&] { return sized(201); }, small, category::encodeTooLarge,
       category::decodeTooLarge},
      {"frames over a limit of its own", [&] { return frames(6); }, small, category::encodeTooManyFrames,
       category::decodeTooManyFrames},
  };
  // Turns the outcome of a call into text: the category of a TransportException, or an empty
  // string when nothing is thrown. Other exceptions pass through and fail the test.
  const auto categoryOf = [](const std::function<void()>& call) -> std::string {
    try {
      call();
    } catch (const stream::TransportException& error) {
      return error.category();
    }
    return "";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wireMessage = c.message();
    // Encoded without limits, because the decoder needs an oversized body to refuse and the
    // limited encoder would not produce one.
    const std::string body = encode(*wireMessage, unlimited);
    EXPECT_EQ(categoryOf([&] { decode(body, c.limits); }), c.decodeCategory ? c.decodeCategory : "");
    EXPECT_EQ(categoryOf([&] { encode(*wireMessage, c.limits); }), c.encodeCategory ? c.encodeCategory : "");
    WireEncoder encoder(c.limits);
    EXPECT_EQ(categoryOf([&] {
                for (const auto& frame : wireMessage->frames) encoder.append(*frame);
                // Reached only when no append has thrown, so the bodies are compared just in the
                // cases that are within the limits.
                EXPECT_EQ(encoder.finish(), body);
              }),
              c.encodeCategory ? c.encodeCategory : "");
  }
}

// The byte form keeps the carriers' root frame rule: a bracket without a root frame never
// becomes a body, and one with a root decodes with the root where a carrier finds it.
TEST(WireEncoder, EncodesExactlyTheShapesWithARootFrame) {
  for (const carrier_test::RootShape& shape : carrier_test::kRootShapes) {
    SCOPED_TRACE(shape.name);
    const auto frames = carrier_test::bracketFrames(5, shape.payload);
    // The letter 'u' in a shape's payload string marks an untagged frame, which changes the
    // category expected below.
    const bool untagged = std::string(shape.payload).find('u') != std::string::npos;
    WireEncoder encoder;
    try {
      for (const auto& frame : frames) encoder.append(*frame);
      const auto decoded = decode(encoder.finish());
      EXPECT_EQ(decoded->rootFrameIndex, shape.root);
      EXPECT_FALSE(untagged) << "an untagged frame has no byte form";
    } catch (const stream::TransportException& error) {
      // An untagged frame has no byte form at all; every other shape fails only for want of a root.
      if (untagged) {
        EXPECT_EQ(error.category(), category::encodeUnsupportedFrame);
      } else {
        EXPECT_EQ(error.category(), category::encodeNoRootFrame);
        // A root of 0 means there is none, since index 0 belongs to the start frame.
        EXPECT_EQ(shape.root, 0u);
      }
      EXPECT_EQ(error.messageID(), 5u);
    }
  }
}

TEST(WireEncoder, AFailedAppendLeavesABracketThatStillEncodes) {
  const auto written = sampleEnvelope();
  WireEncoder encoder;
  encoder.append(*written->frames[0]);
  // Frame 2 arrives where index 1 is due. The loop below then appends it again in its proper
  // place, and the body must equal one built without the failure.
  EXPECT_THROW(encoder.append(*written->frames[2]), stream::TransportException);
  for (std::size_t i = 1; i < written->frames.size(); ++i) encoder.append(*written->frames[i]);
  EXPECT_EQ(encode(*written), encoder.finish());
}

TEST(WireEncoder, FinishWithoutEndKeepsTheFrames) {
  const auto written = sampleEnvelope();
  WireEncoder encoder;
  encoder.append(*written->frames[0]);
  try {
    encoder.finish();
    ADD_FAILURE() << "finish did not throw";
  } catch (const stream::TransportException& error) {
    EXPECT_EQ(category::encodeIncomplete, error.category());
    EXPECT_EQ(written->messageID, error.messageID());
  }
  // The failed finish keeps the start frame, so a caller could still complete the bracket; reset
  // is what discards it.
  EXPECT_EQ(1u, encoder.frameCount());
  encoder.reset();
  EXPECT_EQ(0u, encoder.frameCount());
  EXPECT_EQ(0u, encoder.size());
}

TEST(WireEncoder, EncodesOneBracketAfterAnother) {
  const auto first = sampleEnvelope();
  const auto second = Bracket("other", 7).tagged(FrameType::JsonMsg, "other").close();
  WireEncoder encoder;
  for (const auto& frame : first->frames) encoder.append(*frame);
  EXPECT_EQ(encode(*first), encoder.finish());
  // No reset is needed in between: finish left the encoder empty, so it accepts a new start frame
  // at index 0.
  for (const auto& frame : second->frames) encoder.append(*frame);
  EXPECT_EQ(encode(*second), encoder.finish());
}

// A frame class of the carrier's, derived from StringFrame, travels as the StringFrame it is.
class LoggedTextFrame : public framing::StringFrame {
 public:
  using StringFrame::StringFrame;
};

TEST(WireEncode, ADerivedFrameClassTravelsAsItsBase) {
  // Close has already added an end frame that counts one frame. After the insertion two frames
  // precede it, so it is replaced by one with count 2, and its message identifier is set again by
  // hand.
  auto written = Bracket().close();
  written->frames.insert(written->frames.begin() + 1,
                         std::make_unique<LoggedTextFrame>(FrameType::JsonMsg, 1001, "t", "text", 42, 1));
  written->frames.back() = std::make_unique<framing::EndMessage>(1001, 2, "");
  written->frames.back()->messageID = 42;
  // It is the root frame, as the StringFrame it is.
  WireEncoder encoder;
  encoder.append(*written->frames[0]);
  encoder.append(*written->frames[1]);
  EXPECT_TRUE(encoder.hasRootFrame());
  const auto decoded = decode(encode(*written));
  EXPECT_EQ(1u, decoded->rootFrameIndex);
  // The expected frame is a plain StringFrame because expectSameFrame compares the dynamic types,
  // and the derived class does not survive the trip.
  const framing::StringFrame expected(FrameType::JsonMsg, 1001, "t", "text", 42, 1);
  expectSameFrame(expected, *decoded->frames[1]);
}

TEST(WireEncode, AnEmptiedSlotIsNamed) {
  auto written = sampleEnvelope();
  // Takes the routing frame out and drops it, leaving a null pointer at index 1 that encode must
  // report instead of following.
  written->moveFrame<framing::StringFrame>(1);
  try {
    encode(*written);
    ADD_FAILURE() << "encode did not throw";
  } catch (const stream::TransportException& error) {
    EXPECT_EQ(category::encodeEmptyFrame, error.category());
    EXPECT_EQ(written->messageID, error.messageID());
  }
}

TEST(WireEncode, AnOpenMessageWithAWholeBracketEncodes) {
  auto written = sampleEnvelope();
  // Encoding goes by the frames present, not by the closed flag.
  written->closed = false;
  EXPECT_NO_THROW(decode(encode(*written)));
}

}  // namespace
}  // namespace orvell::msg_svc::wire::test
