/*
 * Puts protobuf messages and their codec failures into words: a one-line description, and two
 * exceptions that name the message type.
 */
#include <stdexcept>
#include <string>

#include "protobuf/protobuf_message.h"
#include "protobuf/protobuf_serializer.h"

namespace orvell::msg_svc::protobuf {

std::string describe(const google::protobuf::Message& message) {
  return message.GetDescriptor()->full_name() + "{" + message.ShortDebugString() + "}";
}

void throwUnparsable(const google::protobuf::Descriptor& type, std::size_t size) {
  // Only the size and type go into the text: 12 bytes give "payload of 12 bytes does not parse as
  // protobuf message shop.Order".
  throw std::invalid_argument("payload of " + std::to_string(size) + " bytes does not parse as protobuf message " +
                              type.full_name());
}

void throwUnserializable(const google::protobuf::Descriptor& type, const std::string& missing) {
  throw std::invalid_argument(
      "protobuf message " + type.full_name() + " cannot be encoded" +
      (missing.empty() ? std::string(" (over the size limit)") : " (not set: " + missing + ")"));
}

}  // namespace orvell::msg_svc::protobuf
