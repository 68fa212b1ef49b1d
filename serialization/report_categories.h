// The categories of the TransportExceptions a SerializationStream reports to the carrier
// (MessageStream::reportError) or throws to a writer: "SerializationStream::" and a
// reason word. Code that reacts to one kind of failure matches the category against
// these names rather than against a copy of the text.
#pragma once

namespace orvell::msg_svc::serialization::category {

/// A write on a stream closed for writing (thrown to the writer, not reported).
inline constexpr const char* closedStream = "SerializationStream::ClosedStream";

/// No serializer registered for the message's type (write) or the root frame's tag (read).
inline constexpr const char* missingWriteSerializer = "SerializationStream::MissingWriteSerializer";
inline constexpr const char* missingReadSerializer = "SerializationStream::MissingReadSerializer";
/// No routing serializer in the registry; reported with severity Critical.
inline constexpr const char* missingRoutingSerializer = "SerializationStream::MissingRoutingSerializer";

/// A delivery that cannot be read: no wire message, one that is not a multi-frame message,
/// one without a routing frame (envelope reads) or without a root message frame.
inline constexpr const char* missingWireMessage = "SerializationStream::MissingWireMessage";
inline constexpr const char* unexpectedWireMessage = "SerializationStream::UnexpectedWireMessage";
inline constexpr const char* missingRoutingFrame = "SerializationStream::MissingRoutingFrame";
inline constexpr const char* missingRootFrame = "SerializationStream::MissingRootFrame";

/// Any other failure of an operation: a boost::system::system_error, or another
/// std::exception. The two read-message texts begin with a lower-case "r".
inline constexpr const char* writeMessageBoostException = "SerializationStream::WriteMessageBoostException";
inline constexpr const char* writeMessageStdException = "SerializationStream::WriteMessageStdException";
inline constexpr const char* writeEnvelopeBoostException = "SerializationStream::WriteEnvelopeBoostException";
inline constexpr const char* writeEnvelopeStdException = "SerializationStream::WriteEnvelopeStdException";
inline constexpr const char* readEnvelopeBoostException = "SerializationStream::ReadEnvelopeBoostException";
inline constexpr const char* readEnvelopeStdException = "SerializationStream::ReadEnvelopeStdException";
inline constexpr const char* readMessageBoostException = "SerializationStream::readMessageBoostException";
inline constexpr const char* readMessageStdException = "SerializationStream::readMessageStdException";

}  // namespace orvell::msg_svc::serialization::category
