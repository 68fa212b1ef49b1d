// STAND-IN: carrier framing (see frames.h).
#include "interfaces/carrier/frames.h"

namespace orvell::zentari::carrier::framing {

const char* toString(FrameType type) noexcept {
  switch (type) {
    case FrameType::Start: return "Start";
    case FrameType::End: return "End";
    case FrameType::ProtobufMsg: return "ProtobufMsg";
    case FrameType::JsonMsg: return "JsonMsg";
    case FrameType::Binary: return "Binary";
    case FrameType::Routing: return "Routing";
  }
  // Reached when the value matches no enumerator, for example 3 cast to FrameType.
  return "Unknown";
}

// Each destructor is its class's only virtual function defined outside the class, so toolchains
// that use key functions emit the vtable and type information here.
Frame::~Frame() = default;
StartMessage::~StartMessage() = default;
EndMessage::~EndMessage() = default;
TaggedFrame::~TaggedFrame() = default;
StringFrame::~StringFrame() = default;

}  // namespace orvell::zentari::carrier::framing
