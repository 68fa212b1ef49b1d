// Frame builders shared by the carrier stand-in tests: short names for the frames a
// serialization stream writes, so a test reads as the frame sequence it sends.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/message_stream.h"

namespace carrier_test {

namespace framing = orvell::zentari::carrier::framing;
using framing::Frame;
using framing::FrameType;

inline constexpr unsigned int kStreamId = 1001;

inline std::unique_ptr<Frame> startFrame(unsigned long messageID, const std::string& tag = "Ping") {
  return std::make_unique<framing::StartMessage>(kStreamId, tag, messageID, "start");
}

inline std::unique_ptr<Frame> endFrame(unsigned long messageID, unsigned long frameCount) {
  auto frame = std::make_unique<framing::EndMessage>(kStreamId, frameCount, "");
  frame->messageID = messageID;
  return frame;
}

inline std::unique_ptr<Frame> textFrame(FrameType type, unsigned long messageID, unsigned long index,
                                        const std::string& text = "{}") {
  return std::make_unique<framing::StringFrame>(type, kStreamId, "tag", text, messageID, index);
}

// A frame of a payload type that is not a TaggedFrame.
inline std::unique_ptr<Frame> bareFrame(FrameType type, unsigned long messageID, unsigned long index) {
  return std::make_unique<Frame>(type, kStreamId, messageID, index);
}

// A routing document the receiver decodes, addressed to `exchange` and `queue`.
inline std::string routingDocument(const std::string& exchange, const std::string& queue) {
  return "{\"dstExchange\":\"" + exchange + "\",\"dstQueue\":\"" + queue +
         "\",\"id\":\"0x1 0x2\",\"requestReply\":false,\"srcExchange\":\"a\",\"srcQueue\":\"b\"}";
}

// Writes start, routing, one JSON payload frame carrying `text`, end: root 2, routing 1.
inline void writeEnvelope(orvell::zentari::carrier::message::MessageStream& stream, unsigned long messageID,
                          const std::string& text = "{}") {
  std::vector<std::unique_ptr<Frame>> frames;
  frames.push_back(startFrame(messageID));
  frames.push_back(textFrame(FrameType::Routing, messageID, 1, "routing"));
  frames.push_back(textFrame(FrameType::JsonMsg, messageID, 2, text));
  frames.push_back(endFrame(messageID, 3));
  for (auto& frame : frames) stream.writeFrame(frame);
}

// The frames of one bracket: start, one payload frame per code, end. Codes: J JsonMsg and
// P ProtobufMsg string frames (their text is `payloadText`), B Binary, R Routing (its text
// is `routingText`), u a JsonMsg frame that is not tagged.
inline std::vector<std::unique_ptr<Frame>> bracketFrames(unsigned long messageID, const std::string& payload,
                                                         const std::string& routingText = "routing",
                                                         const std::string& payloadText = "{}") {
  std::vector<std::unique_ptr<Frame>> frames;
  frames.push_back(startFrame(messageID));
  for (char code : payload) {
    const unsigned long index = frames.size();
    switch (code) {
      case 'J': frames.push_back(textFrame(FrameType::JsonMsg, messageID, index, payloadText)); break;
      case 'P': frames.push_back(textFrame(FrameType::ProtobufMsg, messageID, index, payloadText)); break;
      case 'B': frames.push_back(textFrame(FrameType::Binary, messageID, index)); break;
      case 'R': frames.push_back(textFrame(FrameType::Routing, messageID, index, routingText)); break;
      case 'u': frames.push_back(bareFrame(FrameType::JsonMsg, messageID, index)); break;
      default: throw std::invalid_argument(std::string("bracketFrames: unknown code ") + code);
    }
  }
  frames.push_back(endFrame(messageID, frames.size()));
  return frames;
}

// The shapes of a message that every carrier must either deliver with its root frame
// found, or refuse on the writer's side (root 0): a root frame is a tagged JsonMsg or
// ProtobufMsg frame, and only that.
struct RootShape {
  const char* name;
  const char* payload;  // bracketFrames codes
  unsigned long root;   // the position of the root frame; 0: the message is refused
};

inline const RootShape kRootShapes[] = {
    {"JsonMsg", "J", 1},      {"ProtobufMsg", "P", 1},
    {"envelope", "RJ", 2},    {"root after Binary and untagged frames", "BuP", 3},
    {"Binary", "B", 0},       {"untagged JsonMsg", "u", 0},
    {"Routing only", "R", 0}, {"no payload frame", "", 0},
};

}  // namespace carrier_test
