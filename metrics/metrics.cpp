// The orvell_* metrics and the observers that count into them (see metrics.h).
#include "metrics/metrics.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>

namespace orvell::msg_svc::metrics {

namespace {

using prometheus::Counter;
using prometheus::Gauge;
using prometheus::Histogram;
using zentari::carrier::stream::TransportException;

// From 100 microseconds (a confirm or a round trip on one machine) to 10 seconds (a
// reconnection behind it).
const Histogram::BucketBoundaries kLatencyBuckets{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                  0.05,   0.1,     0.25,   0.5,   1,      2.5,   5,    10};
// From a microsecond (a handler that only counts) to 5 seconds.
const Histogram::BucketBoundaries kHandlerBuckets{0.000001, 0.000005, 0.00001, 0.00005, 0.0001, 0.0005, 0.001,
                                                  0.005,    0.01,     0.05,    0.1,     0.5,    1,      5};

// How many read handler runs are counted for each one timed, on each thread. Two clock
// reads cost about 60 ns on a virtual machine's clock source, a tenth of an in-memory read.
constexpr unsigned kTimedRuns = 64;

// The histograms are in seconds, and the double representation keeps the fraction: 1500 ns becomes
// 0.0000015, which falls between the first two bounds of kHandlerBuckets.
double seconds(std::chrono::nanoseconds elapsed) { return std::chrono::duration<double>(elapsed).count(); }

}  // namespace

// Holds direct references to the series, so counting an event needs no lookup by name; only
// report() has to find its series each time. The registry owns the families and they own the
// series, so the shared registry pointer kept here is what keeps the references valid.
struct Metrics::Instruments {
  Instruments(std::shared_ptr<prometheus::Registry> owned, const prometheus::Labels& labels)
      : registry(std::move(owned)),
        constantLabels(labels),
        reports(prometheus::BuildCounter()
                    .Name("orvell_reports_total")
                    .Help("Failures reported, by category")
                    .Register(*registry)),
        envelopesWritten(counter("orvell_envelopes_written_total", "Messages and envelopes written whole")),
        envelopesRead(counter("orvell_envelopes_read_total", "Messages and envelopes read and handed to a handler")),
        bytesWritten(counter("orvell_bytes_written_total", "Bytes of the bodies the carrier published")),
        bytesRead(counter("orvell_bytes_read_total", "Bytes of the bodies the carrier received")),
        confirms(counter("orvell_confirms_total", "Publishes the broker confirmed as stored")),
        nacks(counter("orvell_nacks_total", "Publishes the broker refused")),
        returns(counter("orvell_returns_total", "Publishes the broker returned as unroutable")),
        reconnections(counter("orvell_reconnections_total", "Connections rebuilt after a loss")),
        resends(counter("orvell_resends_total", "Requests written again after their deadline")),
        givenUp(counter("orvell_requests_given_up_total", "Requests given up without a reply")),
        confirmLatency(
            histogram("orvell_confirm_latency_seconds", "From a publish to the broker's confirm", kLatencyBuckets)),
        roundTrip(histogram("orvell_request_round_trip_seconds", "From a request's first write to its first reply",
                            kLatencyBuckets)),
        handlerTime(histogram("orvell_handler_seconds", "Time a read handler ran", kHandlerBuckets)),
        connected(gauge("orvell_connected", "1 while the carrier holds a live connection")),
        inFlight(gauge("orvell_in_flight", "Publishes waiting for the broker's answer")),
        writeQueueDepth(gauge("orvell_write_queue_depth", "Finished bodies waiting in the carrier's write queue")) {}

  // A report whose series cannot be made (no memory) is left uncounted rather than
  // thrown into the layer that reports.
  void report(const TransportException& error) noexcept {
    try {
      // A copy, because the category differs from report to report while constantLabels is shared
      // by every series. emplace does not overwrite: if the constant labels already hold a
      // "category", that value stays and all reports count under it.
      prometheus::Labels labels = constantLabels;
      labels.emplace("category", error.category());
      // Add returns the existing series when these labels were seen before and creates it
      // otherwise, so a category is absent from the exposition until its first report.
      reports.Add(labels).Increment();
    } catch (const std::exception&) {
    }
  }

  // Add creates the series at once with value 0, so the metric is exposed before its first event.
  // The constructor calls this helper and the two below while members are still being initialised,
  // so they may use only registry and constantLabels.
  Counter& counter(const char* name, const char* help) {
    return prometheus::BuildCounter().Name(name).Help(help).Register(*registry).Add(constantLabels);
  }
  Gauge& gauge(const char* name, const char* help) {
    return prometheus::BuildGauge().Name(name).Help(help).Register(*registry).Add(constantLabels);
  }
  // The buckets take effect only when the series is created; if it exists already, it is returned
  // with the bounds it has. Bounds must be in ascending order.
  Histogram& histogram(const char* name, const char* help, const Histogram::BucketBoundaries& buckets) {
    return prometheus::BuildHistogram().Name(name).Help(help).Register(*registry).Add(constantLabels, buckets);
  }

