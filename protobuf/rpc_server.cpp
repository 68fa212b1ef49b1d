/*
 * Dispatches requests read from a stream to handlers by message type and writes the replies back.
 * The constructor builds the dispatch table before it starts the read, so callbacks need no lock
 * to consult it. Each request is first claimed in a bounded memory of recent requests, then
 * handled without the lock, then recorded with its reply and answered. The state is shared between
 * the server and the read callback, so a callback that comes after the server's destruction still
 * finds it alive.
 */
#include "protobuf/rpc_server.h"

#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include <boost/core/demangle.hpp>
#include <boost/make_shared.hpp>

#include "interfaces/exchange/envelope.h"
#include "protobuf/rpc_error.h"
#include "serialization/serialization_stream.h"

namespace orvell::msg_svc::protobuf {

RpcService::~RpcService() = default;

struct RpcServer::State {
  // A request by where it came from and its id: a resend has the same.
  using Key = std::tuple<std::string, std::string, long, long>;
  // Entered when a request is claimed, with answered false and no reply; both are set together
  // once its handler has finished.
  struct Remembered {
    bool answered = false;
    RpcService::MessagePtr reply;
  };

  State(std::shared_ptr<serialization::SerializationStream> stream, std::vector<std::shared_ptr<RpcService>> services,
        Settings settings)
      : stream(std::move(stream)), services(std::move(services)), settings(settings) {
    // The parameter of the same name has been moved from by now, so the loop must go through the
    // member.
    for (const auto& service : this->services) {
      if (!service) throw std::invalid_argument("RpcServer: empty service");
      for (const RpcService::Method& method : service->methods()) {
        // The table points into the service's own vector of methods: the services member keeps
        // that alive, and no rpc may be added to a service from here on, as growth would move the
        // entries. emplace leaves an existing entry in place, so held names the earlier rpc.
        const auto [held, added] = byRequest.emplace(method.request, &method);
        if (!added) {
          throw std::invalid_argument("RpcServer: rpcs " + held->second->rpc + " and " + method.rpc + " both take " +
                                      boost::core::demangle(method.request.name()) +
                                      ": a request's type picks its rpc");
        }
      }
    }
  }

  void onRequest(const exchange::Envelope& envelope) {
    // Checked only on entry: a request already past this point is still handled and answered after
    // the server is destroyed.
    if (stopped) return;
    const exchange::Routing& routing = envelope.getRouting();
    const exchange::Message& message = *envelope.getMessage();
    // typeid of the reference gives the object's dynamic type, and the lookup is exact: a type
    // derived from a registered one is not found.
    const auto method = byRequest.find(typeid(message));
    if (method == byRequest.end()) {
      // These requests are not remembered, so a resend is counted and answered afresh.
      ++unimplementedCount;
      answer(routing, boost::make_shared<const ErrorReply>(
                          "", RpcError::unimplemented,
                          "no rpc of this server takes " + boost::core::demangle(typeid(message).name())));
      return;
    }
    const Key key(routing.getSource().getExchangeName(), routing.getSource().getQueueName(), routing.getId().first,
                  routing.getId().second);
    if (settings.replyMemory > 0) {
      RpcService::MessagePtr again;
      {
        const std::lock_guard<std::mutex> guard(lock);
        // Looking up and claiming are one step under the lock, so of two copies arriving on
        // different threads only one gets added and runs the handler.
        const auto [it, added] = remembered.try_emplace(key);
        if (!added) {
          ++repeatedCount;
          if (!it->second.answered) return;  // its first copy is being handled: that one answers
          again = it->second.reply;
        } else {
          order.push_back(key);
          // Evicts by first arrival; a repeat does not renew its entry. With replyMemory 2 and A
          // and B held, adding C makes three keys and drops A, so a later copy of A counts as new.
          if (order.size() > settings.replyMemory) {
            remembered.erase(order.front());
            order.pop_front();
          }
        }
      }
      // Sent after the lock is released, so a slow write does not hold up other requests.
      if (again) {
        answer(routing, again);
        return;
      }
    }
    RpcService::MessagePtr reply = handle(*method->second, message, routing);
    if (settings.replyMemory > 0) {
      // Recorded before it is sent, so a copy arriving in between gets this reply instead of being
      // dropped. The key may have been evicted while the handler ran, hence find: indexing would
      // add an entry that order does not know.
      const std::lock_guard<std::mutex> guard(lock);
      if (const auto it = remembered.find(key); it != remembered.end()) it->second = Remembered{true, reply};
    }
    answer(routing, reply);
  }

  RpcService::MessagePtr handle(const RpcService::Method& method, const exchange::Message& message,
                                const exchange::Routing& routing) {
    // Counted before the handler runs, so requests still in progress are included.
    ++handledCount;
    try {
      return method.handle(message, CallContext{method.rpc, routing});
    } catch (const RpcError& error) {
      // RpcError derives from std::exception, so this clause must come first to keep the handler's
      // own code. The rpc name comes from the method, whatever the error carries.
      ++failedCount;
      return boost::make_shared<const ErrorReply>(method.rpc, error.code(), error.text());
    } catch (const std::exception& error) {
      ++failedCount;
      return boost::make_shared<const ErrorReply>(method.rpc, RpcError::internal, error.what());
    }
  }

  // The reply goes back the way the request came: the same id, from its destination to its
  // source. A one-way envelope asks for none.
  void answer(const exchange::Routing& request, const RpcService::MessagePtr& reply) {
    if (!request.isRequestReply()) return;
    stream->writeEnvelope(exchange::Envelope(
        reply, exchange::Routing(request.getId(), request.getDestination(), request.getSource(), false)));
  }

  const std::shared_ptr<serialization::SerializationStream> stream;
  const std::vector<std::shared_ptr<RpcService>> services;
  const Settings settings;
  std::unordered_map<std::type_index, const RpcService::Method*> byRequest;  // built once, then only read
  std::atomic<bool> stopped{false};
  std::atomic<unsigned long> handledCount{0};
  std::atomic<unsigned long> failedCount{0};
  std::atomic<unsigned long> repeatedCount{0};
  std::atomic<unsigned long> unimplementedCount{0};
  std::mutex lock;
  std::map<Key, Remembered> remembered;  // guarded by lock
  std::deque<Key> order;                 // guarded by lock: remembered's keys, oldest first
};

RpcServer::RpcServer(const std::shared_ptr<serialization::SerializationStream>& stream,
                     std::vector<std::shared_ptr<RpcService>> services, Settings settings) {
  if (!stream) throw std::invalid_argument("RpcServer: no stream");
  // A bad service or a duplicate request type throws here, before any read has begun.
  state_ = std::make_shared<State>(stream, std::move(services), settings);
  // The read holds the state (and so the services) until the carrier drops it.
  stream->readAllEnvelopes([state = state_](boost::shared_ptr<const exchange::Envelope>&& envelope, bool canceled) {
    if (canceled || !envelope) return;
    state->onRequest(*envelope);
  });
}

// Does not wait for running handlers; the callback's share of the state keeps what they use alive.
RpcServer::~RpcServer() { state_->stopped = true; }

// Each counter is read on its own, so two of these calls do not form a consistent snapshot while
// requests arrive.
unsigned long RpcServer::handled() const { return state_->handledCount; }
unsigned long RpcServer::failed() const { return state_->failedCount; }
unsigned long RpcServer::repeated() const { return state_->repeatedCount; }
unsigned long RpcServer::unimplemented() const { return state_->unimplementedCount; }

}  // namespace orvell::msg_svc::protobuf
