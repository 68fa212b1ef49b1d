// The session demo's /metrics (see demo_metrics.h).
#include "examples/demo_metrics.h"

#include <string>

#include "examples/demo_options.h"

#ifdef ORVELL_DEMO_METRICS
#include <prometheus/exposer.h>
#include <prometheus/registry.h>

#include "metrics/metrics.h"
#endif

namespace demo {

#ifdef ORVELL_DEMO_METRICS

struct DemoMetrics::Served {
  explicit Served(long port)
      : registry(std::make_shared<prometheus::Registry>()),
        metrics(registry),
        exposer(exposerOn("127.0.0.1:" + std::to_string(port))) {
    exposer->RegisterCollectable(registry);
  }

  static std::unique_ptr<prometheus::Exposer> exposerOn(const std::string& address) {
    try {
      // One thread: the demo's scrapes come one at a time.
      return std::make_unique<prometheus::Exposer>(address, 1);
    } catch (const std::exception& error) {
      throw UsageError("--metrics-port: cannot serve /metrics on " + address +
                       " (the port is in use?): " + error.what());
    }
  }

  std::shared_ptr<prometheus::Registry> registry;
  orvell::msg_svc::metrics::Metrics metrics;
  std::unique_ptr<prometheus::Exposer> exposer;
};

DemoMetrics::DemoMetrics(long port) : served_(std::make_unique<Served>(port)) {}

std::shared_ptr<orvell::msg_svc::amqp::CarrierObserver> DemoMetrics::carrierObserver() const {
  return served_->metrics.carrierObserver();
}

std::shared_ptr<orvell::msg_svc::serialization::RequestObserver> DemoMetrics::requestObserver() const {
  return served_->metrics.requestObserver();
}

void DemoMetrics::observe(orvell::msg_svc::serialization::SerializationStream& stream) const {
  stream.setObserver(served_->metrics.streamObserver());
}

#else

struct DemoMetrics::Served {};

DemoMetrics::DemoMetrics(long /*port*/) {
  throw UsageError("--metrics-port: this build has no metrics component (prometheus-cpp was not found)");
}

std::shared_ptr<orvell::msg_svc::amqp::CarrierObserver> DemoMetrics::carrierObserver() const { return nullptr; }

std::shared_ptr<orvell::msg_svc::serialization::RequestObserver> DemoMetrics::requestObserver() const {
  return nullptr;
}

void DemoMetrics::observe(orvell::msg_svc::serialization::SerializationStream& /*stream*/) const {}

#endif

DemoMetrics::~DemoMetrics() = default;

}  // namespace demo