  // registry and constantLabels must stay declared ahead of the references: members are
  // initialised in declaration order, and each initialiser below reads one or both of them.
  const std::shared_ptr<prometheus::Registry> registry;
  const prometheus::Labels constantLabels;
  // The whole family is kept instead of one counter because the category label is known only when
  // a failure is reported.
  prometheus::Family<Counter>& reports;
  Counter& envelopesWritten;
  Counter& envelopesRead;
  Counter& bytesWritten;
  Counter& bytesRead;
  Counter& confirms;
  Counter& nacks;
  Counter& returns;
  Counter& reconnections;
  Counter& resends;
  Counter& givenUp;
  Histogram& confirmLatency;
  Histogram& roundTrip;
  Histogram& handlerTime;
  Gauge& connected;
  Gauge& inFlight;
  Gauge& writeQueueDepth;
};

namespace {

using Instruments = Metrics::Instruments;

// Needs no lock of its own: prometheus-cpp's counters and histograms may be updated from several
// threads at once. read() answers whether this run is to be timed, and handled() takes the
// measured time.
class StreamCounts final : public serialization::StreamObserver {
 public:
  explicit StreamCounts(std::shared_ptr<Instruments> to) : to_(std::move(to)) {}
  void written() noexcept override { to_->envelopesWritten.Increment(); }
  bool read() noexcept override {
    to_->envelopesRead.Increment();
    // The sample is counted per thread: a shared counter would be one more atomic
    // read-modify-write on every read, contended by every completion thread.
    thread_local unsigned runs = 0;
    // The old value is tested, so a thread's first read is timed, then its 65th and 129th: 130
    // reads give 3 samples. The count belongs to the thread and not to the object, so all streams
    // read on one thread share it. Wrapping at 2^32 keeps the rhythm, as 64 divides it.
    return runs++ % kTimedRuns == 0;
  }
  void handled(std::chrono::nanoseconds elapsed) noexcept override { to_->handlerTime.Observe(seconds(elapsed)); }
  void reported(const TransportException& report) noexcept override { to_->report(report); }

 private:
  std::shared_ptr<Instruments> to_;
};

// Counts events, not requests: a request written again three times adds 3 to the resends. The
// round trip histogram's own count serves as the number of answers, so there is no separate
// counter for them.
class RequestCounts final : public serialization::RequestObserver {
 public:
  explicit RequestCounts(std::shared_ptr<Instruments> to) : to_(std::move(to)) {}
  void answered(std::chrono::nanoseconds elapsed) noexcept override { to_->roundTrip.Observe(seconds(elapsed)); }
  void resent() noexcept override { to_->resends.Increment(); }
  // A give-up shows up twice on purpose of two metrics: once in the plain total and once in the
  // reports under its category.
  void gaveUp(const TransportException& report) noexcept override {
    to_->givenUp.Increment();
    to_->report(report);
  }

 private:
  std::shared_ptr<Instruments> to_;
};

// The counters add up over all carriers that share these series, but the gauges are overwritten:
// the last carrier to call connection, inFlight or writeQueueDepth sets the value shown.
class CarrierCounts final : public amqp::CarrierObserver {
 public:
  explicit CarrierCounts(std::shared_ptr<Instruments> to) : to_(std::move(to)) {}
  void published(std::size_t bytes) noexcept override { to_->bytesWritten.Increment(static_cast<double>(bytes)); }
  // The counter and the histogram's count advance together here, but as two separate updates, so a
  // scrape that falls between them can see them differ.
  void confirmed(std::chrono::nanoseconds latency) noexcept override {
    to_->confirms.Increment();
    to_->confirmLatency.Observe(seconds(latency));
  }
  void nacked() noexcept override { to_->nacks.Increment(); }
  void returned() noexcept override { to_->returns.Increment(); }
  void delivered(std::size_t bytes) noexcept override { to_->bytesRead.Increment(static_cast<double>(bytes)); }
  void reconnected() noexcept override { to_->reconnections.Increment(); }
  // A new gauge starts at 0, so the carrier shows as disconnected until the first call with true.
  void connection(bool connected) noexcept override { to_->connected.Set(connected ? 1 : 0); }
  // The count is the absolute number and not a change, so each call replaces whatever the gauge
  // held before.
  void inFlight(std::size_t count) noexcept override { to_->inFlight.Set(static_cast<double>(count)); }
  void writeQueueDepth(std::size_t count) noexcept override { to_->writeQueueDepth.Set(static_cast<double>(count)); }
  void reported(const TransportException& report) noexcept override { to_->report(report); }

 private:
  std::shared_ptr<Instruments> to_;
};

// Runs while the arguments for Instruments are evaluated, so an empty pointer throws before that
// constructor dereferences the registry to register anything.
std::shared_ptr<prometheus::Registry> checked(std::shared_ptr<prometheus::Registry> registry) {
  if (!registry) throw std::invalid_argument("metrics::Metrics: no registry");
  return registry;
}

}  // namespace

// instruments_ must stay the first member declared in the class, since the three observers copy it
// during initialisation. All three share the one Instruments, which is how their reports end up in
// a single family.
Metrics::Metrics(std::shared_ptr<prometheus::Registry> registry, const prometheus::Labels& labels)
    : instruments_(std::make_shared<Instruments>(checked(std::move(registry)), labels)),
      stream_(std::make_shared<StreamCounts>(instruments_)),
      requests_(std::make_shared<RequestCounts>(instruments_)),
      carrier_(std::make_shared<CarrierCounts>(instruments_)) {}

// Unregisters nothing: the series stay in the registry with their last values, and a later Metrics
// with the same labels counts on from them.
Metrics::~Metrics() = default;

// Each call returns the same observer, so streams given it add to the same series; telling them
// apart takes another Metrics with other labels.
std::shared_ptr<serialization::StreamObserver> Metrics::streamObserver() const { return stream_; }
std::shared_ptr<serialization::RequestObserver> Metrics::requestObserver() const { return requests_; }
std::shared_ptr<amqp::CarrierObserver> Metrics::carrierObserver() const { return carrier_; }

}  // namespace orvell::msg_svc::metrics
