/*
 * Tracks rpc calls from sending to their single completion. A call is entered in a map under its
 * request id and then sent through the deadlines object; a reply, a give-up, a failed send or
 * close() takes it out again and runs its completion. Removal happens under one mutex, so when
 * several of these race, the one that finds the entry completes the call and the others find
 * nothing. Completions run with the mutex released.
 */
#include "protobuf/rpc_channel.h"

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include <boost/core/demangle.hpp>

#include "interfaces/exchange/envelope.h"
#include "interfaces/exchange/exchange_api.h"
#include "interfaces/exchange/routing.h"
#include "serialization/serialization_stream.h"

namespace orvell::msg_svc::protobuf {

using serialization::RequestDeadlines;

// Kept apart from RpcChannel so that the stream's read handler can refer to it weakly and the
// watcher's handler by address, neither of them keeping it alive.
struct RpcChannel::State {
  using Key = std::pair<long, long>;
  struct Call {
    std::string rpc;
    Completion done;
  };

  // A deadline of 500 ms with 2 resends gives "no reply within 500 ms of its last send (2
  // resends)". The nonce is masked to 31 bits, so it is never negative, even where long has 32
  // bits.
  State(std::shared_ptr<serialization::SerializationStream> stream, exchange::Address replyTo, const Settings& settings)
      : stream(std::move(stream)),
        replyTo(std::move(replyTo)),
        nonce(static_cast<long>(std::random_device{}() & 0x7fffffffU)),
        deadlineText("no reply within " + std::to_string(settings.deadline.count()) + " ms of its last send (" +
                     std::to_string(settings.resends) + (settings.resends == 1 ? " resend)" : " resends)")) {}

  // The pending call of `id`, taken out; one with an empty completion when there is none.
  Call take(const exchange::IDType& id) {
    // Finding and erasing under one lock is what makes a completion run once: a second taker of
    // the same id gets an empty Call.
    const std::lock_guard<std::mutex> guard(lock);
    const auto it = calls.find(Key(id.first, id.second));
    if (it == calls.end()) return Call{};
    Call call = std::move(it->second);
    calls.erase(it);
    return call;
  }

  void onReply(const exchange::Envelope& envelope) {
    const exchange::Routing& routing = envelope.getRouting();
    if (const auto api = exchange::ExchangeApi::instance()) api->matchReply(routing);  // it holds the request until now
    // Only a Matched id goes on to take(); the other answers are counted and their envelope
    // dropped.
    switch (deadlines->answered(routing.getId())) {
      case RequestDeadlines::Answer::Matched: break;
      case RequestDeadlines::Answer::Repeated: ++repeated; return;
      case RequestDeadlines::Answer::Late: ++late; return;
      case RequestDeadlines::Answer::Unknown: ++unexpected; return;
    }
    Call call = take(routing.getId());
    if (!call.done) {  // closed meanwhile
      ++late;
      return;
    }
    MessagePtr reply = envelope.getMessage();
    if (const auto* error = dynamic_cast<const ErrorReply*>(reply.get())) {
      // The server's words, under the name of the rpc this channel called.
      call.done(nullptr, std::make_exception_ptr(RpcError(error->code(), error->text(), call.rpc)));
    } else {
      call.done(std::move(reply), nullptr);
    }
  }

  // Finds nothing when a reply or close() took the call first, and then leaves it alone.
  void onGiveUp(const exchange::IDType& id) {
    Call call = take(id);
    if (!call.done) return;
    call.done(nullptr, std::make_exception_ptr(RpcError(RpcError::deadlineExceeded, deadlineText, call.rpc)));
  }

