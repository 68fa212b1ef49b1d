// STAND-IN: carrier wire messages and the carrier's process-wide message id counter.
#include "interfaces/carrier/message.h"

#include "interfaces/carrier/message_stream.h"
#include "interfaces/carrier/transport_exception.h"

namespace orvell::zentari::carrier {

std::atomic<unsigned long> message::Message::idGenerator_{0};

message::Message::~Message() = default;
message::MultiMessage::~MultiMessage() = default;
message::MessageStream::~MessageStream() = default;
stream::TransportException::~TransportException() = default;

}  // namespace orvell::zentari::carrier
