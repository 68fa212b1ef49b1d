// Prometheus metrics of the serialization layer and the AMQP carrier, on prometheus-cpp
// (the optional component `metrics`). A Metrics object registers the orvell_* counters,
// histograms and gauges in the application's own prometheus::Registry and hands out the
// observers that feed them: one for SerializationStream::setObserver, one for
// the RequestDeadlines constructor, one for AmqpOptions::observer. The layer and the
// carrier know only their observer interfaces (serialization/observers.h,
// amqp/carrier_observer.h); this library is the one that links prometheus-cpp. Nothing is
// global: the registry is the application's, and the application exposes it (a
// prometheus::Exposer, a push gateway, a text serializer).
#pragma once

#include <memory>

#include <prometheus/labels.h>
#include <prometheus/registry.h>

#include "amqp/carrier_observer.h"
#include "metrics/export.h"
#include "serialization/observers.h"

namespace orvell::msg_svc::metrics {

/// The orvell_* metrics in one registry, and the observers that count into them.
///
/// Counters: `orvell_reports_total` (label `category`: every report a stream, its request
/// deadlines or its AMQP carrier made, each once), `orvell_envelopes_written_total` and
/// `orvell_envelopes_read_total` (messages and envelopes, by the serialization stream),
/// `orvell_bytes_written_total` and `orvell_bytes_read_total` (bodies published and
/// delivered by the carrier), `orvell_confirms_total`, `orvell_nacks_total`,
/// `orvell_returns_total`, `orvell_reconnections_total`, `orvell_resends_total`,
/// `orvell_requests_given_up_total`. Histograms: `orvell_confirm_latency_seconds` (publish
/// to the broker's confirm), `orvell_request_round_trip_seconds` (a request's first write
/// to its first reply, RequestDeadlines), `orvell_handler_seconds` (a read handler's run;
/// each thread times one run in 64, as the clock reads would cost a tenth of the
/// read path: its `_count` counts the timed runs, `orvell_envelopes_read_total` all).
/// Gauges: `orvell_connected` (1 while the carrier holds a connection),
/// `orvell_in_flight` (publishes not yet answered), `orvell_write_queue_depth`.
///
/// Every metric carries the constant labels given here. Two Metrics objects on one
/// registry with the same labels share their series (registering again finds them): give
/// each carrier stream labels of its own (say `{{"stream", "server"}}`) when its gauges
/// are to be told apart. The observers keep what they count into, and the registry, alive;
/// they may be shared by any number of streams and threads.
class ORVELL_METRICS_API Metrics {
 public:
  /// Registers the metrics in `registry` (throws std::invalid_argument for an empty one,
  /// and passes on prometheus-cpp's exception when a metric of the same name but another
  /// kind or other constant labels is registered there already).
  explicit Metrics(std::shared_ptr<prometheus::Registry> registry, const prometheus::Labels& labels = {});
  ~Metrics();
  Metrics(const Metrics&) = delete;             ///< not copyable
  Metrics& operator=(const Metrics&) = delete;  ///< not copyable

  /// For SerializationStream::setObserver: writes, reads, handler times and the stream's
  /// reports.
  std::shared_ptr<serialization::StreamObserver> streamObserver() const;
  /// For the RequestDeadlines constructor: round trips, resends, give-ups (and their
  /// reports).
  std::shared_ptr<serialization::RequestObserver> requestObserver() const;
  /// For AmqpOptions::observer: bytes, confirms, nacks, returns, reconnections, the
  /// gauges and the carrier's own reports.
  std::shared_ptr<amqp::CarrierObserver> carrierObserver() const;

  /// What the observers count into (defined in the library's sources).
  struct Instruments;

 private:
  std::shared_ptr<Instruments> instruments_;
  std::shared_ptr<serialization::StreamObserver> stream_;
  std::shared_ptr<serialization::RequestObserver> requests_;
  std::shared_ptr<amqp::CarrierObserver> carrier_;
};

}  // namespace orvell::msg_svc::metrics
