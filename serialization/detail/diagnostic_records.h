// The severity-8 records of the SerializationStream's write and read paths, one function
// per record site. Each tests the mask itself and builds its text only when severity 8
// is enabled, so callers just call it. The message may be empty. Built on serialization/detail/diagnostic_log.h.
// Internal: hidden in the shared library; the unit tests compile their own copy.
#pragma once

#include "interfaces/common/session_type.h"
#include "interfaces/exchange/message.h"
#include "interfaces/exchange/routing.h"
#include "interfaces/log/diagnostic_logger.h"

namespace orvell::msg_svc::serialization::detail {

using SessionType = orvell::zentari::common::session::SessionType;

// "SerializationStream::writeMessage(<type>): <message>"
void logWriteMessage(orvell::log::basic_diagnostic_logger<char>& logger, SessionType type,
                     const exchange::Message* message);
// "SerializationStream::writeEnvelope(<type>): <message> to <routing>"
void logWriteEnvelope(orvell::log::basic_diagnostic_logger<char>& logger, SessionType type,
                      const exchange::Message* message, const exchange::Routing& routing);
// "SerializationStream::privateReadMessage(<type>): <message>"
void logReadMessage(orvell::log::basic_diagnostic_logger<char>& logger, SessionType type,
                    const exchange::Message* message);
// "SerializationStream::privateReadMessage(<type>): canceled"
void logReadMessageCanceled(orvell::log::basic_diagnostic_logger<char>& logger, SessionType type);
// "SerializationStream::privateReadEnvelope(<type>): <message>" (the routing is not printed)
void logReadEnvelope(orvell::log::basic_diagnostic_logger<char>& logger, SessionType type,
                     const exchange::Message* message);
// "SerializationStream::privateReadEnvelope(<type>): canceled"
void logReadEnvelopeCanceled(orvell::log::basic_diagnostic_logger<char>& logger, SessionType type);

}  // namespace orvell::msg_svc::serialization::detail
