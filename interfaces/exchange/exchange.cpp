// STAND-IN: the exchange library's data model and API object.
#include <atomic>
#include <ostream>

#include "interfaces/exchange/envelope.h"
#include "interfaces/exchange/exchange_api.h"
#include "interfaces/exchange/message.h"
#include "interfaces/exchange/routing.h"

namespace orvell::msg_svc::exchange {

Message::~Message() = default;
void Message::toString(std::ostream& os, int) const { os << "Message"; }

Envelope::~Envelope() = default;

void Routing::toString(std::ostream& os, int) const {
  os << "Routing{id=" << id_.first << '/' << id_.second << ", src=" << source_.getExchangeName()
     << '/' << source_.getQueueName() << ", dst=" << destination_.getExchangeName() << '/'
     << destination_.getQueueName() << ", rr=" << (requestReply_ ? 1 : 0) << '}';
}

namespace {
boost::shared_ptr<ExchangeApi>& processInstance() {
  static boost::shared_ptr<ExchangeApi> api = boost::shared_ptr<ExchangeApi>(new ExchangeApi());
  return api;
}
}  // namespace

ExchangeApi::ExchangeApi(std::string localExchangeName) : localExchangeName_(std::move(localExchangeName)) {}
ExchangeApi::~ExchangeApi() = default;

boost::shared_ptr<ExchangeApi> ExchangeApi::instance() {
  return boost::atomic_load(&processInstance());
}

void ExchangeApi::setInstance(const boost::shared_ptr<ExchangeApi>& api) {
  boost::atomic_store(&processInstance(), api);
}

const std::string& ExchangeApi::getLocalExchangeName() const { return localExchangeName_; }

void ExchangeApi::registerRequest(const Routing& routing, unsigned long messageId) {
  RequestHook hook;
  {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.emplace_back(routing, messageId);
    hook = hook_;
  }
  if (hook) hook(routing, messageId);
}

std::vector<std::pair<Routing, unsigned long>> ExchangeApi::registeredRequests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

void ExchangeApi::setRequestHook(RequestHook hook) {
  std::lock_guard<std::mutex> guard(lock_);
  hook_ = std::move(hook);
}

}  // namespace orvell::msg_svc::exchange
