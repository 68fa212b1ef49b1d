// The metrics component: a stream's writes, reads, handler times and reports, the round
// trips, resends and give-ups of request deadlines, and what an AMQP carrier publishes,
// confirms and receives, each counted once in the application's registry under its
// orvell_* name; and the registry's rules (none given, two objects with the same labels).
#include "metrics/metrics.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <prometheus/registry.h>
#include <boost/make_shared.hpp>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "serialization/report_categories.h"
#include "serialization/request_deadlines.h"
#include "testkit/loopback.h"
#include "tests/amqp/broker_fixture.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::testing {
namespace {

using metrics::Metrics;
using prometheus::MetricType;
using namespace std::chrono_literals;

// The value of the series `name` with `labels` among its labels (a counter's or gauge's
// value, a histogram's sample count); -1 when there is none.
double valueOf(prometheus::Registry& registry, const std::string& name, const prometheus::Labels& labels = {}) {
  for (const prometheus::MetricFamily& family : registry.Collect()) {
    if (family.name != name) continue;
    for (const prometheus::ClientMetric& metric : family.metric) {
      std::size_t matched = 0;
      for (const prometheus::ClientMetric::Label& label : metric.label) {
        const auto wanted = labels.find(label.name);
        if (wanted != labels.end() && wanted->second == label.value) ++matched;
      }
      if (matched != labels.size()) continue;
      switch (family.type) {
        case MetricType::Counter: return metric.counter.value;
        case MetricType::Gauge: return metric.gauge.value;
        case MetricType::Histogram: return static_cast<double>(metric.histogram.sample_count);
        default: return -1;
      }
    }
  }
  return -1;
}

bool eventually(const std::function<bool()>& done) { return amqp::testing::eventually(done, 10s); }

class StreamMetricsTest : public ::testing::Test {
 public:
  std::shared_ptr<SerializationStream> stream(const std::shared_ptr<zentari::carrier::message::MessageStream>& carrier,
                                              SessionType type) {
    return SerializationStream::create(carrier, zentari::common::serialization::SerializationContext(false, 0),
                                       registry, type, "", "", "");
  }

