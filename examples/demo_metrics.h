// The session demo's --metrics-port: the metrics component's orvell_* metrics of this
// process's streams, carriers and request deadlines, served as /metrics on 127.0.0.1 only
// (prometheus-cpp's pull Exposer) while the demo runs. Without the metrics component in
// the build the flag is refused.
#pragma once

#include <memory>

#include "amqp/carrier_observer.h"
#include "serialization/observers.h"
#include "serialization/serialization_stream.h"

namespace demo {

class DemoMetrics {
 public:
  // Serves /metrics on 127.0.0.1:port from here on. Throws UsageError naming the flag
  // when the port cannot be bound (in use, say) or the build has no metrics component.
  explicit DemoMetrics(long port);
  ~DemoMetrics();
  DemoMetrics(const DemoMetrics&) = delete;
  DemoMetrics& operator=(const DemoMetrics&) = delete;

  std::shared_ptr<orvell::msg_svc::amqp::CarrierObserver> carrierObserver() const;
  std::shared_ptr<orvell::msg_svc::serialization::RequestObserver> requestObserver() const;
  void observe(orvell::msg_svc::serialization::SerializationStream& stream) const;

 private:
  struct Served;
  std::unique_ptr<Served> served_;
};

}  // namespace demo
