// The carrier's names the test kit's carrier doubles are written in: its frames, wire
// messages, stream interface and transport failures, under the test kit's namespace.
#pragma once

#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/message.h"
#include "interfaces/carrier/message_stream.h"
#include "interfaces/carrier/transport_exception.h"

namespace orvell::msg_svc::testkit {

namespace framing = zentari::carrier::framing;
namespace stream = zentari::carrier::stream;
using zentari::carrier::message::Message;
using zentari::carrier::message::MessageStream;
using zentari::carrier::message::MultiMessage;

}  // namespace orvell::msg_svc::testkit
