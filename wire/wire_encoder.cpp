// Encoding side of the wire codec (see wire_codec.h, FORMAT.md).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <typeinfo>

#include "interfaces/carrier/root_frame.h"
#include "wire/detail/wire_format.h"
#include "wire/wire_categories.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::wire {

using framing::FrameType;

namespace {

// Where unsigned long has 32 bits the build stops here, as message ids could not hold the 64-bit
// field.
static_assert(sizeof(unsigned int) == 4 && sizeof(unsigned long) == 8,
              "stream ids are stored as 32 bits and message ids as 64 bits");

// Largest value of a 32-bit field; bounds string lengths and the frame count before they are
// narrowed.
constexpr std::size_t maxField = std::numeric_limits<std::uint32_t>::max();
// A bracket gathered frame by frame starts with room for a typical envelope (start,
// routing document, message frame, end), so that it grows at most rarely.
constexpr std::size_t firstReserve = 512;

// The failure paths build their texts out of line, away from the per-frame code.
[[noreturn, gnu::cold, gnu::noinline]] void fail(const char* category, const std::string& text,
                                                 unsigned long messageID) {
  throw stream::TransportException("wire encode: " + text, stream::Severity::Error, category, messageID);
}

// The position is the number of frames already accepted when append() calls this, and the slot's
// index when encode() does.
[[noreturn, gnu::cold, gnu::noinline]] void failAt(const char* category, const char* text, std::size_t position,
                                                   unsigned long messageID) {
  fail(category, std::string(text) + " at position " + std::to_string(position), messageID);
}

// Tagged and Text cover the same payload types; what separates them on the wire is the flag byte
// and the second string.
enum class Kind { Start, End, Tagged, Text };

// What a frame is on the wire and how many bytes it takes there.
struct Shape {
  // The pointers refer to strings inside the frame, so a Shape must not outlive it. A start
  // frame's text pointer is set even when the text is empty, because the decoder expects a second
  // length there in any case.
  Kind kind;
  const std::string* tag;
  const std::string* text;  // start text or payload text; null for End and Tagged
  std::size_t bytes;
};

bool isPayloadType(FrameType type) noexcept {
  switch (type) {
    case FrameType::ProtobufMsg:
    case FrameType::JsonMsg:
    case FrameType::Binary:
    case FrameType::Routing: return true;
    case FrameType::Start:
    case FrameType::End: break;
  }
  return false;
}

[[noreturn, gnu::cold, gnu::noinline]] void textTooLarge(const framing::Frame& frame, std::size_t size) {
  fail(category::encodeTooLarge,
       "a text of frame " + std::to_string(frame.frameIndex()) + " has " + std::to_string(size) +
           " bytes, more than a 32-bit length holds",
       frame.messageID);
}

// Bytes a string takes with its length in front. The size is checked here, which is what lets
// putString() narrow it to 32 bits.
std::size_t stringBytes(const std::string& s, const framing::Frame& frame) {
  if (s.size() > maxField) [[unlikely]]
    textTooLarge(frame, s.size());
  return format::lengthBytes + s.size();
}

[[noreturn, gnu::cold, gnu::noinline]] void unsupported(const framing::Frame& frame, const char* why) {
  fail(category::encodeUnsupportedFrame,
       "frame " + std::to_string(frame.frameIndex()) + " (type " + std::to_string(static_cast<unsigned>(frame.type())) +
           ") " + why,
       frame.messageID);
}

// The frame as a T: the frame classes themselves are told apart by one type identity test,
// which is much cheaper than dynamic_cast; classes derived from them take the slow way.
template <class T>
const T* as(const framing::Frame& frame) noexcept {
  if (typeid(frame) == typeid(T)) return static_cast<const T*>(&frame);
  return dynamic_cast<const T*>(&frame);
}

// Sizes and classifies a frame without touching any encoder state, so encode() can use it for its
// first pass and append() before its checks. A start frame with tag "abc" and no text takes 18 +
// (4 + 3) + (4 + 0) = 29 bytes. The sum must match what append() writes, field for field.
Shape shapeOf(const framing::Frame& frame) {
  const FrameType type = frame.type();
  if (type == FrameType::Start) {
    const auto* start = as<framing::StartMessage>(frame);
    if (start == nullptr) unsupported(frame, "is a start-typed frame that is not a StartMessage");
    return {Kind::Start, &start->tag(), &start->startText(),
            format::frameFixedBytes + stringBytes(start->tag(), frame) + stringBytes(start->startText(), frame)};
  }
  if (type == FrameType::End) {
    const auto* end = as<framing::EndMessage>(frame);
    if (end == nullptr) unsupported(frame, "is an end-typed frame that is not an EndMessage");
    return {Kind::End, &end->tag(), nullptr, format::frameFixedBytes + stringBytes(end->tag(), frame)};
  }
  if (!isPayloadType(type)) unsupported(frame, "has a frame type the wire form does not know");
  // Tried before TaggedFrame, since a text frame can match that too; in the other order its text
  // would be dropped.
  if (const auto* text = as<framing::StringFrame>(frame)) {
    return {Kind::Text, &text->tag(), &text->dataString(),
            format::frameFixedBytes + stringBytes(text->tag(), frame) + stringBytes(text->dataString(), frame)};
  }
  const auto* tagged = as<framing::TaggedFrame>(frame);
  if (tagged == nullptr) unsupported(frame, "is a payload frame without a tag");
  return {Kind::Tagged, &tagged->tag(), nullptr, format::frameFixedBytes + stringBytes(tagged->tag(), frame)};
}

// The decoder's own limits, refused by the same measure (the body's bytes, the frames).
[[noreturn, gnu::cold, gnu::noinline]] void tooLarge(const DecodeLimits& limits, std::size_t bytes,
                                                     unsigned long messageID) {
  fail(category::encodeTooLarge,
       "a body of at least " + std::to_string(bytes) + " bytes, the limit is " + std::to_string(limits.maxMessageBytes),
       messageID);
}

[[noreturn, gnu::cold, gnu::noinline]] void tooManyFrames(const DecodeLimits& limits, unsigned long messageID) {
  fail(category::encodeTooManyFrames, "more than " + std::to_string(limits.maxFrames) + " frames, the limit",
       messageID);
}

// Writes at out and returns the position after the last byte. The caller must have made room,
// which append() does by resizing to the size from shapeOf().
char* putString(char* out, const std::string& s) noexcept {
  out = format::store(out, static_cast<std::uint32_t>(s.size()));
  // A wire string is its length and its bytes, with no terminator.
  std::memcpy(out, s.data(), s.size());  // NOLINT(bugprone-not-null-terminated-result)
  return out + s.size();
}

}  // namespace

