// STAND-IN for the exchange library's process-wide API object. The stand-in has a
// settable local exchange name, records every registerRequest call, and lets tests
// install a hook that runs inside registerRequest (e.g. one that throws).
#pragma once

#include <functional>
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

  explicit ExchangeApi(std::string localExchangeName = "local-exchange");
  virtual ~ExchangeApi();

  // The process instance; a default one exists from the start. May be set empty.
  static boost::shared_ptr<ExchangeApi> instance();
  static void setInstance(const boost::shared_ptr<ExchangeApi>& api);

  virtual const std::string& getLocalExchangeName() const;
  virtual void registerRequest(const Routing& routing, unsigned long messageId);

  // Observation for tests.
  std::vector<std::pair<Routing, unsigned long>> registeredRequests() const;
  void setRequestHook(RequestHook hook);

 private:
  std::string localExchangeName_;
  mutable std::mutex lock_;
  std::vector<std::pair<Routing, unsigned long>> requests_;
  RequestHook hook_;
};

}  // namespace orvell::msg_svc::exchange
