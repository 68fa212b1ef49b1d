// The client side of rpcs between generated clients and servers (protoc-gen-orvell): one
// RpcChannel per client SerializationStream sends requests as request-reply envelopes,
// gives each a request id and a deadline (serialization::RequestDeadlines: resends, give
// up), matches the replies that come back by id and completes each call once, through a
// future or a callback. A generated client class (NAME.orvell.h) is a thin typed face on
// a channel; several may share one.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <boost/shared_ptr.hpp>

#include "interfaces/exchange/address.h"
#include "interfaces/exchange/message.h"
#include "protobuf/export.h"
#include "protobuf/protobuf_message.h"
#include "protobuf/rpc_error.h"
#include "serialization/request_deadlines.h"

namespace orvell::msg_svc::serialization {
class SerializationStream;
}

namespace orvell::msg_svc::protobuf {

/// The outcome of one call in the callback form: the reply, or the failure.
template <class Reply>
class RpcResult {
 public:
  /// A call that was answered.
  explicit RpcResult(Reply reply) : reply_(std::move(reply)) {}
  /// A call that failed with `error` (an RpcError, or what sending it threw).
  explicit RpcResult(std::exception_ptr error) : error_(std::move(error)) {}

  /// True when the call was answered with its reply.
  bool ok() const noexcept { return !error_; }
  /// The failure, or an empty pointer.
  const std::exception_ptr& error() const noexcept { return error_; }
  ///@{
  /// The reply; rethrows the failure when there is one.
  const Reply& value() const& {
    if (error_) std::rethrow_exception(error_);
    return reply_;
  }
  Reply&& value() && {
    if (error_) std::rethrow_exception(error_);
    return std::move(reply_);
  }
  ///@}

 private:
  Reply reply_;
  std::exception_ptr error_;
};

/// Calls over one client SerializationStream. Made with create(), always owned by a
/// std::shared_ptr.
///
/// A call writes its request as a request-reply envelope: a new request id, `replyTo` (the
/// queue this client reads its replies from) as source, the server's address as
/// destination. The channel reads every envelope the stream delivers: a reply whose id is
/// a pending call's completes that call once, with the reply, or with an RpcError for an
/// ErrorReply (the server's handler threw) or for a reply of another type than the rpc's
/// (RpcError::badReply). A call without its reply within the deadline is sent again, as
/// it was, up to `resends` times, then given up: RequestDeadlines reports it to the
/// carrier and the call fails with RpcError::deadlineExceeded. Replies that come after
/// the first (to resent copies), after a give-up, or to nothing this channel sent are
/// counted and dropped.
///
/// Threads: call() and the counters from any thread. A call completes on the carrier's
/// completion thread (its reply), on the deadline watcher thread (given up), or on the
/// caller's thread (sending failed, or the channel is closed); a callback must not block
/// for long and must not destroy the channel. The channel's read stays with the carrier
/// until the carrier terminates; it holds the channel only weakly.
class ORVELL_PROTOBUF_API RpcChannel {
 public:
  using Settings = serialization::RequestDeadlines::Settings;     ///< deadline, resends, memory
  using MessagePtr = boost::shared_ptr<const exchange::Message>;  ///< a request or a reply
  /// How a call ends: the reply (error empty) or the failure (reply empty).
  using Completion = std::function<void(MessagePtr&& reply, std::exception_ptr error)>;

  /// A channel over `stream` (a client stream, whose registry holds the rpcs' message
  /// types and addRpcSerializers()), reading its replies from `replyTo`. Starts reading at
  /// once. `observer`, when given, is told of each call's round trip, resend and give-up
  /// (the metrics component hands one out). Throws std::invalid_argument for an empty
  /// stream or a deadline under 1 ms.
  static std::shared_ptr<RpcChannel> create(const std::shared_ptr<serialization::SerializationStream>& stream,
                                            exchange::Address replyTo, Settings settings = Settings(),
                                            std::shared_ptr<serialization::RequestObserver> observer = nullptr);
  /// close().
  ~RpcChannel();
  RpcChannel(const RpcChannel&) = delete;             ///< not copyable
  RpcChannel& operator=(const RpcChannel&) = delete;  ///< not copyable

  /// Sends `request` to `server` as rpc `rpc` (its full name) and calls `done` once when
  /// it ends. What writing the request throws (a closed stream) fails the call.
  void call(const std::string& rpc, const exchange::Address& server, const MessagePtr& request, Completion done);

  /// The typed call of a generated client: a future of the reply, which throws an
  /// RpcError (or what sending threw) when the call failed.
  template <class Reply, class Request>
  std::future<Reply> call(const std::string& rpc, const exchange::Address& server, const Request& request) {
    auto promise = std::make_shared<std::promise<Reply>>();
    std::future<Reply> future = promise->get_future();
    call<Reply>(rpc, server, request, [promise](RpcResult<Reply>&& result) {
      if (result.ok()) {
        promise->set_value(std::move(result).value());
      } else {
        promise->set_exception(result.error());
      }
    });
    return future;
  }
  /// The typed call of a generated client with a callback, called once with the outcome.
  template <class Reply, class Request>
  void call(const std::string& rpc, const exchange::Address& server, const Request& request,
            std::function<void(RpcResult<Reply>&&)> done) {
    call(rpc, server, wrap(request), [rpc, done = std::move(done)](MessagePtr&& reply, std::exception_ptr error) {
      if (error) return done(RpcResult<Reply>(std::move(error)));
      const auto* typed = dynamic_cast<const ProtobufMessage<Reply>*>(reply.get());
      if (typed == nullptr) return done(RpcResult<Reply>(badReply(rpc, *reply, Reply::descriptor()->full_name())));
      done(RpcResult<Reply>(typed->get()));
    });
  }

  /// Stops the deadlines (no resend or give-up after it) and fails every pending call, and
  /// every later one, with RpcError::canceled. Replies that still come are counted as late.
  /// Not from inside a completion; a second call does nothing.
  void close();

  std::size_t pending() const;       ///< calls waiting for their reply now
  unsigned long resent() const;      ///< requests written again, in all
  unsigned long givenUp() const;     ///< calls failed by their deadline
  unsigned long repeated() const;    ///< further replies to requests written more than once
  unsigned long late() const;        ///< replies to calls given up or closed
  unsigned long unexpected() const;  ///< replies to nothing this channel has pending or remembers

 private:
  struct State;
  explicit RpcChannel(std::shared_ptr<State> state);
  static std::exception_ptr badReply(const std::string& rpc, const exchange::Message& reply,
                                     const std::string& expected);

  std::shared_ptr<State> state_;
};

}  // namespace orvell::msg_svc::protobuf