// All checks run before the buffer is resized, and the counters change only after the bytes are
// written. A refused frame therefore leaves the bracket as it was, and the caller may go on with
// another frame.
void WireEncoder::append(const framing::Frame& frame) {
  const Shape shape = shapeOf(frame);
  if (ended_) [[unlikely]]
    failAt(category::encodeEndNotLast, "a frame after the end frame", frames_, messageID_);
  if ((frames_ == 0) != (shape.kind == Kind::Start)) [[unlikely]] {
    failAt(category::encodeStartNotFirst, frames_ == 0 ? "not a start frame" : "a second start frame", frames_,
           frame.messageID);
  }
  // frames_ is both the position of this frame and the number of frames before it, so the same
  // test covers payload indexes and the end count.
  if (frame.frameIndex() != frames_) [[unlikely]] {
    failAt(shape.kind == Kind::End ? category::encodeEndCount : category::encodeFrameIndex,
           ("frame index " + std::to_string(frame.frameIndex())).c_str(), frames_, frame.messageID);
  }
  // With a limit of 3 the frames at positions 0, 1 and 2 pass and the fourth is refused.
  if (frames_ >= limits_.maxFrames) [[unlikely]]
    tooManyFrames(limits_, messageID_);
  if (frames_ >= maxField) [[unlikely]] {
    failAt(category::encodeTooLarge, "more frames than a 32-bit count holds", frames_, messageID_);
  }
  // Only noted here and stored in rooted_ at the end, because the size check below can still
  // refuse the frame.
  const bool root = !rooted_ && framing::isRootFrame(frame);
  if (shape.kind == Kind::End && !rooted_) [[unlikely]] {
    failAt(category::encodeNoRootFrame, "an end frame and no root frame (a tagged ProtobufMsg or JsonMsg frame)",
           frames_, messageID_);
  }

  // The first frame also pays for the 9-byte header, so a 29-byte start frame makes a body of 38
  // bytes.
  const std::size_t header = frames_ == 0 ? format::headerBytes : 0;
  const std::size_t at = buffer_.size();
  // Before the first frame is accepted messageID_ is still 0, so the failure then carries the id
  // of the frame itself.
  if (at + header + shape.bytes > limits_.maxMessageBytes) [[unlikely]]
    tooLarge(limits_, at + header + shape.bytes, messageID_ != 0 ? messageID_ : frame.messageID);
  if (header != 0 && buffer_.capacity() < firstReserve) buffer_.reserve(firstReserve);
  // May move the buffer, so the write pointer is taken only afterwards.
  buffer_.resize(at + header + shape.bytes);
  char* out = buffer_.data() + at;
  if (header != 0) {
    std::memcpy(out, format::magic, sizeof(format::magic));
    out += sizeof(format::magic);
    *out++ = static_cast<char>(format::version);
    // The number of frames is not known yet; these four bytes hold the place.
    out = format::store<std::uint32_t>(out, 0);  // the count, set by finish()
  }
  *out++ = static_cast<char>(frame.type());
  *out++ = static_cast<char>(shape.kind == Kind::Text ? format::flagText : format::flagNone);
  out = format::store<std::uint32_t>(out, frame.streamId());
  out = format::store<std::uint64_t>(out, frame.messageID);
  // Narrowing loses nothing: the index equals frames_, which was checked to be below the 32-bit
  // maximum.
  out = format::store(out, static_cast<std::uint32_t>(frame.frameIndex()));
  out = putString(out, *shape.tag);
  if (shape.text != nullptr) putString(out, *shape.text);

  // The id of the start frame is kept for later failures; frames that follow are not compared with
  // it.
  if (frames_ == 0) messageID_ = frame.messageID;
  ++frames_;
  rooted_ = rooted_ || root;
  ended_ = shape.kind == Kind::End;
}

