// STAND-IN: the exchange library's data model and API object.
#include <atomic>
#include <ostream>

#include "interfaces/exchange/envelope.h"
#include "interfaces/exchange/exchange_api.h"
#include "interfaces/exchange/message.h"
#include "interfaces/exchange/routing.h"

namespace orvell::msg_svc::exchange {

// Holds the process's shared API object and its record of requests awaiting a reply, beside small
// parts of the data model. registerRequest appends to a list kept in age order and indexes the
// position by identifier; matchReply looks the identifier up and removes both. One mutex guards
// list, index and hook, and each list entry has one index entry, so the two must change together.
Message::~Message() = default;
void Message::toString(std::ostream& os, int) const { os << "Message"; }

Envelope::~Envelope() = default;

void Routing::toString(std::ostream& os, int) const {
  os << "Routing{id=" << id_.first << '/' << id_.second << ", src=" << source_.getExchangeName() << '/'
     << source_.getQueueName() << ", dst=" << destination_.getExchangeName() << '/' << destination_.getQueueName()
     << ", rr=" << (requestReply_ ? 1 : 0) << '}';
}

namespace {
boost::shared_ptr<ExchangeApi>& processInstance() {
  static boost::shared_ptr<ExchangeApi> api = boost::shared_ptr<ExchangeApi>(new ExchangeApi());
  return api;
}
}  // namespace

ExchangeApi::ExchangeApi(std::string localExchangeName, std::size_t requestCapacity)
    : localExchangeName_(std::move(localExchangeName)), requestCapacity_(requestCapacity) {}
ExchangeApi::~ExchangeApi() = default;

// The caller gets a counted copy, so its object survives a later setInstance.
boost::shared_ptr<ExchangeApi> ExchangeApi::instance() { return boost::atomic_load(&processInstance()); }

void ExchangeApi::setInstance(const boost::shared_ptr<ExchangeApi>& api) {
  boost::atomic_store(&processInstance(), api);
}

const std::string& ExchangeApi::getLocalExchangeName() const { return localExchangeName_; }

void ExchangeApi::registerRequest(const Routing& routing, unsigned long messageId) {
  RequestHook hook;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (requestCapacity_ > 0) {
      // With capacity 2 and A, B held, registering C drops A; capacity 0 holds nothing, yet the
      // hook still runs.
      if (requests_.size() >= requestCapacity_) dropRequest(requests_.begin());
      const auto request = requests_.emplace(requests_.end(), routing, messageId);
      const IDType& id = routing.getId();
      requestsById_.emplace(std::make_pair(id.first, id.second), request);
    }
    hook = hook_;
  }
  // Runs on a copy after the lock is released, so the hook may call back into this object without
  // deadlock; if it throws, the request stays held.
  if (hook) hook(routing, messageId);
}

bool ExchangeApi::matchReply(const Routing& reply) {
  const IDType& id = reply.getId();
  std::lock_guard<std::mutex> guard(lock_);
  // Entries of one key keep their insertion order, so the first is the oldest request.
  const auto found = requestsById_.find(std::make_pair(id.first, id.second));
  if (found == requestsById_.end()) return false;
  // The list entry goes first because its position is read from the index entry.
  requests_.erase(found->second);
  requestsById_.erase(found);
  return true;
}

// The caller must hold lock_.
void ExchangeApi::dropRequest(Requests::iterator request) {
  const IDType& id = request->first.getId();
  const auto [first, last] = requestsById_.equal_range(std::make_pair(id.first, id.second));
  for (auto entry = first; entry != last; ++entry) {
    // Requests may share an identifier, so list positions are compared to find this one's entry.
    if (entry->second == request) {
      requestsById_.erase(entry);
      break;
    }
  }
  requests_.erase(request);
}

std::vector<std::pair<Routing, unsigned long>> ExchangeApi::registeredRequests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return {requests_.begin(), requests_.end()};
}

std::size_t ExchangeApi::heldRequestCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_.size();
}

void ExchangeApi::setRequestHook(RequestHook hook) {
  std::lock_guard<std::mutex> guard(lock_);
  hook_ = std::move(hook);
}

}  // namespace orvell::msg_svc::exchange
