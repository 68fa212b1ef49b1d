// Uses the installed metrics component: the orvell_* metrics in an application's registry,
// fed through the stream observer it hands out.
#include <iostream>
#include <memory>

#include <prometheus/registry.h>

#include "metrics/metrics.h"

int main() {
  const auto registry = std::make_shared<prometheus::Registry>();
  const orvell::msg_svc::metrics::Metrics metrics(registry, {{"stream", "install-check"}});
  metrics.streamObserver()->written();
  bool ok = false;
  for (const auto& family : registry->Collect()) {
    if (family.name == "orvell_envelopes_written_total") ok = family.metric.at(0).counter.value == 1;
  }
  std::cout << (ok ? "metrics install check: ok" : "metrics install check: FAILED") << '\n';
  return ok ? 0 : 1;
}