  const std::shared_ptr<serialization::SerializationStream> stream;
  const exchange::Address replyTo;
  const long nonce;  // the second half of every request id, so that ids differ between channels
  const std::string deadlineText;
  std::atomic<long> nextId{1};
  std::atomic<unsigned long> repeated{0};
  std::atomic<unsigned long> late{0};
  std::atomic<unsigned long> unexpected{0};
  mutable std::mutex lock;
  std::map<Key, Call> calls;  // guarded by lock
  bool closed = false;        // guarded by lock
  // Last, so that it goes first: its watcher is joined before what it calls into goes.
  std::unique_ptr<RequestDeadlines> deadlines;
};

std::shared_ptr<RpcChannel> RpcChannel::create(const std::shared_ptr<serialization::SerializationStream>& stream,
                                               exchange::Address replyTo, Settings settings,
                                               std::shared_ptr<serialization::RequestObserver> observer) {
  if (!stream) throw std::invalid_argument("RpcChannel: no stream");
  auto state = std::make_shared<State>(stream, std::move(replyTo), settings);
  // The watcher is joined before the state goes (deadlines is its last member), so the
  // give-up handler may hold it by its address.
  State* const raw = state.get();
  // Set before reading starts, because onReply() uses deadlines without checking it. A shared_ptr
  // in the handler would form a cycle, state to deadlines to handler and back, and the state would
  // never be freed.
  state->deadlines = std::make_unique<RequestDeadlines>(
      stream, settings, [raw](const RequestDeadlines::RequestId& id) { raw->onGiveUp(id); }, std::move(observer));
  // The read can outlast the channel, so the handler locks the state for each envelope and ignores
  // those that come after it is gone.
  const std::weak_ptr<State> weak = state;
  stream->readAllEnvelopes([weak](boost::shared_ptr<const exchange::Envelope>&& envelope, bool canceled) {
    if (canceled || !envelope) return;
    if (const auto live = weak.lock()) live->onReply(*envelope);
  });
  return std::shared_ptr<RpcChannel>(new RpcChannel(std::move(state)));
}

RpcChannel::RpcChannel(std::shared_ptr<State> state) : state_(std::move(state)) {}

RpcChannel::~RpcChannel() { close(); }

void RpcChannel::call(const std::string& rpc, const exchange::Address& server, const MessagePtr& request,
                      Completion done) {
  // Ids run (1, nonce), (2, nonce) and so on; the atomic increment keeps them distinct when
  // several threads call at once.
  const exchange::IDType id(state_->nextId.fetch_add(1), state_->nonce);
  std::unique_lock<std::mutex> guard(state_->lock);
  if (state_->closed) {
    // Released before the completion runs, since the mutex is not recursive and a completion that
    // makes another call would lock it again.
    guard.unlock();
    done(nullptr, std::make_exception_ptr(RpcError(RpcError::canceled, "the channel is closed", rpc)));
    return;
  }
  // Entered before sending: the reply may arrive on another thread before send() returns, and must
  // find the call here.
  state_->calls.emplace(State::Key(id.first, id.second), State::Call{rpc, std::move(done)});
  guard.unlock();
  try {
    state_->deadlines->send(exchange::Envelope(request, exchange::Routing(id, state_->replyTo, server, true)));
  } catch (...) {
    // A call already taken by close() or another path has had its completion, so the exception is
    // then dropped.
    if (State::Call failed = state_->take(id); failed.done) failed.done(nullptr, std::current_exception());
  }
}

void RpcChannel::close() {
  // Runs without the lock, which onGiveUp() needs on the watcher's thread.
  state_->deadlines->stop();
  std::map<State::Key, State::Call> calls;
  {
    const std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->closed) return;
    state_->closed = true;
    // Setting closed and emptying the map in one locked step leaves no gap: a concurrent call() is
    // either in the swapped map and canceled below, or sees closed and fails by itself.
    calls.swap(state_->calls);
  }
  for (auto& [key, call] : calls) {
    call.done(nullptr, std::make_exception_ptr(RpcError(RpcError::canceled, "the channel closed", call.rpc)));
  }
}

std::exception_ptr RpcChannel::badReply(const std::string& rpc, const exchange::Message& reply,
                                        const std::string& expected) {
  // typeid of the reference gives the reply's dynamic type, so the text names the wrapper class
  // that really arrived, while `expected` is the protobuf name the typed call passes in.
  return std::make_exception_ptr(RpcError(
      RpcError::badReply,
      "a reply of type " + boost::core::demangle(typeid(reply).name()) + " where " + expected + " was expected", rpc));
}

// A call leaves this count before its completion runs, so a completion does not see its own call
// as pending.
std::size_t RpcChannel::pending() const {
  const std::lock_guard<std::mutex> guard(state_->lock);
  return state_->calls.size();
}
unsigned long RpcChannel::resent() const { return state_->deadlines->resent(); }
unsigned long RpcChannel::givenUp() const { return state_->deadlines->givenUp(); }
unsigned long RpcChannel::repeated() const { return state_->repeated; }
unsigned long RpcChannel::late() const { return state_->late; }
unsigned long RpcChannel::unexpected() const { return state_->unexpected; }

}  // namespace orvell::msg_svc::protobuf
