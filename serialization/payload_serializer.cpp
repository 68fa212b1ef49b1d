/*
 * Checks the arguments a payload serializer is constructed with and builds the error text for a
 * message of the wrong type. PayloadSerializer's constructor passes its tag and frame type through
 * the two check functions, which return a good value unchanged and so fit in its initializer list;
 * its serialize throws WrongMessageType.
 */
#include "serialization/payload_serializer.h"

#include <boost/core/demangle.hpp>

namespace orvell::msg_svc::serialization {

using zentari::carrier::framing::FrameType;

WrongMessageType::WrongMessageType(const std::type_info& expected, const std::type_info* given)
    : text_(std::make_shared<const std::string>(
          "serializer for " + boost::core::demangle(expected.name()) +
          (given != nullptr ? " given a message of type " + boost::core::demangle(given->name())
                            : std::string(" given no message")))) {}
WrongMessageType::~WrongMessageType() = default;

// Copying is declared and moving is not, so a "move" copies the pointer and text_ is never null
// here.
const char* WrongMessageType::what() const noexcept { return text_->c_str(); }

FrameType checkedPayloadFrameType(FrameType frameType) {
  if (frameType == FrameType::JsonMsg || frameType == FrameType::ProtobufMsg) return frameType;
  throw std::invalid_argument(std::string("a payload serializer writes JsonMsg or ProtobufMsg frames, not ") +
                              zentari::carrier::framing::toString(frameType) + " (" +
                              std::to_string(static_cast<unsigned>(frameType)) + ")");
}

// Returns the caller's own string by reference, so the result lives only as long as the argument.
const std::string& checkedPayloadTag(const std::string& tag, const std::type_info& type) {
  if (!tag.empty()) return tag;
  throw std::invalid_argument("a payload serializer needs a tag, and the one for " +
                              boost::core::demangle(type.name()) +
                              " has none: a reader finds a message's serializer by its root frame's tag");
}

}  // namespace orvell::msg_svc::serialization
