/*
 * Builds the two exceptions that the serializer template throws when a payload does not parse or a
 * message does not encode.
 */
#include "protobuf/protobuf_serializer.h"

#include <stdexcept>
#include <string>

namespace orvell::msg_svc::protobuf {

void throwUnparsable(const google::protobuf::Descriptor& type, std::size_t size) {
  throw std::invalid_argument("payload of " + std::to_string(size) + " bytes does not parse as protobuf message " +
                              type.full_name());
}

void throwUnserializable(const google::protobuf::Descriptor& type, const std::string& missing) {
  // An empty `missing` selects the size wording; with "id" the text ends in "cannot be encoded
  // (not set: id)".
  throw std::invalid_argument(
      "protobuf message " + type.full_name() + " cannot be encoded" +
      (missing.empty() ? std::string(" (over the size limit)") : " (not set: " + missing + ")"));
}

}  // namespace orvell::msg_svc::protobuf
