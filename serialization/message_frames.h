// The frames that bracket every wire message this library writes: a start frame (stream
// identifier, serializer tag, message identifier, a free text) and an end frame (stream
// identifier, its own frame number = the count of frames before it, optionally the tag,
// and the message identifier). SerializationStream's write path sends them under its
// write lock; code that writes its own frames may call them directly, and must then keep
// the frames of different messages apart itself. Neither function locks or catches.
#pragma once

#include <memory>
#include <string>

#include "interfaces/carrier/message_stream.h"
#include "serialization/export.h"

namespace orvell::msg_svc::serialization {

/// Writes the start frame (frame 0) of message messageID to stream: streamId, the
/// serializer tag of the root message and a free startText. What the carrier throws
/// passes to the caller; a frame it did not take is destroyed here.
/// Note the argument order: the message identifier comes before the texts.
ORVELL_SERIALIZATION_API void sendMessageStart(const std::shared_ptr<zentari::carrier::message::MessageStream>& stream,
                                               unsigned int streamId, unsigned long messageID, const std::string& tag,
                                               const std::string& startText);

/// Writes the end frame of message messageID to stream, numbered frameIndex (the count
/// of frames before it). The end frame's name is tag when sendTag is true, else empty.
/// Failures as for sendMessageStart.
ORVELL_SERIALIZATION_API void sendMessageEnd(const std::shared_ptr<zentari::carrier::message::MessageStream>& stream,
                                             unsigned int streamId, unsigned long messageID, unsigned long frameIndex,
                                             const std::string& tag, bool sendTag);

}  // namespace orvell::msg_svc::serialization