std::string WireEncoder::finish() {
  if (!ended_) {
    fail(category::encodeIncomplete, "the bracket has " + std::to_string(frames_) + " frames and no end frame",
         messageID_);
  }
  // Fills in the count at offset 5, after the four magic bytes and the version.
  format::store(buffer_.data() + format::countOffset, static_cast<std::uint32_t>(frames_));
  // A moved-from string has an unspecified value, so reset() must clear it before the encoder
  // takes another bracket.
  std::string body = std::move(buffer_);
  reset();
  return body;
}

// limits_ stays, so the next bracket is held to the same limits.
void WireEncoder::reset() noexcept {
  buffer_.clear();
  frames_ = 0;
  messageID_ = 0;
  rooted_ = false;
  ended_ = false;
}

std::string encode(const message::Message& wireMessage, const DecodeLimits& limits) {
  // Sized up front so that the body is written into one allocation, and refused before it
  // is allocated when it is too large.
  std::size_t total = format::headerBytes;
  // This first pass also finds emptied slots, which is why the second loop can dereference each
  // one. Unsupported frames and oversized strings are reported here too, ahead of any fault in the
  // order of the frames.
  for (std::size_t i = 0; i < wireMessage.frames.size(); ++i) {
    const auto& slot = wireMessage.frames[i];
    if (!slot) {
      failAt(category::encodeEmptyFrame, "an emptied frame slot", i, wireMessage.messageID);
    }
    total += shapeOf(*slot).bytes;
  }
  // total is the exact length of the body, header included. Size is tested before the frame count,
  // so a message over both limits is reported as too large.
  if (total > limits.maxMessageBytes) tooLarge(limits, total, wireMessage.messageID);
  if (wireMessage.frames.size() > limits.maxFrames) tooManyFrames(limits, wireMessage.messageID);
  WireEncoder encoder(limits);
  // Reserving at least firstReserve keeps append() from reserving again for a small body.
  encoder.buffer_.reserve(std::max(total, firstReserve));
  for (const auto& slot : wireMessage.frames) encoder.append(*slot);
  // Throws "incomplete" when the message has no end frame, as with a message without any frames.
  return encoder.finish();
}

}  // namespace orvell::msg_svc::wire
