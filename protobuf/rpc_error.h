// The failures of an rpc between generated clients and servers (protoc-gen-orvell): the
// exception a server's handler throws and a client's future throws (RpcError), and the
// error reply that carries it across (ErrorReply, one ProtobufMsg frame tagged
// "orvell.rpc.ErrorReply"). addRpcSerializers puts what every rpc registry needs into a
// RegistryBuilder; the generated registration function of each .proto calls it.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "interfaces/common/registry.h"
#include "interfaces/common/serializer_base.h"
#include "interfaces/exchange/message.h"
#include "protobuf/export.h"

namespace orvell::msg_svc::protobuf {

/// An rpc that failed. A server's handler throws one to answer with an error: its code and
/// text reach the client as they are, and the client's future (or callback) throws an
/// RpcError with the same code and text and the rpc's name. The client itself throws one
/// with the codes below when no usable reply came.
///
/// Copies share their texts, so copying never throws.
class ORVELL_PROTOBUF_API RpcError : public std::runtime_error {
 public:
  ///@{
  /// The codes the library itself uses; a server's handler may use any other word.
  static constexpr const char* deadlineExceeded = "deadline-exceeded";  ///< no reply in time, resends included
  static constexpr const char* canceled = "canceled";                   ///< the channel closed before the reply came
  static constexpr const char* internal = "internal";                   ///< the handler threw something else
  static constexpr const char* unimplemented = "unimplemented";         ///< no rpc of the server takes the request
  static constexpr const char* badReply = "bad-reply";                  ///< a reply of another type than the rpc's
  ///@}

  /// A failure of kind `code` (not empty: std::invalid_argument otherwise), described by
  /// `text`, of the rpc of full name `rpc` (empty on the server, where it is known).
  RpcError(const std::string& code, const std::string& text, const std::string& rpc = std::string());

  /// The kind of failure.
  const std::string& code() const noexcept { return *code_; }
  /// What went wrong.
  const std::string& text() const noexcept { return *text_; }
  /// The rpc's full name ("package.Service.Method"); empty for one a handler threw.
  const std::string& rpc() const noexcept { return *rpc_; }
  // what(): "<rpc>: <code>: <text>", without "<rpc>: " when rpc() is empty.

 private:
  std::shared_ptr<const std::string> code_;
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<const std::string> rpc_;
};

/// The message a server sends back in place of a reply: an RpcError across the wire.
/// Immutable, like every message the layer carries.
class ORVELL_PROTOBUF_API ErrorReply final : public exchange::Message {
 public:
  /// The reply for `error` of rpc `rpc`.
  ErrorReply(std::string rpc, std::string code, std::string text);
  const std::string& rpc() const noexcept { return rpc_; }    ///< the rpc's full name
  const std::string& code() const noexcept { return code_; }  ///< as RpcError::code
  const std::string& text() const noexcept { return text_; }  ///< as RpcError::text
  /// The RpcError a client throws for it.
  RpcError error() const { return RpcError(code_, text_, rpc_); }
  /// "orvell.rpc.ErrorReply{<rpc> <code>: <text>}"; `indent` is not used.
  void toString(std::ostream& os, int indent) const override;

 private:
  std::string rpc_;
  std::string code_;
  std::string text_;
};

/// The tag of an error reply's frame.
inline constexpr const char* errorReplyTag = "orvell.rpc.ErrorReply";

/// The serializer of ErrorReply: one ProtobufMsg frame tagged errorReplyTag whose payload
/// is the protobuf message orvell.rpc.ErrorReply (fields rpc = 1, code = 2, text = 3), so a
/// peer written without this library can read and write it too.
ORVELL_PROTOBUF_API std::shared_ptr<zentari::common::serialization::SerializerBase> errorReplySerializer();

/// Adds what every registry of generated clients and servers holds besides their message
/// types: the routing serializer and errorReplySerializer(). Adding them more than once
/// (one generated registration function per .proto) is harmless. Returns `builder`.
ORVELL_PROTOBUF_API zentari::common::serialization::RegistryBuilder& addRpcSerializers(
    zentari::common::serialization::RegistryBuilder& builder);

}  // namespace orvell::msg_svc::protobuf
