// The server side of rpcs between generated clients and servers (protoc-gen-orvell):
// RpcService is the base of a generated server class (one virtual function per rpc, each
// registered here under its request type), RpcServer answers the requests one server
// SerializationStream reads with the services given to it. A reply goes back on the
// request's routing; a handler that throws answers with an ErrorReply; a copy of a
// request already handled (a client's resend) is answered again without running the
// handler twice.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "interfaces/exchange/message.h"
#include "interfaces/exchange/routing.h"
#include "protobuf/export.h"
#include "protobuf/protobuf_message.h"

namespace orvell::msg_svc::serialization {
class SerializationStream;
}

namespace orvell::msg_svc::protobuf {

/// What a handler knows of the call it answers.
struct CallContext {
  const std::string& rpc;            ///< the rpc's full name ("package.Service.Method")
  const exchange::Routing& routing;  ///< the request's routing: its id and where it came from
};

/// The base of a generated server class. Each rpc is registered under the type of its
/// request, which picks the rpc an arriving request is for: a generated server's
/// constructor does that, with one virtual function per rpc.
class ORVELL_PROTOBUF_API RpcService {
 public:
  using MessagePtr = boost::shared_ptr<const exchange::Message>;  ///< a request or a reply
  /// One rpc: its full name, the type of message it takes, and its handler.
  struct Method {
    std::string rpc;          ///< the rpc's full name ("package.Service.Method")
    std::type_index request;  ///< the request's message type, ProtobufMessage<Request>
    /// Answers a request of that type: the reply, or an exception.
    std::function<MessagePtr(const exchange::Message& request, const CallContext& call)> handle;
  };

  virtual ~RpcService();
  RpcService(const RpcService&) = delete;             ///< not copyable
  RpcService& operator=(const RpcService&) = delete;  ///< not copyable
  /// The service's full name ("package.Service").
  const std::string& name() const noexcept { return name_; }
  /// Its rpcs, in registration order.
  const std::vector<Method>& methods() const noexcept { return methods_; }

 protected:
  /// A service of full name `name` with no rpcs yet.
  explicit RpcService(std::string name) : name_(std::move(name)) {}

  /// Registers rpc `rpc` (its full name), which takes a Request and answers with what
  /// `handler(const Request&, const CallContext&)` returns, a Reply.
  template <class Request, class Reply, class Handler>
  void addMethod(const std::string& rpc, Handler handler) {
    methods_.push_back(
        Method{rpc, typeid(ProtobufMessage<Request>),
               [handler = std::move(handler)](const exchange::Message& request, const CallContext& call) -> MessagePtr {
                 const Reply reply = handler(static_cast<const ProtobufMessage<Request>&>(request).get(), call);
                 return wrap(reply);
               }});
  }

 private:
  std::string name_;
  std::vector<Method> methods_;
};

/// What an RpcServer remembers.
struct RpcServerSettings {
  std::size_t replyMemory = 4096;  ///< requests remembered to answer their copies; 0: none
};

/// Answers the requests of one server SerializationStream with the rpcs of its services.
///
/// Each request-reply envelope the stream reads goes to the rpc registered for its
/// message's type. The handler's reply is written back with the request's id, from the
/// request's destination to its source. A handler that throws an RpcError answers with an
/// ErrorReply of that code and text; one that throws another std::exception with code
/// RpcError::internal and its what(). A request no rpc takes is answered with
/// RpcError::unimplemented. A one-way envelope (not request-reply) is handled the same and
/// answered with nothing.
///
/// The last `replyMemory` requests are remembered by source and id: a copy of one still
/// being handled is dropped, a copy of one answered gets the same reply again, and in
/// neither case does the handler run again. So a client that resends on its deadline has
/// each request done once, while the server runs (the memory does not outlive it).
///
/// Threads: handlers run on the carrier's completion threads, several at once when the
/// carrier has several: a service locks what its handlers share. The read stays with the
/// carrier, and holds the services, until the carrier terminates; destroying the
/// RpcServer first stops the answering.
class ORVELL_PROTOBUF_API RpcServer {
 public:
  using Settings = RpcServerSettings;  ///< what the server remembers

  /// Starts answering on `stream` (a server stream whose registry holds the services'
  /// message types and addRpcSerializers()). Throws std::invalid_argument for an empty
  /// stream or service, and for two rpcs that take the same request type (naming both).
  RpcServer(const std::shared_ptr<serialization::SerializationStream>& stream,
            std::vector<std::shared_ptr<RpcService>> services, Settings settings = Settings());
  /// Stops answering: a request read afterwards is dropped.
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;             ///< not copyable
  RpcServer& operator=(const RpcServer&) = delete;  ///< not copyable

  unsigned long handled() const;        ///< requests whose handler ran (error replies included)
  unsigned long failed() const;         ///< of those, the ones answered with an error reply
  unsigned long repeated() const;       ///< copies of remembered requests, answered or dropped
  unsigned long unimplemented() const;  ///< requests no rpc takes

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvell::msg_svc::protobuf
