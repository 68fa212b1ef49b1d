// The category texts of the TransportException the wire codec throws, one per reason, so
// that carriers and tests can name them and grep finds every throw site. Decode categories
// say what was wrong with a received body; encode categories say why a bracket of frames
// has no body (the encoder refuses exactly what the decoder would reject).
#pragma once

namespace orvell::msg_svc::wire::category {

// Decoding a body (received bytes).
inline constexpr char decodeTooLarge[] = "WireDecode: message too large";  // body over maxMessageBytes
inline constexpr char decodeBadMagic[] = "WireDecode: bad magic";
inline constexpr char decodeUnknownVersion[] = "WireDecode: unknown version";
inline constexpr char decodeFrameCount[] = "WireDecode: frame count";  // fewer than 2 frames
inline constexpr char decodeTooManyFrames[] = "WireDecode: too many frames";  // over maxFrames
inline constexpr char decodeTruncated[] = "WireDecode: truncated";  // ends inside a field
inline constexpr char decodeLengthPastEnd[] = "WireDecode: length past end";
inline constexpr char decodeUnknownFrameType[] = "WireDecode: unknown frame type";
inline constexpr char decodeBadFlags[] = "WireDecode: bad flags";
inline constexpr char decodeStartNotFirst[] = "WireDecode: start not first";
inline constexpr char decodeEndNotLast[] = "WireDecode: end not last";
inline constexpr char decodeFrameIndex[] = "WireDecode: frame index";  // not its position
inline constexpr char decodeEndCount[] = "WireDecode: end count";  // not the frames before it
inline constexpr char decodeTrailingBytes[] = "WireDecode: trailing bytes";

// Encoding a bracket of frames.
inline constexpr char encodeEmptyFrame[] = "WireEncode: empty frame";  // an emptied slot
inline constexpr char encodeUnsupportedFrame[] = "WireEncode: unsupported frame";
inline constexpr char encodeStartNotFirst[] = "WireEncode: start not first";
inline constexpr char encodeEndNotLast[] = "WireEncode: end not last";
inline constexpr char encodeFrameIndex[] = "WireEncode: frame index";
inline constexpr char encodeEndCount[] = "WireEncode: end count";
inline constexpr char encodeTooLarge[] = "WireEncode: too large";  // a field past 32 bits
inline constexpr char encodeIncomplete[] = "WireEncode: incomplete";  // no end frame yet

}  // namespace orvell::msg_svc::wire::category
