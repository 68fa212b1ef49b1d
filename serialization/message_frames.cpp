// Start and end frames. A frame the carrier does not take over (or that is still ours
// when writeFrame throws) is destroyed by its owning pointer here.
#include "serialization/message_frames.h"

#include "interfaces/carrier/frames.h"

namespace orvell::msg_svc::serialization {

namespace framing = zentari::carrier::framing;

void sendMessageStart(const std::shared_ptr<zentari::carrier::message::MessageStream>& stream, unsigned int streamId,
                      unsigned long messageID, const std::string& tag, const std::string& startText) {
  std::unique_ptr<framing::Frame> frame = std::make_unique<framing::StartMessage>(streamId, tag, messageID, startText);
  stream->writeFrame(frame);
}

void sendMessageEnd(const std::shared_ptr<zentari::carrier::message::MessageStream>& stream, unsigned int streamId,
                    unsigned long messageID, unsigned long frameIndex, const std::string& tag, bool sendTag) {
  auto end = std::make_unique<framing::EndMessage>(streamId, frameIndex, sendTag ? tag : std::string());
  // The end frame's constructor has no identifier argument.
  end->messageID = messageID;
  std::unique_ptr<framing::Frame> frame = std::move(end);
  stream->writeFrame(frame);
}

}  // namespace orvell::msg_svc::serialization