  ScopedExchangeApi exchangeApi{boost::make_shared<exchange::ExchangeApi>("local-ex")};
  TestSerializers serializers;
  std::shared_ptr<const zentari::common::serialization::Registry> registry = testRegistry(serializers);
  std::shared_ptr<prometheus::Registry> prometheusRegistry = std::make_shared<prometheus::Registry>();
};

TEST_F(StreamMetricsTest, WritesReadsHandlerTimesAndReportsOfTheInMemoryPair) {
  testkit::LoopbackPair pair = testkit::makeLoopbackPair();
  const Metrics clientMetrics(prometheusRegistry, {{"side", "client"}});
  const Metrics serverMetrics(prometheusRegistry, {{"side", "server"}});
  const auto client = stream(pair.client, SessionType::Client);
  const auto server = stream(pair.server, SessionType::Server);
  client->setObserver(clientMetrics.streamObserver());
  server->setObserver(serverMetrics.streamObserver());

  std::atomic<int> handled{0};
  server->readAllEnvelopes([&](EnvelopePtr&& envelope, bool canceled) {
    if (!canceled && envelope) ++handled;
  });
  for (int i = 0; i < 3; ++i) client->writeEnvelope(exchange::Envelope(text("hello"), routing("a", "b", "c", "d")));
  client->writeEnvelope(
      exchange::Envelope(boost::make_shared<const UnregisteredMessage>(), routing("a", "b", "c", "d")));
  ASSERT_TRUE(eventually([&] { return handled.load() == 3; }));
  pair.terminate();  // every handler has returned and been timed

  auto& r = *prometheusRegistry;
  // Each completion thread times its first run and one in 64 after it, so three reads are
  // timed once or, spread over threads, up to three times.
  const double timed = valueOf(r, "orvell_handler_seconds", {{"side", "server"}});
  EXPECT_GE(timed, 1);
  EXPECT_LE(timed, 3);
  EXPECT_EQ(valueOf(r, "orvell_envelopes_written_total", {{"side", "client"}}), 3);
  EXPECT_EQ(valueOf(r, "orvell_envelopes_read_total", {{"side", "server"}}), 3);
  EXPECT_EQ(valueOf(r, "orvell_envelopes_read_total", {{"side", "client"}}), 0);
  EXPECT_EQ(valueOf(r, "orvell_reports_total",
                    {{"side", "client"}, {"category", serialization::category::missingWriteSerializer}}),
            1);
}

TEST_F(StreamMetricsTest, AReadThatFailsIsReportedOnceAndNotTimed) {
  testkit::LoopbackPair pair = testkit::makeLoopbackPair();
  const Metrics metrics(prometheusRegistry);
  const auto client = stream(pair.client, SessionType::Client);
  const auto server = stream(pair.server, SessionType::Server);
  server->setObserver(metrics.streamObserver());
  server->readAllEnvelopes([](EnvelopePtr&&, bool) {});
  // A plain message: an envelope read finds no routing frame.
  client->writeMessage(text("no routing"));
  ASSERT_TRUE(eventually([&] {
    return valueOf(*prometheusRegistry, "orvell_reports_total",
                   {{"category", serialization::category::missingRoutingFrame}}) == 1;
  }));
  EXPECT_EQ(valueOf(*prometheusRegistry, "orvell_envelopes_read_total"), 0);
  EXPECT_EQ(valueOf(*prometheusRegistry, "orvell_handler_seconds"), 0);
  pair.terminate();
}

TEST_F(StreamMetricsTest, RoundTripsResendsAndGiveUpsOfRequestDeadlines) {
  const auto carrier = std::make_shared<RecordingMessageStream>();
  const auto client = stream(carrier, SessionType::Client);
  const Metrics metrics(prometheusRegistry);
  serialization::RequestDeadlines::Settings settings;
  settings.deadline = 20ms;
  settings.resends = 1;
  serialization::RequestDeadlines deadlines(client, settings, nullptr, metrics.requestObserver());
  const auto request = [](long second) {
    return exchange::Envelope(text("request"), routing("app", "replies", "srv-ex", "srv-q", true, {7, second}));
  };
  deadlines.send(request(1));
  deadlines.send(request(2));
  EXPECT_EQ(deadlines.answered({7, 1}), serialization::RequestDeadlines::Answer::Matched);
  ASSERT_TRUE(eventually([&] { return deadlines.givenUp() == 1; }));

  auto& r = *prometheusRegistry;
  EXPECT_EQ(valueOf(r, "orvell_request_round_trip_seconds"), 1);
  EXPECT_EQ(valueOf(r, "orvell_resends_total"), 1);
  EXPECT_EQ(valueOf(r, "orvell_requests_given_up_total"), 1);
  EXPECT_EQ(valueOf(r, "orvell_reports_total", {{"category", serialization::category::requestDeadline}}), 1);
}

TEST(MetricsRegistry, NeedsARegistryAndSharesTheSeriesOfTheSameLabels) {
  EXPECT_THROW(Metrics(nullptr), std::invalid_argument);
  const auto registry = std::make_shared<prometheus::Registry>();
  const Metrics first(registry, {{"stream", "a"}});
  const Metrics second(registry, {{"stream", "a"}});
  first.streamObserver()->written();
  second.streamObserver()->written();
  EXPECT_EQ(valueOf(*registry, "orvell_envelopes_written_total", {{"stream", "a"}}), 2);
  // The gauges start at 0 and every metric is there before anything happened.
  EXPECT_EQ(valueOf(*registry, "orvell_connected"), 0);
  EXPECT_EQ(valueOf(*registry, "orvell_confirm_latency_seconds"), 0);
}

// The carrier's side over the suite's broker: what one stream publishes to its own queue
// and reads back.
class CarrierMetricsTest : public amqp::testing::BrokerTest {};

TEST_F(CarrierMetricsTest, PublishesConfirmsDeliveriesAndTheConnection) {
  const auto registry = std::make_shared<prometheus::Registry>();
  const Metrics metrics(registry);
  amqp::AmqpOptions options = names.serverSide(url);
  options.observer = metrics.carrierObserver();
  std::shared_ptr<amqp::AmqpMessageStream> carrier = amqp::AmqpMessageStream::create(options);
  std::atomic<int> delivered{0};
  carrier->readAllMessages([&](std::unique_ptr<zentari::carrier::message::Message>&&, bool canceled) {
    if (!canceled) ++delivered;
  });
  constexpr int kMessages = 5;
  for (int i = 1; i <= kMessages; ++i) amqp::testing::writeRouted(*carrier, i, names.serverExchange, names.serverQueue);
  ASSERT_TRUE(carrier->flush());
  ASSERT_TRUE(eventually([&] { return delivered.load() == kMessages; }));

  auto& r = *registry;
  EXPECT_EQ(valueOf(r, "orvell_confirms_total"), kMessages);
  EXPECT_EQ(valueOf(r, "orvell_confirm_latency_seconds"), kMessages);
  EXPECT_EQ(valueOf(r, "orvell_nacks_total"), 0);
  EXPECT_EQ(valueOf(r, "orvell_connected"), 1);
  EXPECT_EQ(valueOf(r, "orvell_in_flight"), 0);
  EXPECT_GT(valueOf(r, "orvell_bytes_written_total"), 0);
  EXPECT_EQ(valueOf(r, "orvell_bytes_read_total"), valueOf(r, "orvell_bytes_written_total"));

  // An unroutable message: returned and reported by the carrier, each once.
  amqp::testing::writeRouted(*carrier, kMessages + 1, names.serverExchange, "no-such-queue");
  EXPECT_FALSE(carrier->flush());
  EXPECT_EQ(valueOf(r, "orvell_returns_total"), 1);
  EXPECT_EQ(valueOf(r, "orvell_reports_total", {{"category", amqp::category::unroutable}}), 1);
  carrier->terminate();
  EXPECT_EQ(valueOf(r, "orvell_connected"), 0);
}

}  // namespace
}  // namespace orvell::msg_svc::testing
