// STAND-IN for the exchange library's process-wide API object. The stand-in has a
// settable local exchange name, holds the requests registered with registerRequest until
// their reply is matched (or, beyond a bounded number, the oldest is dropped, as a real
// exchange times out requests whose reply never came), and lets tests install a hook that
// runs inside registerRequest (e.g. one that throws).
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "interfaces/exchange/routing.h"
#include "interfaces/standins_export.h"

namespace orvell::msg_svc::exchange {

class ORVELL_STANDINS_API ExchangeApi {
 public:
  using RequestHook = std::function<void(const Routing&, unsigned long)>;

  // Requests held at most when no reply comes for them; a long-running process sending
  // request-reply envelopes keeps flat memory.
  static constexpr std::size_t defaultRequestCapacity = 4096;

  explicit ExchangeApi(std::string localExchangeName = "local-exchange",
                       std::size_t requestCapacity = defaultRequestCapacity);
  virtual ~ExchangeApi();

  // The process instance; a default one exists from the start. May be set empty.
  static boost::shared_ptr<ExchangeApi> instance();
  static void setInstance(const boost::shared_ptr<ExchangeApi>& api);

  virtual const std::string& getLocalExchangeName() const;
  virtual void registerRequest(const Routing& routing, unsigned long messageId);

  // A reply arrived: the oldest held request with the reply's identifier leaves. False
  // when none with that identifier is held (never registered, matched or dropped).
  bool matchReply(const Routing& reply);

  // Observation for tests: the requests held now, oldest first, and how many.
  std::vector<std::pair<Routing, unsigned long>> registeredRequests() const;
  std::size_t heldRequestCount() const;
  void setRequestHook(RequestHook hook);

 private:
  using Request = std::pair<Routing, unsigned long>;
  using Requests = std::list<Request>;

  void dropRequest(Requests::iterator request);

  std::string localExchangeName_;
  std::size_t requestCapacity_;
  mutable std::mutex lock_;
  Requests requests_;  // oldest first
  std::multimap<std::pair<long, long>, Requests::iterator> requestsById_;
  RequestHook hook_;
};

}  // namespace orvell::msg_svc::exchange
