// Decoding side of the wire codec (see wire_codec.h, FORMAT.md). Every field is checked as
// soon as it is read, in byte order, so a body with several faults reports the first one.
#include <cstdint>
#include <string>

#include "interfaces/carrier/root_frame.h"
#include "wire/detail/wire_format.h"
#include "wire/wire_categories.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::wire {

using framing::FrameType;

namespace {

// Reads fixed-width fields and length-prefixed strings from a body, never past its end.
class Reader {
 public:
  // Keeps only pointers into the body, so the body must outlive the reader and the views it
  // returns. pos_ moves forward only, and begin_ stays put to give the offsets in failure texts.
  explicit Reader(std::string_view body) noexcept
      : begin_(body.data()), pos_(body.data()), end_(body.data() + body.size()) {}

  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }
  std::size_t offset() const noexcept { return static_cast<std::size_t>(pos_ - begin_); }

  // Failures carry the start frame's message id once it has been read.
  void setMessageID(unsigned long messageID) noexcept { messageID_ = messageID; }

  // The offset is where reading stopped. A value that was read and then refused is already behind
  // it: a bad version byte sits at offset 4 and is reported at byte 5. A field cut short is
  // reported at its first byte, because need() runs before pos_ moves.
  [[noreturn, gnu::cold, gnu::noinline]] void fail(const char* category, const std::string& text) const {
    throw stream::TransportException("wire decode: " + text + " (at byte " + std::to_string(offset()) + ")",
                                     stream::Severity::Error, category, messageID_);
  }

  template <class T>
  T fixed(const char* what) {
    need(sizeof(T), what);
    const T value = sizeof(T) == 1 ? static_cast<T>(*pos_) : format::load<T>(pos_);
    pos_ += sizeof(T);
    return value;
  }

  std::string_view bytes(std::size_t count, const char* what) {
    need(count, what);
    const std::string_view view(pos_, count);
    pos_ += count;
    return view;
  }

  // The four length bytes go through fixed(), so a cut-off length is "truncated", while a complete
  // length larger than the rest of the body is "length past end". The view points into the body
  // and is copied by the caller.
  std::string_view string(const char* what) {
    const auto length = fixed<std::uint32_t>(what);
    // Compares the length with the bytes left instead of forming pos_ + length, which could point
    // beyond the buffer.
    if (length > remaining()) [[unlikely]]
      pastEnd(length, what);
    const std::string_view view(pos_, length);
    pos_ += length;
    return view;
  }

 private:
  // The checks run for every field; their failure texts stay out of line.
  void need(std::size_t count, const char* what) const {
    if (count > remaining()) [[unlikely]]
      truncated(count, what);
  }
  [[noreturn, gnu::cold, gnu::noinline]] void truncated(std::size_t count, const char* what) const {
    fail(category::decodeTruncated, std::string("the body ends inside ") + what + " (" + std::to_string(count) +
                                        " bytes needed, " + std::to_string(remaining()) + " left)");
  }
  [[noreturn, gnu::cold, gnu::noinline]] void pastEnd(std::size_t length, const char* what) const {
    fail(category::decodeLengthPastEnd, std::string(what) + " of " + std::to_string(length) +
                                            " bytes runs past the end (" + std::to_string(remaining()) + " left)");
  }

  const char* begin_;
  const char* pos_;
  const char* end_;
  unsigned long messageID_ = 0;
};

