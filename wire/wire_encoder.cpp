// Encoding side of the wire codec (see wire_codec.h, FORMAT.md).
#include <cstdint>
#include <limits>
#include <string>

#include "wire/wire_categories.h"
#include "wire/wire_codec.h"
#include "wire/wire_format.h"

namespace orvell::msg_svc::wire {

using framing::FrameType;

namespace {

static_assert(sizeof(unsigned int) == 4 && sizeof(unsigned long) == 8,
              "stream ids are stored as 32 bits and message ids as 64 bits");

constexpr std::size_t maxField = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void fail(const char* category, const std::string& text, unsigned long messageID) {
  throw stream::TransportException(text, stream::Severity::Error, category, messageID);
}

enum class Kind { Start, End, Tagged, Text };

// What a frame is on the wire and how many bytes it takes there.
struct Shape {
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

std::size_t stringBytes(const std::string& s, const framing::Frame& frame) {
  if (s.size() > maxField) {
    fail(category::encodeTooLarge,
         "wire encode: a text of frame " + std::to_string(frame.frameIndex()) + " has " +
             std::to_string(s.size()) + " bytes, more than a 32-bit length holds",
         frame.messageID);
  }
  return format::lengthBytes + s.size();
}

[[noreturn]] void unsupported(const framing::Frame& frame, const char* why) {
  fail(category::encodeUnsupportedFrame,
       std::string("wire encode: frame ") + std::to_string(frame.frameIndex()) + " (type " +
           std::to_string(static_cast<unsigned>(frame.type())) + ") " + why,
       frame.messageID);
}

Shape shapeOf(const framing::Frame& frame) {
  const FrameType type = frame.type();
  if (type == FrameType::Start) {
    const auto* start = dynamic_cast<const framing::StartMessage*>(&frame);
    if (start == nullptr) unsupported(frame, "is a start-typed frame that is not a StartMessage");
    return {Kind::Start, &start->tag(), &start->startText(),
            format::frameFixedBytes + stringBytes(start->tag(), frame) +
                stringBytes(start->startText(), frame)};
  }
  if (type == FrameType::End) {
    const auto* end = dynamic_cast<const framing::EndMessage*>(&frame);
    if (end == nullptr) unsupported(frame, "is an end-typed frame that is not an EndMessage");
    return {Kind::End, &end->tag(), nullptr, format::frameFixedBytes + stringBytes(end->tag(), frame)};
  }
  if (!isPayloadType(type)) unsupported(frame, "has a frame type the wire form does not know");
  if (const auto* text = dynamic_cast<const framing::StringFrame*>(&frame)) {
    return {Kind::Text, &text->tag(), &text->dataString(),
            format::frameFixedBytes + stringBytes(text->tag(), frame) +
                stringBytes(text->dataString(), frame)};
  }
  const auto* tagged = dynamic_cast<const framing::TaggedFrame*>(&frame);
  if (tagged == nullptr) unsupported(frame, "is a payload frame without a tag");
  return {Kind::Tagged, &tagged->tag(), nullptr,
          format::frameFixedBytes + stringBytes(tagged->tag(), frame)};
}

char* putString(char* out, const std::string& s) noexcept {
  out = format::store(out, static_cast<std::uint32_t>(s.size()));
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

}  // namespace

void WireEncoder::append(const framing::Frame& frame) {
  const Shape shape = shapeOf(frame);
  const auto position = [this] { return std::to_string(frames_); };
  if (ended_) {
    fail(category::encodeEndNotLast, "wire encode: a frame after the end frame, at position " + position(),
         messageID_);
  }
  if ((frames_ == 0) != (shape.kind == Kind::Start)) {
    fail(category::encodeStartNotFirst,
         frames_ == 0 ? "wire encode: the first frame is not a start frame"
                      : "wire encode: a second start frame, at position " + position(),
         frame.messageID);
  }
  if (frame.frameIndex() != frames_) {
    fail(shape.kind == Kind::End ? category::encodeEndCount : category::encodeFrameIndex,
         "wire encode: frame index " + std::to_string(frame.frameIndex()) + " at position " + position(),
         frame.messageID);
  }
  if (frames_ >= maxField) {
    fail(category::encodeTooLarge, "wire encode: more frames than a 32-bit count holds", messageID_);
  }

  const std::size_t header = frames_ == 0 ? format::headerBytes : 0;
  const std::size_t at = buffer_.size();
  buffer_.resize(at + header + shape.bytes);
  char* out = buffer_.data() + at;
  if (header != 0) {
    std::memcpy(out, format::magic, sizeof(format::magic));
    out += sizeof(format::magic);
    *out++ = static_cast<char>(format::version);
    out = format::store<std::uint32_t>(out, 0);  // the count, set by finish()
  }
  *out++ = static_cast<char>(frame.type());
  *out++ = static_cast<char>(shape.kind == Kind::Text ? format::flagText : format::flagNone);
  out = format::store<std::uint32_t>(out, frame.streamId());
  out = format::store<std::uint64_t>(out, frame.messageID);
  out = format::store(out, static_cast<std::uint32_t>(frame.frameIndex()));
  out = putString(out, *shape.tag);
  if (shape.text != nullptr) putString(out, *shape.text);

  if (frames_ == 0) messageID_ = frame.messageID;
  ++frames_;
  ended_ = shape.kind == Kind::End;
}

std::string WireEncoder::finish() {
  if (!ended_) {
    fail(category::encodeIncomplete,
         "wire encode: the bracket has " + std::to_string(frames_) + " frames and no end frame",
         messageID_);
  }
  format::store(buffer_.data() + format::countOffset, static_cast<std::uint32_t>(frames_));
  std::string body = std::move(buffer_);
  reset();
  return body;
}

void WireEncoder::reset() noexcept {
  buffer_.clear();
  frames_ = 0;
  messageID_ = 0;
  ended_ = false;
}

std::string encode(const message::Message& wireMessage) {
  // Sized up front so that the body is written into one allocation.
  std::size_t total = format::headerBytes;
  for (std::size_t i = 0; i < wireMessage.frames.size(); ++i) {
    const auto& slot = wireMessage.frames[i];
    if (!slot) {
      fail(category::encodeEmptyFrame, "wire encode: frame slot " + std::to_string(i) + " is empty",
           wireMessage.messageID);
    }
    total += shapeOf(*slot).bytes;
  }
  WireEncoder encoder;
  encoder.buffer_.reserve(total);
  for (const auto& slot : wireMessage.frames) encoder.append(*slot);
  return encoder.finish();
}

}  // namespace orvell::msg_svc::wire
