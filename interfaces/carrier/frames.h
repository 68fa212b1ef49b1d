// STAND-IN for the carrier team's framing library (orvell::zentari::carrier::framing).
// A wire message is a sequence of frames: a start frame, payload frames, an end frame.
// Only the operations the serialization layer calls, plus accessors tests need.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/standins_export.h"

namespace orvell::zentari::carrier::framing {

/// What a frame carries; the numbers are the carrier's wire values.
enum class FrameType : std::uint8_t {
  Start = 1,         ///< frame 0 of a wire message (StartMessage)
  End = 2,           ///< the last frame of a wire message (EndMessage)
  ProtobufMsg = 10,  ///< a message payload in a binary encoding
  JsonMsg = 11,      ///< a message payload as JSON text
  Binary = 12,       ///< any other binary payload
  Routing = 25,      ///< the routing frame of an envelope
};

/// The enumerator's name ("Start", "Routing", ...), or "Unknown" for a value outside the
/// enumeration. Never throws; the text is static.
ORVELL_STANDINS_API const char* toString(FrameType type) noexcept;

/// One frame of a wire message: its type, the writer's stream identifier, the message
/// identifier and its position in the message. Frames travel as std::unique_ptr; a
/// carrier that accepts one owns it from then on.
///
/// Stand-in: this is the interface a deployment's real carrier library provides.
class ORVELL_STANDINS_API Frame {
 public:
  /// A frame of the given type at position frameIndex of message messageID.
  Frame(FrameType type, unsigned int streamId, unsigned long messageID, unsigned long frameIndex)
      : messageID(messageID), type_(type), streamId_(streamId), frameIndex_(frameIndex) {}
  /// Frames are destroyed through this base.
  virtual ~Frame();
  ///@{
  /// Copies the header fields (and, in derived classes, the payload).
  Frame(const Frame&) = default;
  Frame& operator=(const Frame&) = default;
  ///@}

  /// What the frame carries.
  FrameType type() const noexcept { return type_; }
  /// The stream identifier of the thread that wrote it.
  unsigned int streamId() const noexcept { return streamId_; }
  /// Its position in the wire message (0 for the start frame).
  unsigned long frameIndex() const noexcept { return frameIndex_; }

  /// Assigned directly by writers (the end frame gets it after construction).
  unsigned long messageID;

 private:
  FrameType type_;
  unsigned int streamId_;
  unsigned long frameIndex_;
};

/// Frame 0 of every wire message.
class ORVELL_STANDINS_API StartMessage : public Frame {
 public:
  /// The start frame of message messageID: tag names the serializer of its root message,
  /// startText is free text for the reader.
  StartMessage(unsigned int streamId, const std::string& tag, unsigned long messageID, const std::string& startText)
      : Frame(FrameType::Start, streamId, messageID, 0), tag_(tag), startText_(startText) {}
  ~StartMessage() override;
  /// The serializer tag of the message's root frame.
  const std::string& tag() const noexcept { return tag_; }
  /// The free text given to the constructor.
  const std::string& startText() const noexcept { return startText_; }

 private:
  std::string tag_;
  std::string startText_;
};

/// Last frame of every wire message; frameIndex is the number of frames before it.
class ORVELL_STANDINS_API EndMessage : public Frame {
 public:
  /// The end frame at position frameIndex; its message identifier starts at 0 and is
  /// assigned by the writer (Frame::messageID).
  EndMessage(unsigned int streamId, unsigned long frameIndex, const std::string& tag)
      : Frame(FrameType::End, streamId, 0, frameIndex), tag_(tag) {}
  ~EndMessage() override;
  /// The tag the writer chose to repeat here, or empty.
  const std::string& tag() const noexcept { return tag_; }

 private:
  std::string tag_;
};

/// A payload frame with a tag text naming what it carries.
class ORVELL_STANDINS_API TaggedFrame : public Frame {
 public:
  /// A payload frame of the given type; tag names the serializer that reads it.
  TaggedFrame(FrameType type, unsigned int streamId, const std::string& tag, unsigned long messageID,
              unsigned long frameIndex)
      : Frame(type, streamId, messageID, frameIndex), tag_(tag) {}
  ~TaggedFrame() override;
  /// The serializer tag of the payload.
  const std::string& tag() const noexcept { return tag_; }

 private:
  std::string tag_;
};

/// A tagged frame whose payload is a text.
class ORVELL_STANDINS_API StringFrame : public TaggedFrame {
 public:
  ///@{
  /// A text payload frame; the text is copied or moved in.
  StringFrame(FrameType type, unsigned int streamId, const std::string& tag, const std::string& text,
              const unsigned long& messageID, unsigned long frameIndex)
      : TaggedFrame(type, streamId, tag, messageID, frameIndex), text_(text) {}
  StringFrame(FrameType type, unsigned int streamId, const std::string& tag, std::string&& text,
              const unsigned long& messageID, unsigned long frameIndex)
      : TaggedFrame(type, streamId, tag, messageID, frameIndex), text_(std::move(text)) {}
  ///@}
  ~StringFrame() override;
  /// The payload text.
  const std::string& dataString() const noexcept { return text_; }

 private:
  std::string text_;
};

}  // namespace orvell::zentari::carrier::framing
