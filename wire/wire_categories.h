// The category texts of the TransportException the wire codec throws, one per reason, so
// that carriers and tests can name them and grep finds every throw site. Decode categories
// say what was wrong with a received body; encode categories say why a bracket of frames
// has no body (the encoder refuses exactly what the decoder would reject).
#pragma once

namespace orvell::msg_svc::wire::category {

/// \name Decoding a body (received bytes)
/// The categories decode() throws, in the order it checks a body: the first fault found wins.
///@{
/// The body is longer than DecodeLimits::maxMessageBytes.
inline constexpr char decodeTooLarge[] = "WireDecode: message too large";
/// The body does not begin with the magic "ORWM".
inline constexpr char decodeBadMagic[] = "WireDecode: bad magic";
/// The version byte is not one this decoder reads.
inline constexpr char decodeUnknownVersion[] = "WireDecode: unknown version";
/// The frame count is below 2 (a start and an end frame at least).
inline constexpr char decodeFrameCount[] = "WireDecode: frame count";
/// The frame count is above DecodeLimits::maxFrames.
inline constexpr char decodeTooManyFrames[] = "WireDecode: too many frames";
/// The body ends inside a fixed-width field, or the frame count cannot fit in the bytes left.
inline constexpr char decodeTruncated[] = "WireDecode: truncated";
/// A string's length is larger than the bytes left.
inline constexpr char decodeLengthPastEnd[] = "WireDecode: length past end";
/// A type byte that is not Start, End, ProtobufMsg, JsonMsg, Binary or Routing.
inline constexpr char decodeUnknownFrameType[] = "WireDecode: unknown frame type";
/// Flags other than 0 on a start or end frame, or other than 0 or 1 on a payload frame.
inline constexpr char decodeBadFlags[] = "WireDecode: bad flags";
/// The first frame is not a start frame, or a later one is.
inline constexpr char decodeStartNotFirst[] = "WireDecode: start not first";
/// The last frame is not an end frame, or an earlier one is.
inline constexpr char decodeEndNotLast[] = "WireDecode: end not last";
/// A start or payload frame whose index is not its position.
inline constexpr char decodeFrameIndex[] = "WireDecode: frame index";
/// An end frame whose index is not the number of frames before it.
inline constexpr char decodeEndCount[] = "WireDecode: end count";
/// No frame before the end frame is a root frame (a ProtobufMsg or JsonMsg payload frame).
inline constexpr char decodeNoRootFrame[] = "WireDecode: no root frame";
/// Bytes follow the end frame.
inline constexpr char decodeTrailingBytes[] = "WireDecode: trailing bytes";
///@}

/// \name Encoding a bracket of frames
/// The categories WireEncoder and encode() throw; each refuses a bracket the decoder would
/// reject.
///@{
/// An emptied slot in the message given to encode() (a serializer took the frame out).
inline constexpr char encodeEmptyFrame[] = "WireEncode: empty frame";
/// A frame with no byte form: a bare Frame, a start- or end-typed frame that is not a
/// StartMessage or EndMessage, or an unknown type value.
inline constexpr char encodeUnsupportedFrame[] = "WireEncode: unsupported frame";
/// The first frame is not a StartMessage, or a second start frame comes.
inline constexpr char encodeStartNotFirst[] = "WireEncode: start not first";
/// A frame comes after the end frame.
inline constexpr char encodeEndNotLast[] = "WireEncode: end not last";
/// A start or payload frame whose index is not its position in the bracket.
inline constexpr char encodeFrameIndex[] = "WireEncode: frame index";
/// An end frame whose index is not the number of frames before it.
inline constexpr char encodeEndCount[] = "WireEncode: end count";
/// An end frame while no frame of the bracket is a root frame (framing::isRootFrame).
inline constexpr char encodeNoRootFrame[] = "WireEncode: no root frame";
/// The body would be longer than DecodeLimits::maxMessageBytes, or a string or the frame
/// count does not fit in 32 bits.
inline constexpr char encodeTooLarge[] = "WireEncode: too large";
/// A frame past DecodeLimits::maxFrames.
inline constexpr char encodeTooManyFrames[] = "WireEncode: too many frames";
/// WireEncoder::finish() before an end frame has closed the bracket.
inline constexpr char encodeIncomplete[] = "WireEncode: incomplete";
///@}

}  // namespace orvell::msg_svc::wire::category
