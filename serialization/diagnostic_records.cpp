/*
 * Turns each message or envelope that is written, read or canceled into one severity-8 text
 * record. Once the mask test passes, logRecord opens a record, which the logging core or its
 * filter can still refuse, and only then streams the pieces into it.
 */
#include "serialization/detail/diagnostic_records.h"

#include "serialization/detail/diagnostic_log.h"

namespace orvell::msg_svc::serialization::detail {

void logWriteMessage(DiagnosticLogger& logger, SessionType type, const exchange::Message* message) {
  // A mask of 40 (8 + 32) passes, since 40 & 8 is 8; a mask of 96 gives 0 and nothing is
  // formatted.
  if (severityEnabled(logger, severityMessage)) {
    logRecord(logger, severityMessage, "SerializationStream::writeMessage(", type, "): ", MessageText{message});
  }
}

void logWriteEnvelope(DiagnosticLogger& logger, SessionType type, const exchange::Message* message,
                      const exchange::Routing& routing) {
  if (severityEnabled(logger, severityMessage)) {
    // Both wrappers only borrow the caller's objects, which must stay alive and unchanged until
    // this call returns.
    logRecord(logger, severityMessage, "SerializationStream::writeEnvelope(", type, "): ", MessageText{message}, " to ",
              RoutingText{routing});
  }
}

void logReadMessage(DiagnosticLogger& logger, SessionType type, const exchange::Message* message) {
  if (severityEnabled(logger, severityMessage)) {
    logRecord(logger, severityMessage, "SerializationStream::privateReadMessage(", type, "): ", MessageText{message});
  }
}

void logReadMessageCanceled(DiagnosticLogger& logger, SessionType type) {
  if (severityEnabled(logger, severityMessage)) {
    logRecord(logger, severityMessage, "SerializationStream::privateReadMessage(", type, "): canceled");
  }
}

void logReadEnvelope(DiagnosticLogger& logger, SessionType type, const exchange::Message* message) {
  if (severityEnabled(logger, severityMessage)) {
    logRecord(logger, severityMessage, "SerializationStream::privateReadEnvelope(", type, "): ", MessageText{message});
  }
}

void logReadEnvelopeCanceled(DiagnosticLogger& logger, SessionType type) {
  if (severityEnabled(logger, severityMessage)) {
    // The separate wording keeps a canceled read distinct from one that gave a null message, which
    // logs "<empty message>".
    logRecord(logger, severityMessage, "SerializationStream::privateReadEnvelope(", type, "): canceled");
  }
}

}  // namespace orvell::msg_svc::serialization::detail
