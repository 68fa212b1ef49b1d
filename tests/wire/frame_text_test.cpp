// The one-line frame text of each kind of frame.
#include "wire/frame_text.h"

#include <gtest/gtest.h>

#include "tests/wire/wire_fixtures.h"

namespace orvell::msg_svc::wire::test {
namespace {

// Checks the one-line text that describe gives for a frame, row by row from a fixed table. Each
// row holds a function that builds its frame, and the test calls it, describes the result and
// compares the whole line, spacing included.
struct Line {
  const char* name;
  std::function<std::unique_ptr<framing::Frame>()> frame;
  const char* text;
};

const Line lines[] = {
    {"start", [] { return std::make_unique<framing::StartMessage>(1001, "demo::Text", 7, ""); },
     R"(frame 0  Start    stream 1001  message 7  tag "demo::Text")"},
    {"start with a start text", [] { return std::make_unique<framing::StartMessage>(1, "t", 7, "hello"); },
     R"(frame 0  Start    stream 1  message 7  tag "t"  text "hello")"},
    {"end",
     [] {
       // The constructor gets no message identifier, so the row sets it afterwards to have
       // "message 7" in the line.
       auto end = std::make_unique<framing::EndMessage>(1001, 3, "demo::Text");
       end->messageID = 7;
       return end;
     },
     R"(frame 3  End      stream 1001  message 7  (frames before it: 3)  name "demo::Text")"},
    {"routing text without a tag",
     [] { return std::make_unique<framing::StringFrame>(FrameType::Routing, 1001, "", "{\"a\":1}", 7, 1); },
     R"(frame 1  Routing  stream 1001  message 7  {"a":1})"},
    {"message text with a tag",
     [] { return std::make_unique<framing::StringFrame>(FrameType::JsonMsg, 1001, "demo::Text", "hi", 7, 2); },
     R"(frame 2  JsonMsg  stream 1001  message 7  tag "demo::Text"  hi)"},
    {"tagged frame without payload",
     [] { return std::make_unique<framing::TaggedFrame>(FrameType::ProtobufMsg, 5, "pb::Thing", 7, 1); },
     R"(frame 1  ProtobufMsg stream 5  message 7  tag "pb::Thing")"},
    {"control bytes are escaped",
     [] {
       // The explicit length 9 keeps the NUL after the "a"; built from the literal alone, the
       // string would end there. The expected line shows 0x0a, 0x00, 0x1b and 0x7f as \x escapes,
       // while the two UTF-8 bytes c3 a9 pass through unchanged.
       return std::make_unique<framing::StringFrame>(FrameType::Binary, 5, std::string("t\n", 2),
                                                     std::string("a\0\x1b[2J\x7f\xc3\xa9", 9), 7, 1);
     },
     "frame 1  Binary   stream 5  message 7  tag \"t\\x0a\"  a\\x00\\x1b[2J\\x7f\xc3\xa9"},
};

TEST(FrameText, OneLinePerFrame) {
  for (const auto& line : lines) {
    SCOPED_TRACE(line.name);
    EXPECT_EQ(line.text, describe(*line.frame()));
  }
}

}  // namespace
}  // namespace orvell::msg_svc::wire::test
