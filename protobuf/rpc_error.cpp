/*
 * Turns a failed rpc into a message text and into bytes. An RpcError checks its code and formats
 * its text once, at construction, while an ErrorReply carries the same three strings between
 * peers. The serializer copies them into a protobuf message on the way out and moves them from one
 * on the way in. Registration hands out the same serializer objects on each call, so repeating it
 * creates none.
 */
#include "protobuf/rpc_error.h"

#include <utility>

#include <boost/make_shared.hpp>

#include "error_reply.pb.h"
#include "interfaces/carrier/frames.h"
#include "protobuf/protobuf_serializer.h"
#include "serialization/payload_serializer.h"
#include "serialization/routing_serializer.h"

namespace orvell::msg_svc::protobuf {

namespace {

// Runs in RpcError's base initializer, so an empty code throws before the shared strings are
// allocated. For code "canceled", text "closed" and rpc "a.B.C" it gives "a.B.C: canceled:
// closed"; with an empty rpc, "canceled: closed".
std::string whatOf(const std::string& code, const std::string& text, const std::string& rpc) {
  if (code.empty()) throw std::invalid_argument("an RpcError needs a code");
  return (rpc.empty() ? std::string() : rpc + ": ") + code + ": " + text;
}

class ErrorReplySerializer final : public serialization::PayloadSerializer<ErrorReply> {
 public:
  ErrorReplySerializer() : PayloadSerializer(errorReplyTag, zentari::carrier::framing::FrameType::ProtobufMsg) {}

 protected:
  std::string encode(const ErrorReply& reply) const override {
    orvell::rpc::ErrorReply wire;
    wire.set_rpc(reply.rpc());
    wire.set_code(reply.code());
    wire.set_text(reply.text());
    std::string bytes;
    if (!wire.SerializeToString(&bytes)) throwUnserializable(*orvell::rpc::ErrorReply::descriptor(), "");
    return bytes;
  }
  boost::shared_ptr<const ErrorReply> decode(std::string&& bytes) const override {
    orvell::rpc::ErrorReply wire;
    if (!wire.ParseFromString(bytes)) throwUnparsable(*orvell::rpc::ErrorReply::descriptor(), bytes.size());
    // A reply without a code still says that the rpc failed: it must not become an
    // RpcError that cannot be made.
    if (wire.code().empty()) wire.set_code(RpcError::internal);
    // The parsed message is local and dies here, so its strings can be moved into the reply. The
    // code must be filled in before this, since an ErrorReply cannot be changed once made.
    return boost::make_shared<const ErrorReply>(std::move(*wire.mutable_rpc()), std::move(*wire.mutable_code()),
                                                std::move(*wire.mutable_text()));
  }
};

}  // namespace

RpcError::RpcError(const std::string& code, const std::string& text, const std::string& rpc)
    : std::runtime_error(whatOf(code, text, rpc)),
      code_(std::make_shared<const std::string>(code)),
      text_(std::make_shared<const std::string>(text)),
      rpc_(std::make_shared<const std::string>(rpc)) {}

ErrorReply::ErrorReply(std::string rpc, std::string code, std::string text)
    : rpc_(std::move(rpc)), code_(std::move(code)), text_(std::move(text)) {}

void ErrorReply::toString(std::ostream& os, int /*indent*/) const {
  os << errorReplyTag << '{' << rpc_ << ' ' << code_ << ": " << text_ << '}';
}

std::shared_ptr<zentari::common::serialization::SerializerBase> errorReplySerializer() {
  // Made on the first call, which C++ keeps safe when several threads arrive together, then shared
  // by every caller.
  static const auto serializer = std::make_shared<ErrorReplySerializer>();
  return serializer;
}

zentari::common::serialization::RegistryBuilder& addRpcSerializers(
    zentari::common::serialization::RegistryBuilder& builder) {
  static const auto routing = std::make_shared<serialization::RoutingSerializer>();
  return builder.add(routing).add(errorReplySerializer());
}

}  // namespace orvell::msg_svc::protobuf
