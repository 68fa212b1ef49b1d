// The carrier's names the test kit's carrier doubles are written in: its frames, wire
// messages, stream interface and transport failures, under the test kit's namespace.
#pragma once

#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/message.h"
#include "interfaces/carrier/message_stream.h"
#include "interfaces/carrier/root_frame.h"
#include "interfaces/carrier/transport_exception.h"

namespace orvell::msg_svc::testkit {

/// The carrier's frames (Frame, StartMessage, EndMessage, TaggedFrame, StringFrame) and
/// its root frame rule (isRootFrame).
namespace framing = zentari::carrier::framing;
/// The carrier's transport failures (TransportException, Severity).
namespace stream = zentari::carrier::stream;
/// The carrier's wire message: the frames of one message.
using zentari::carrier::message::Message;
/// The carrier's message stream interface the test kit's doubles implement.
using zentari::carrier::message::MessageStream;
/// The carrier's delivered wire message, with its root and routing frame positions.
using zentari::carrier::message::MultiMessage;

}  // namespace orvell::msg_svc::testkit
