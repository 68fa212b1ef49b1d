// Frame builders shared by the carrier stand-in tests: short names for the frames a
// serialization stream writes, so a test reads as the frame sequence it sends.
#pragma once

#include <memory>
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

}  // namespace carrier_test
