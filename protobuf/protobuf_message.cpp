/*
 * Renders a protobuf message as its full type name followed by its fields on one line.
 */
#include "protobuf/protobuf_message.h"

#include <string>

namespace orvell::msg_svc::protobuf {

std::string describe(const google::protobuf::Message& message) {
  return message.GetDescriptor()->full_name() + "{" + message.ShortDebugString() + "}";
}

}  // namespace orvell::msg_svc::protobuf
