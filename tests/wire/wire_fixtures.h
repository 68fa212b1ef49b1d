// Test helpers of the wire codec tests: a builder of wire messages from the carrier's frame
// types, a frame-by-frame comparison, and RawBody, which spells bodies byte by byte as
// wire/FORMAT.md describes them (so hostile bodies can be written that no encoder makes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/message.h"
#include "wire/detail/wire_format.h"

namespace orvell::msg_svc::wire::test {

namespace framing = orvell::zentari::carrier::framing;
namespace message = orvell::zentari::carrier::message;
using framing::FrameType;

// The frames of one bracket, written the way the serialization layer writes them: each
// frame's index is its position, the end frame counts the frames before it.
class Bracket {
 public:
  explicit Bracket(std::string tag = "demo::TextMessage", unsigned long messageID = 42, unsigned int streamId = 1001,
                   std::string startText = "")
      : messageID_(messageID), streamId_(streamId), tag_(std::move(tag)) {
    frames_.push_back(std::make_unique<framing::StartMessage>(streamId_, tag_, messageID_, startText));
  }

  Bracket& text(FrameType type, const std::string& tag, const std::string& text) {
    frames_.push_back(std::make_unique<framing::StringFrame>(type, streamId_, tag, text, messageID_, frames_.size()));
    return *this;
  }
  Bracket& tagged(FrameType type, const std::string& tag) {
    frames_.push_back(std::make_unique<framing::TaggedFrame>(type, streamId_, tag, messageID_, frames_.size()));
    return *this;
  }
  // Adds the end frame; the message is closed as a carrier delivers it.
  std::unique_ptr<message::MultiMessage> close(const std::string& name = "") {
    auto end = std::make_unique<framing::EndMessage>(streamId_, frames_.size(), name);
    end->messageID = messageID_;
    frames_.push_back(std::move(end));
    auto wireMessage = std::make_unique<message::MultiMessage>(messageID_, tag_);
    wireMessage->frames = std::move(frames_);
    wireMessage->closed = true;
    return wireMessage;
  }

 private:
  unsigned long messageID_;
  unsigned int streamId_;
  std::string tag_;
  std::vector<std::unique_ptr<framing::Frame>> frames_;
};

// A routing document as RoutingSerializer writes it, about 250 bytes.
inline const std::string routingDocument =
    R"({"dstExchange":"orders-exchange.eu-west-1","dstQueue":"orders.priority.incoming",)"
    R"("id":"0x1a2b3c4d5e6f7081 0x92a3b4c5d6e7f809","requestReply":true,)"
    R"("srcExchange":"checkout-service.client-exchange","srcQueue":"replies-checkout-7f3a9c2e"})";

// The typical envelope as the session demo writes it: start, routing document (the routing
// serializer leaves its tag empty), one message frame, end with the message name.
inline std::unique_ptr<message::MultiMessage> sampleEnvelope() {
  return Bracket("demo::TextMessage", 0x1122334455667788ul, 1001)
      .text(FrameType::Routing, "", routingDocument)
      .text(FrameType::JsonMsg, "demo::TextMessage", "request 7 from thread 2")
      .close("demo::TextMessage");
}

inline void expectSameFrame(const framing::Frame& expected, const framing::Frame& actual) {
  EXPECT_EQ(typeid(expected), typeid(actual));
  EXPECT_EQ(expected.type(), actual.type());
  EXPECT_EQ(expected.streamId(), actual.streamId());
  EXPECT_EQ(expected.messageID, actual.messageID);
  EXPECT_EQ(expected.frameIndex(), actual.frameIndex());
  if (const auto* start = dynamic_cast<const framing::StartMessage*>(&expected)) {
    const auto& other = dynamic_cast<const framing::StartMessage&>(actual);
    EXPECT_EQ(start->tag(), other.tag());
    EXPECT_EQ(start->startText(), other.startText());
  } else if (const auto* end = dynamic_cast<const framing::EndMessage*>(&expected)) {
    EXPECT_EQ(end->tag(), dynamic_cast<const framing::EndMessage&>(actual).tag());
  } else if (const auto* tagged = dynamic_cast<const framing::TaggedFrame*>(&expected)) {
    EXPECT_EQ(tagged->tag(), dynamic_cast<const framing::TaggedFrame&>(actual).tag());
    if (const auto* text = dynamic_cast<const framing::StringFrame*>(&expected)) {
      EXPECT_EQ(text->dataString(), dynamic_cast<const framing::StringFrame&>(actual).dataString());
    }
  }
}

inline void expectSameFrames(const message::Message& expected, const message::Message& actual) {
  ASSERT_EQ(expected.frames.size(), actual.frames.size());
  for (std::size_t i = 0; i < expected.frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    expectSameFrame(*expected.frames[i], *actual.frames[i]);
  }
}

// A body written field by field, independently of the encoder.
class RawBody {
 public:
  RawBody& header(std::uint32_t count, std::uint8_t version = format::version) {
    bytes_.append(format::magic, sizeof(format::magic));
    return u8(version).u32(count);
  }
  RawBody& frame(std::uint8_t type, std::uint8_t flags, std::uint32_t index, const std::vector<std::string>& strings,
                 std::uint64_t messageID = 42, std::uint32_t streamId = 7) {
    u8(type).u8(flags).u32(streamId).u64(messageID).u32(index);
    for (const auto& s : strings) u32(static_cast<std::uint32_t>(s.size())).raw(s);
    return *this;
  }
  RawBody& start(std::uint32_t index = 0) { return frame(1, 0, index, {"tag", ""}); }
  RawBody& text(std::uint32_t index, std::uint8_t type = 11) { return frame(type, 1, index, {"tag", "text"}); }
  RawBody& end(std::uint32_t index) { return frame(2, 0, index, {""}); }
  RawBody& u8(std::uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
  }
  RawBody& u32(std::uint32_t v) { return little(v, 4); }
  RawBody& u64(std::uint64_t v) { return little(v, 8); }
  RawBody& raw(const std::string& s) {
    bytes_ += s;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  RawBody& little(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return *this;
  }
  std::string bytes_;
};

}  // namespace orvell::msg_svc::wire::test
