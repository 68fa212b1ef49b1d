// STAND-IN for the carrier team's framing library (orvell::zentari::carrier::framing):
// the one rule of which frame of a wire message is its root frame, the frame whose tag
// names the serializer that rebuilds the message. Every carrier locates the root with it
// when it delivers a message and refuses, on the writer's side, a message that has none;
// the serialization layer's reader fails a delivered message without one.
#pragma once

#include "interfaces/carrier/frames.h"
#include "interfaces/standins_export.h"

namespace orvell::zentari::carrier::framing {

/// Whether a payload frame of this type can be a wire message's root frame: true for
/// ProtobufMsg and JsonMsg, false for Binary, Routing, Start and End (and values outside
/// the enumeration).
constexpr bool isRootFrameType(FrameType type) noexcept {
  return type == FrameType::ProtobufMsg || type == FrameType::JsonMsg;
}

/// Whether the frame can be a wire message's root frame: a TaggedFrame (a StringFrame, or
/// a class derived from either) whose type isRootFrameType accepts. The root frame of a
/// message is the first such frame after its start frame; a message without one is refused
/// by every carrier when it is written, and cannot be read (see \ref root-frame).
///
/// Stand-in: this is the interface a deployment's real carrier library provides.
ORVELL_STANDINS_API bool isRootFrame(const Frame& frame) noexcept;

}  // namespace orvell::zentari::carrier::framing