// Must accept a byte before decode() treats it as a FrameType. A type added here also needs
// isPayloadType() in the encoder, or bodies would decode that cannot be encoded again.
bool isKnownType(std::uint8_t type) noexcept {
  switch (static_cast<FrameType>(type)) {
    case FrameType::Start:
    case FrameType::End:
    case FrameType::ProtobufMsg:
    case FrameType::JsonMsg:
    case FrameType::Binary:
    case FrameType::Routing: return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<message::MultiMessage> decode(std::string_view body, const DecodeLimits& limits) {
  Reader in(body);
  // Comes before any read, so an oversized body is refused for its size whatever it contains; the
  // offset in the text is then 0.
  if (body.size() > limits.maxMessageBytes) {
    in.fail(category::decodeTooLarge, "a body of " + std::to_string(body.size()) + " bytes, the limit is " +
                                          std::to_string(limits.maxMessageBytes));
  }
  // A body shorter than the magic, an empty one included, already fails inside bytes() as
  // truncated, not as bad magic.
  if (in.bytes(sizeof(format::magic), "the magic") != std::string_view(format::magic, sizeof(format::magic))) {
    in.fail(category::decodeBadMagic, "the body does not start with the wire magic");
  }
  const auto version = in.fixed<std::uint8_t>("the version");
  if (version != format::version) {
    in.fail(category::decodeUnknownVersion,
            "version " + std::to_string(version) + ", this decoder reads " + std::to_string(format::version));
  }
  const std::size_t count = in.fixed<std::uint32_t>("the frame count");
  // With a single frame, position 0 would have to be both start and end, which the two position
  // checks in the loop could never accept.
  if (count < 2) {
    in.fail(category::decodeFrameCount, std::to_string(count) + " frames; a bracket has a start and an end");
  }
  if (count > limits.maxFrames) {
    in.fail(category::decodeTooManyFrames,
            std::to_string(count) + " frames, the limit is " + std::to_string(limits.maxFrames));
  }
  // Bounds the reservation below by the bytes actually present.
  if (count > in.remaining() / format::minFrameBytes) {
    // The smallest frame takes 22 bytes (18 fixed and a 4-byte length), so 3 frames need at least
    // 66 bytes after the header. With 65 left, 65 / 22 is 2 and the count is refused. This is only
    // a lower bound, since a start frame has two strings and takes 26, so a body that passes can
    // still end early in the loop.
    in.fail(category::decodeTruncated,
            std::to_string(count) + " frames do not fit in the " + std::to_string(in.remaining()) + " bytes left");
  }

  auto wireMessage = std::make_unique<message::MultiMessage>();
  wireMessage->frames.reserve(count);
  // The frame constructors copy their texts; these are reused across frames.
  std::string tag;
  std::string startText;
  // These flags let only the first root and the first routing frame set their index; position 0
  // cannot serve as a "not found" mark in itself.
  bool haveRoot = false;
  bool haveRouting = false;
  for (std::size_t position = 0; position < count; ++position) {
    const auto typeByte = in.fixed<std::uint8_t>("a frame type");
    if (!isKnownType(typeByte)) in.fail(category::decodeUnknownFrameType, "frame type " + std::to_string(typeByte));
    const auto type = static_cast<FrameType>(typeByte);
    const bool bracket = type == FrameType::Start || type == FrameType::End;
    const auto flags = in.fixed<std::uint8_t>("the frame flags");
    // Zero passes on any type and 1 only on payload types: flags 1 on an end frame and flags 2 on
    // a Binary frame both fail.
    if (flags != format::flagNone && (bracket || flags != format::flagText)) {
      in.fail(category::decodeBadFlags,
              "flags " + std::to_string(flags) + " on a " + framing::toString(type) + " frame");
    }
    // Both sides must agree, so one test catches a first frame that is not a start and a start
    // frame further on. The end check below works the same way: of 3 frames, only position 2 may
    // be, and must be, an end frame.
    if ((position == 0) != (type == FrameType::Start)) {
      in.fail(category::decodeStartNotFirst, position == 0 ? std::string("the first frame is not a start frame")
                                                           : "a start frame at position " + std::to_string(position));
    }
    if ((position + 1 == count) != (type == FrameType::End)) {
      in.fail(category::decodeEndNotLast,
              type == FrameType::End
                  ? "an end frame at position " + std::to_string(position) + " of " + std::to_string(count)
                  : std::string("the last frame is not an end frame"));
    }
    const auto streamId = in.fixed<std::uint32_t>("the stream id");
    const auto messageID = in.fixed<std::uint64_t>("the message id");
    const auto frameIndex = in.fixed<std::uint32_t>("the frame index");
    // Set before the index check, so that a start frame with a wrong index is already reported
    // under its own message id.
    if (position == 0) in.setMessageID(messageID);
    if (frameIndex != position) {
      // One comparison serves both rules, because an end frame's position is also the number of
      // frames before it: after a start and one payload frame it must carry 2.
      in.fail(type == FrameType::End ? category::decodeEndCount : category::decodeFrameIndex,
              "frame index " + std::to_string(frameIndex) + " at position " + std::to_string(position));
    }

    std::unique_ptr<framing::Frame> frame;
    tag.assign(in.string("a tag"));
    if (type == FrameType::Start) {
      startText.assign(in.string("the start text"));
      frame = std::make_unique<framing::StartMessage>(streamId, tag, messageID, startText);
      wireMessage->messageID = messageID;
      wireMessage->messageName = tag;
    } else if (type == FrameType::End) {
      frame = std::make_unique<framing::EndMessage>(streamId, frameIndex, tag);
      // This constructor call passes no message id, so it is set here; without it the id read from
      // the body would be lost and encoding again would give other bytes.
      frame->messageID = messageID;
    } else if (flags == format::flagText) {
      // The flag decides the class, not the length of the text: an empty text still makes a
      // StringFrame, which the encoder writes with flag 1 again.
      frame = std::make_unique<framing::StringFrame>(type, streamId, tag, std::string(in.string("a text")), messageID,
                                                     frameIndex);
    } else {
      frame = std::make_unique<framing::TaggedFrame>(type, streamId, tag, messageID, frameIndex);
    }
    // Every payload frame on the wire is tagged, so the type alone says it.
    if (!haveRoot && framing::isRootFrameType(type)) {
      wireMessage->rootFrameIndex = position;
      haveRoot = true;
    }
    if (!haveRouting && type == FrameType::Routing) {
      wireMessage->routingFrameIndex = position;
      haveRouting = true;
    }
    wireMessage->frames.push_back(std::move(frame));
  }
  // Known only after the last frame, so a fault inside any frame is reported first. Without this
  // check rootFrameIndex would never have been set from a frame.
  if (!haveRoot) {
    in.fail(category::decodeNoRootFrame,
            "none of the " + std::to_string(count) + " frames is a root frame (a ProtobufMsg or JsonMsg frame)");
  }
  // Extra bytes would be lost when the message is encoded again, and the encoding would no longer
  // be canonical.
  if (in.remaining() != 0) {
    in.fail(category::decodeTrailingBytes, std::to_string(in.remaining()) + " bytes after the end frame");
  }
  // Set last, once every check has passed; a failure before this throws and the partly filled
  // message is destroyed with its unique_ptr.
  wireMessage->closed = true;
  return wireMessage;
}

}  // namespace orvell::msg_svc::wire
