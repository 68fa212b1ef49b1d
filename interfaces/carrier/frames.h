// STAND-IN for the carrier team's framing library (orvell::zentari::carrier::framing).
// A wire message is a sequence of frames: a start frame, payload frames, an end frame.
// Only the operations the serialization layer calls, plus accessors tests need.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/standins_export.h"

namespace orvell::zentari::carrier::framing {

enum class FrameType : std::uint8_t {
  Start = 1,
  End = 2,
  ProtobufMsg = 10,
  JsonMsg = 11,
  Binary = 12,
  Routing = 25,  // the routing frame of an envelope
};

ORVELL_STANDINS_API const char* toString(FrameType type) noexcept;

class ORVELL_STANDINS_API Frame {
 public:
  Frame(FrameType type, unsigned int streamId, unsigned long messageID, unsigned long frameIndex)
      : messageID(messageID), type_(type), streamId_(streamId), frameIndex_(frameIndex) {}
  virtual ~Frame();
  Frame(const Frame&) = default;
  Frame& operator=(const Frame&) = default;

  FrameType type() const noexcept { return type_; }
  unsigned int streamId() const noexcept { return streamId_; }
  unsigned long frameIndex() const noexcept { return frameIndex_; }

  // Assigned directly by writers (the end frame gets it after construction).
  unsigned long messageID;

 private:
  FrameType type_;
  unsigned int streamId_;
  unsigned long frameIndex_;
};

// Frame 0 of every wire message.
class ORVELL_STANDINS_API StartMessage : public Frame {
 public:
  StartMessage(unsigned int streamId, const std::string& tag, unsigned long messageID,
               const std::string& startText)
      : Frame(FrameType::Start, streamId, messageID, 0), tag_(tag), startText_(startText) {}
  ~StartMessage() override;
  const std::string& tag() const noexcept { return tag_; }
  const std::string& startText() const noexcept { return startText_; }

 private:
  std::string tag_;
  std::string startText_;
};

// Last frame of every wire message; frameIndex is the number of frames before it.
class ORVELL_STANDINS_API EndMessage : public Frame {
 public:
  EndMessage(unsigned int streamId, unsigned long frameIndex, const std::string& tag)
      : Frame(FrameType::End, streamId, 0, frameIndex), tag_(tag) {}
  ~EndMessage() override;
  const std::string& tag() const noexcept { return tag_; }

 private:
  std::string tag_;
};

// A payload frame with a tag text naming what it carries.
class ORVELL_STANDINS_API TaggedFrame : public Frame {
 public:
  TaggedFrame(FrameType type, unsigned int streamId, const std::string& tag,
              unsigned long messageID, unsigned long frameIndex)
      : Frame(type, streamId, messageID, frameIndex), tag_(tag) {}
  ~TaggedFrame() override;
  const std::string& tag() const noexcept { return tag_; }

 private:
  std::string tag_;
};

// A tagged frame whose payload is a text.
class ORVELL_STANDINS_API StringFrame : public TaggedFrame {
 public:
  StringFrame(FrameType type, unsigned int streamId, const std::string& tag,
              const std::string& text, const unsigned long& messageID, unsigned long frameIndex)
      : TaggedFrame(type, streamId, tag, messageID, frameIndex), text_(text) {}
  StringFrame(FrameType type, unsigned int streamId, const std::string& tag, std::string&& text,
              const unsigned long& messageID, unsigned long frameIndex)
      : TaggedFrame(type, streamId, tag, messageID, frameIndex), text_(std::move(text)) {}
  ~StringFrame() override;
  const std::string& dataString() const noexcept { return text_; }

 private:
  std::string text_;
};

}  // namespace orvell::zentari::carrier::framing
