// The categories of the TransportExceptions a SerializationStream reports to the carrier
// (MessageStream::reportError) or throws to a writer: "SerializationStream::" and a
// reason word. Code that reacts to one kind of failure matches the category against
// these names rather than against a copy of the text.
#pragma once

namespace orvell::msg_svc::serialization::category {

/// A write on a stream closed for writing (thrown to the writer, not reported).
inline constexpr const char* closedStream = "SerializationStream::ClosedStream";

/// \name Lookup failures
/// No serializer registered for the message's type (write) or the root frame's tag (read).
///@{
/// No serializer registered for the type of the message being written.
inline constexpr const char* missingWriteSerializer = "SerializationStream::MissingWriteSerializer";
/// No serializer registered for the tag of a received message's root frame.
inline constexpr const char* missingReadSerializer = "SerializationStream::MissingReadSerializer";
/// No routing serializer in the registry; reported with severity Critical.
inline constexpr const char* missingRoutingSerializer = "SerializationStream::MissingRoutingSerializer";
///@}

/// \name Deliveries that cannot be read
/// A delivery that cannot be read: no wire message, one that is not a multi-frame message,
/// one without a routing frame (envelope reads) or without a root message frame.
///@{
/// A read completion that was not canceled but carries no wire message.
inline constexpr const char* missingWireMessage = "SerializationStream::MissingWireMessage";
/// A delivered wire message that is not a MultiMessage.
inline constexpr const char* unexpectedWireMessage = "SerializationStream::UnexpectedWireMessage";
/// An envelope read of a message without a routing frame.
inline constexpr const char* missingRoutingFrame = "SerializationStream::MissingRoutingFrame";
/// A message without a root frame (a tagged ProtobufMsg or JsonMsg frame,
/// framing::isRootFrame); the carriers of this project refuse to send one.
inline constexpr const char* missingRootFrame = "SerializationStream::MissingRootFrame";
///@}

/// A request given up by RequestDeadlines: no reply within its deadline after its last
/// write (reported with message id 0; the text names the request id and the deadline).
inline constexpr const char* requestDeadline = "SerializationStream::RequestDeadline";

/// \name Other failures of an operation
/// Any other failure of an operation: a boost::system::system_error, or another
/// std::exception. The two read-message texts begin with a lower-case "r".
///@{
/// writeMessage: a boost::system::system_error.
inline constexpr const char* writeMessageBoostException = "SerializationStream::WriteMessageBoostException";
/// writeMessage: any other std::exception.
inline constexpr const char* writeMessageStdException = "SerializationStream::WriteMessageStdException";
/// writeEnvelope: a boost::system::system_error.
inline constexpr const char* writeEnvelopeBoostException = "SerializationStream::WriteEnvelopeBoostException";
/// writeEnvelope: any other std::exception.
inline constexpr const char* writeEnvelopeStdException = "SerializationStream::WriteEnvelopeStdException";
/// An envelope read: a boost::system::system_error.
inline constexpr const char* readEnvelopeBoostException = "SerializationStream::ReadEnvelopeBoostException";
/// An envelope read: any other std::exception.
inline constexpr const char* readEnvelopeStdException = "SerializationStream::ReadEnvelopeStdException";
/// A message read: a boost::system::system_error (lower-case "r").
inline constexpr const char* readMessageBoostException = "SerializationStream::readMessageBoostException";
/// A message read: any other std::exception (lower-case "r").
inline constexpr const char* readMessageStdException = "SerializationStream::readMessageStdException";
///@}

}  // namespace orvell::msg_svc::serialization::category
