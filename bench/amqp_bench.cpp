// Envelopes through a real broker: SerializationStream over AmqpMessageStream on both
// sides, beside a bare rabbitmq-c publisher and consumer that move bodies of the same size
// with the same protocol work (the floor):
//  - amqp/oneway/carrier[/threads:N]: bursts of envelopes from the client stream to the
//    server stream's handler (publisher confirms, mandatory, consumer acks, prefetch 256).
//  - amqp/oneway/bare: the same bodies published with confirms and mandatory on one
//    connection, consumed and acked one by one on another (prefetch 256).
//    amqp/oneway/bare_noconfirm: the same without confirms (for reference).
//  - amqp/roundtrip/carrier and amqp/roundtrip/bare: one request out and its reply back at
//    a time; the counters median_us and p99_us are per round trip. The bare round trip
//    publishes without confirms (the floor the target is set against); bare_confirm adds
//    confirm mode and mandatory publishes as the carrier has them.
//  - amqp/oneway/carrier_metrics and amqp/roundtrip/carrier_metrics: the carrier rows with
//    the metrics component's observers on both carriers and both streams (built when the
//    metrics component is).
// The broker is the one in ORVELL_AMQP_URL_FILE (bench/run-amqp.sh starts one). With an
// amqps:// URL both the carrier and the bare floor run over TLS (the bare one through the
// client library's TLS socket with the same CA file, TLS 1.2 at least and the chain
// checked): bench/run-amqp.sh runs the benchmark once per listener.
#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_url.h"
#include "interfaces/carrier/frames.h"
#include "interfaces/common/registry.h"
#include "interfaces/exchange/envelope.h"
#include "interfaces/exchange/exchange_api.h"
#include "serialization/routing_serializer.h"
#include "serialization/serialization_stream.h"
#include "wire/wire_codec.h"
#ifdef ORVELL_BENCH_METRICS
#include <prometheus/registry.h>

#include "metrics/metrics.h"
#endif

namespace orvell_amqp_bench {
namespace {

namespace amqp = orvell::msg_svc::amqp;
namespace exchange = orvell::msg_svc::exchange;
namespace framing = orvell::zentari::carrier::framing;
namespace carrier = orvell::zentari::carrier::message;
namespace common = orvell::zentari::common::serialization;
namespace wire = orvell::msg_svc::wire;
using orvell::msg_svc::serialization::RoutingSerializer;
using orvell::msg_svc::serialization::SerializationStream;
using orvell::zentari::common::session::SessionType;
using Clock = std::chrono::steady_clock;
using MessagePtr = boost::shared_ptr<const exchange::Message>;
using EnvelopePtr = boost::shared_ptr<const exchange::Envelope>;

// Messages per iteration of the one-way benchmarks; SetItemsProcessed multiplies by it, so those
// rates are per message, not per burst.
constexpr int kBurst = 2000;
const std::string kPayload(200, 'p');  // with the routing document, a body of about 330 bytes

// ORVELL_AMQP_URL wins over the file when both are set. Only the first line of the file is read,
// and a file that cannot be opened ends in the same error as an empty one.
std::string brokerUrl() {
  if (const char* url = std::getenv("ORVELL_AMQP_URL")) return url;
  const char* file = std::getenv("ORVELL_AMQP_URL_FILE");
  if (file == nullptr) throw std::runtime_error("set ORVELL_AMQP_URL_FILE (bench/run-amqp.sh does)");
  std::ifstream in(file);
  std::string url;
  std::getline(in, url);
  if (url.empty()) throw std::runtime_error(std::string("no URL in ") + file);
  return url;
}

std::string unique(const std::string& prefix) {
  // Seeded once per process, so each call draws a new number and runs against the same broker are
  // very unlikely to share queues. The generator has no lock; the calls here come from the
  // benchmark's own thread.
  static std::mt19937_64 random{std::random_device{}()};
  return prefix + "-" + std::to_string(random() % 1000000000);
}

class BenchText : public exchange::Message {
 public:
  explicit BenchText(std::string text) : text_(std::move(text)) {}
  const std::string& text() const noexcept { return text_; }
  void toString(std::ostream& os, int) const override { os << text_; }

 private:
  std::string text_;
};

// Carries a BenchText as one JsonMsg string frame. The tag is also the type name in the start
// message that envelopeBody() builds, which keeps the bare body like the carrier's.
class BenchTextSerializer : public common::SerializerBase, public SerializationStream::MessageSerializer {
 public:
  static inline const std::string tag = "amqp-bench::Text";
  BenchTextSerializer() : common::SerializerBase(tag, typeid(BenchText), common::SerializationContext(false, 0)) {}

  unsigned long serialize(const MessagePtr& message, unsigned int streamId, unsigned long frameIndex,
                          const std::shared_ptr<carrier::MessageStream>& stream,
                          const std::shared_ptr<const common::Registry>&,
                          const common::SerializationContext& context) const override {
    // The cast is unchecked and relies on this serializer being chosen only for BenchText, the
    // type given to the base class.
    std::unique_ptr<framing::Frame> frame = std::make_unique<framing::StringFrame>(
        framing::FrameType::JsonMsg, streamId, tag, static_cast<const BenchText&>(*message).text(),
        context.getMessageID(), frameIndex);
    stream->writeFrame(frame);
    // Returns the next free frame index: the text written at 2 gives 3.
    return frameIndex + 1;
  }
  MessagePtr deserialize(unsigned long frameIndex, const std::unique_ptr<carrier::MultiMessage>& message,
                         const std::shared_ptr<const common::Registry>&,
                         const common::SerializationContext&) const override {
    // Reads back the single frame that serialize() wrote.
    return boost::make_shared<const BenchText>(message->moveFrame<framing::StringFrame>(frameIndex)->dataString());
  }
};

// Counts deliveries. The waiter polls the count, as the bare consumer polls its socket:
// the figures are then the carrier's, not a condition variable's wake-up.
struct Counter {
  std::atomic<long> count{0};

  // The release here pairs with the acquire in waitFor(), so whatever the handler did before
  // counting is visible to the waiter.
  void add() { count.fetch_add(1, std::memory_order_release); }
  // The target is a running total since the counter was made, not a number of new deliveries. The
  // loop spins without yielding and gives up after 60 seconds, returning false.
  bool waitFor(long target) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (count.load(std::memory_order_acquire) < target) {
      if (Clock::now() > deadline) return false;
    }
    return true;
  }
};

// ---------------------------------------------------------------- the carrier session

struct Session {
  std::string serverExchange = unique("bench-srv-ex");
  std::string serverQueue = unique("bench-srv-q");
  std::string clientExchange = unique("bench-cli-ex");
  std::string clientQueue = unique("bench-cli-q");
  std::shared_ptr<amqp::AmqpMessageStream> serverCarrier;
  std::shared_ptr<amqp::AmqpMessageStream> clientCarrier;
  std::shared_ptr<SerializationStream> server;
  std::shared_ptr<SerializationStream> client;
#ifdef ORVELL_BENCH_METRICS
  std::unique_ptr<orvell::msg_svc::metrics::Metrics> metrics;
#endif
  // A default member initializer, so the registry is ready before the constructor body passes it
  // to both streams.
  std::shared_ptr<const common::Registry> registry = common::RegistryBuilder("amqp-bench")
                                                         .add(std::make_shared<RoutingSerializer>())
                                                         .add(std::make_shared<BenchTextSerializer>())
                                                         .build();

  // Both sides get the same exchanges, queues and bindings; only the queue of their own differs.
  amqp::AmqpOptions options(const std::string& url, const std::string& queue) const {
    amqp::AmqpOptions o;
    o.url = url;
    o.queue = queue;
    o.exchanges = {serverExchange, clientExchange};
    o.queues = {serverQueue, clientQueue};
    // Each queue's name appears twice because an envelope's routing key is its destination queue.
    o.bindings = {{serverQueue, serverExchange, serverQueue}, {clientQueue, clientExchange, clientQueue}};
    // Nothing here has to survive a broker restart, so neither the durable nor the persistent
    // option is set.
    o.durable = false;
    o.persistent = false;
    return o;
  }

  // observed: the metrics component's observers on both carriers and both streams.
  explicit Session(const std::string& url, bool observed = false) {
    amqp::AmqpOptions serverOptions = options(url, serverQueue);
    amqp::AmqpOptions clientOptions = options(url, clientQueue);
#ifdef ORVELL_BENCH_METRICS
    if (observed) {
      // Made before the carriers because their observer is part of the options passed to create();
      // the streams get theirs by a setter afterwards.
      metrics = std::make_unique<orvell::msg_svc::metrics::Metrics>(std::make_shared<prometheus::Registry>());
      serverOptions.observer = clientOptions.observer = metrics->carrierObserver();
    }
#endif
    serverCarrier = amqp::AmqpMessageStream::create(serverOptions);
    clientCarrier = amqp::AmqpMessageStream::create(clientOptions);
    server = SerializationStream::create(serverCarrier, common::SerializationContext(false, 0), registry,
                                         SessionType::Server, "", "", "");
    client = SerializationStream::create(clientCarrier, common::SerializationContext(false, 0), registry,
                                         SessionType::Client, "", "", "");
#ifdef ORVELL_BENCH_METRICS
    if (observed) {
      server->setObserver(metrics->streamObserver());
      client->setObserver(metrics->streamObserver());
    }
#else
    // Without the metrics component the flag has no effect; the cast only silences the
    // unused-parameter warning.
    static_cast<void>(observed);
#endif
  }
  ~Session() {
    // The destructor body runs before the members are destroyed, so both carriers are terminated
    // while the streams still exist.
    clientCarrier->terminate();
    serverCarrier->terminate();
  }

  // The source is the client's own exchange and queue, which is where the echo in roundTripCarrier
  // sends the reply. The number n becomes part of the message id.
  exchange::Envelope request(long n) const {
    return exchange::Envelope(boost::make_shared<const BenchText>(kPayload),
                              exchange::Routing(exchange::IDType(n, 1), exchange::Address(clientExchange, clientQueue),
                                                exchange::Address(serverExchange, serverQueue), false));
  }
};

template <bool Observed = false>
void oneWayCarrier(benchmark::State& state) {
  const int writers = static_cast<int>(state.range(0));
  Session session(brokerUrl(), Observed);
  Counter received;
  session.server->readAllEnvelopes([&](EnvelopePtr&&, bool canceled) {
    // A canceled call is not a delivery, so counting it would hide a lost envelope.
    if (!canceled) received.add();
  });
  long target = 0;
  for (auto _ : state) {
    // The counter is not reset between iterations, so the targets run 2000, 4000, 6000.
    target += kBurst;
    // Starting and joining the writers happens inside the timed loop, so it is part of the
    // measured time.
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        // Each writer strides through the burst: with 4 writers, writer 1 sends 1, 5, 9 up to
        // 1997. Together they send each of the 2000 numbers once.
        for (int i = w; i < kBurst; i += writers) session.client->writeEnvelope(session.request(i));
      });
    }
    for (auto& t : threads) t.join();
    if (!received.waitFor(target)) state.SkipWithError("envelopes lost");
  }
  // Outside the timed loop, so its cost is not in the figure. It reports publishes that failed.
  if (!session.client->flush(false)) state.SkipWithError("a publish failed");
  state.SetItemsProcessed(state.iterations() * kBurst);
}

template <bool Observed = false>
void roundTripCarrier(benchmark::State& state) {
  Session session(brokerUrl(), Observed);
  session.server->readAllEnvelopes([&](EnvelopePtr&& envelope, bool canceled) {
    if (canceled) return;
    const exchange::Routing& r = envelope->getRouting();
    // Echoes the same message and id with source and destination swapped, so the reply goes to the
    // client's queue.
    session.server->writeEnvelope(exchange::Envelope(
        envelope->getMessage(), exchange::Routing(r.getId(), r.getDestination(), r.getSource(), false)));
  });
  Counter replies;
  session.client->readAllEnvelopes([&](EnvelopePtr&&, bool canceled) {
    if (!canceled) replies.add();
  });
  std::vector<double> micros;
  long n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Numbering starts at 1 and one request is out at a time, so waiting for n replies means
    // waiting for this one.
    session.client->writeEnvelope(session.request(++n));
    if (!replies.waitFor(n)) state.SkipWithError("reply lost");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // Guards the indexing below against an empty sample.
  if (!micros.empty()) {
    // With 3000 sorted samples this is index 1500, the upper of the two middle values; the p99
    // below is index 2970.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}

// ---------------------------------------------------------------- the bare floor

// The body the carrier publishes for one bench envelope.
std::string envelopeBody() {
  // One id shared by all four parts of the message. The end message takes it by assignment, since
  // its constructor call does not pass it.
  const unsigned long id = 42;
  wire::WireEncoder encoder;
  encoder.append(framing::StartMessage(1001, BenchTextSerializer::tag, id, ""));
  // The made-up names have nine digits, the longest suffix unique() produces, so the body is about
  // as long as one of the carrier's.
  const exchange::Routing routing(exchange::IDType(1, 1),
                                  exchange::Address("bench-cli-ex-123456789", "bench-cli-q-123456789"),
                                  exchange::Address("bench-srv-ex-123456789", "bench-srv-q-123456789"), false);
  encoder.append(
      framing::StringFrame(framing::FrameType::Routing, 1001, "", RoutingSerializer::toJSON(routing, true), id, 1));
  // The routing document has frame index 1 and the payload 2, the order in which they are
  // appended.
  encoder.append(framing::StringFrame(framing::FrameType::JsonMsg, 1001, BenchTextSerializer::tag, kPayload, id, 2));
  framing::EndMessage end(1001, 3, "");
  end.messageID = id;
  encoder.append(end);
  return encoder.finish();
}

// Borrows the string's memory, so the string must outlive the library call that uses the result.
// The explicit length lets a binary body contain zero bytes; the cast is there because the
// library's struct has a non-const pointer.
amqp_bytes_t bytes(const std::string& s) { return amqp_bytes_t{s.size(), const_cast<char*>(s.data())}; }

// One rabbitmq-c connection with channel 1 open, for one thread.
class BareConnection {
 public:
  explicit BareConnection(const amqp::AmqpAddress& a) : state_(amqp_new_connection()) {
    // The socket belongs to the connection state and is freed with it in the destructor, so it is
    // not released separately.
    amqp_socket_t* socket = a.tls ? amqp_ssl_socket_new(state_) : amqp_tcp_socket_new(state_);
    if (a.tls) {
      amqp_ssl_socket_set_ssl_versions(socket, AMQP_TLSv1_2, AMQP_TLSvLATEST);
      if (amqp_ssl_socket_set_cacert(socket, a.tlsOptions.cacertfile.c_str()) != AMQP_STATUS_OK) {
        throw std::runtime_error("cacertfile");
      }
      amqp_ssl_socket_set_verify_peer(socket, 1);
      amqp_ssl_socket_set_verify_hostname(socket, 0);  // its own check knows no IP addresses
    }
    if (amqp_socket_open(socket, a.host.c_str(), a.port) != AMQP_STATUS_OK) throw std::runtime_error("connect");
    // The zero after the frame size turns heartbeats off, so a side that is not reading is not
    // dropped for missing them.
    if (amqp_login(state_, a.vhost.c_str(), 0, AMQP_DEFAULT_FRAME_SIZE, 0, AMQP_SASL_METHOD_PLAIN, a.user.c_str(),
                   a.password.c_str())
            .reply_type != AMQP_RESPONSE_NORMAL) {
      throw std::runtime_error("login");
    }
    amqp_channel_open(state_, 1);
    ok("channel");
  }
  ~BareConnection() {
    // The close needs a live connection state, so it comes before the destroy that frees it.
    amqp_connection_close(state_, AMQP_REPLY_SUCCESS);
    amqp_destroy_connection(state_);
  }
  // The library keeps only the result of the latest synchronous call, so this must directly follow
  // the call it checks. The argument becomes the exception's text.
  void ok(const char* what) {
    if (amqp_get_rpc_reply(state_).reply_type != AMQP_RESPONSE_NORMAL) throw std::runtime_error(what);
  }
  void declare(const std::string& queue) {
    // The final 1 is auto-delete: the broker removes the queue once its last consumer is gone. It
    // is not exclusive, so another connection can consume from it.
    amqp_queue_declare(state_, 1, bytes(queue), 0, 0, 0, 1, amqp_empty_table);
    ok("declare");
  }
  void consume(const std::string& queue) {
    // Set before the consumer starts, because the broker applies this per-consumer limit to
    // consumers created after it. At most 256 deliveries can then be unacknowledged.
    amqp_basic_qos(state_, 1, 0, 256, 0);
    ok("qos");
    // The no-ack argument is 0, so each delivery must be acknowledged or the prefetch window fills
    // and deliveries stop.
    amqp_basic_consume(state_, 1, bytes(queue), amqp_empty_bytes, 0, 0, 0, amqp_empty_table);
    ok("consume");
  }
  void publish(const std::string& queue, const std::string& body, bool mandatory) {
    amqp_basic_properties_t properties{};
    // The library sends only the properties flagged here; without the flag the message id would be
    // left out.
    properties._flags = AMQP_BASIC_MESSAGE_ID_FLAG;
    properties.message_id = amqp_cstring_bytes("0123456789abcdef:42");
    // The empty exchange name is the default exchange, which routes by queue name. Success means
    // the publish was handed to the socket, not that the broker accepted it; awaitConfirm() waits
    // for that.
    if (amqp_basic_publish(state_, 1, amqp_empty_bytes, bytes(queue), mandatory ? 1 : 0, 0, &properties, bytes(body)) !=
        AMQP_STATUS_OK) {
      throw std::runtime_error("publish");
    }
  }
  // One delivery, acked; false on timeout. Publisher confirms met on the way are read
  // and dropped.
  bool receiveAndAck(std::string* body = nullptr) {
    amqp_envelope_t envelope;
    // Lets the library reuse memory of frames already handled; without it a long run keeps
    // growing.
    amqp_maybe_release_buffers(state_);
    // One second bounds each wait, so the consumer loops get to look at their stop flag even when
    // nothing arrives.
    timeval timeout{1, 0};
    amqp_rpc_reply_t reply = amqp_consume_message(state_, &envelope, &timeout, 0);
    // This status means a frame other than a delivery is next. It has to be read off before the
    // retry, or the retry would meet it again.
    while (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && reply.library_error == AMQP_STATUS_UNEXPECTED_STATE) {
      amqp_frame_t frame;
      if (amqp_simple_wait_frame(state_, &frame) != AMQP_STATUS_OK) return false;
      reply = amqp_consume_message(state_, &envelope, &timeout, 0);
    }
    if (reply.reply_type != AMQP_RESPONSE_NORMAL) return false;
    // The body is copied out because amqp_destroy_envelope frees it.
    if (body != nullptr) body->assign(static_cast<const char*>(envelope.message.body.bytes), envelope.message.body.len);
    amqp_basic_ack(state_, 1, envelope.delivery_tag, 0);
    amqp_destroy_envelope(&envelope);
    return true;
  }
  // Reads frames until the confirm of `tag` (tags count from 1 on the channel).
  void awaitConfirm(std::uint64_t tag) {
    // Returns at once when the tag is already covered; confirmed_ is kept between calls.
    while (confirmed_ < tag) {
      amqp_frame_t frame;
      if (amqp_simple_wait_frame(state_, &frame) != AMQP_STATUS_OK) throw std::runtime_error("confirm read");
      if (frame.frame_type == AMQP_FRAME_METHOD && frame.payload.method.id == AMQP_BASIC_ACK_METHOD) {
        // The decoded method lives in the connection's buffers, so the tag is copied out before
        // they are released below.
        confirmed_ = static_cast<const amqp_basic_ack_t*>(frame.payload.method.decoded)->delivery_tag;
      }
      amqp_maybe_release_buffers(state_);
    }
  }
  // Must precede the first publish that is to be confirmed, as the broker numbers publishes from 1
  // after this call.
  void confirmSelect() {
    amqp_confirm_select(state_, 1);
    ok("confirm");
  }

 private:
  amqp_connection_state_t state_;
  std::uint64_t confirmed_ = 0;
};

void oneWayBare(benchmark::State& state) {
  // The argument turns on both publisher confirms and the mandatory flag.
  const bool confirms = state.range(0) != 0;
  const amqp::AmqpAddress address = amqp::parseUrl(brokerUrl());
  const std::string queue = unique("bench-bare-q");
  const std::string body = envelopeBody();
  BareConnection publisher(address);
  // Declared before the consumer thread starts, since consuming from a queue that does not exist
  // fails.
  publisher.declare(queue);
  if (confirms) publisher.confirmSelect();
  std::atomic<long> received{0};
  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    // Opened by the thread that uses it: a rabbitmq-c connection must not be shared between
    // threads without locking.
    BareConnection connection(address);
    connection.consume(queue);
    while (!stop) {
      if (connection.receiveAndAck()) ++received;
    }
  });
  std::uint64_t published = 0;
  long target = 0;
  for (auto _ : state) {
    target += kBurst;
    for (int i = 0; i < kBurst; ++i) publisher.publish(queue, body, confirms);
    // Matches the broker's tags, which also count on across bursts: the second iteration waits for
    // tag 4000.
    published += kBurst;
    if (confirms) publisher.awaitConfirm(published);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (received < target && Clock::now() < deadline) std::this_thread::yield();
    if (received < target) state.SkipWithError("bodies lost");
  }
  // The consumer sees the flag once its current receive returns, which can take about a second on
  // an empty queue. That wait is outside the timed loop.
  stop = true;
  consumer.join();
  state.SetItemsProcessed(state.iterations() * kBurst);
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

void roundTripBare(benchmark::State& state) {
  const bool confirms = state.range(0) != 0;
  const amqp::AmqpAddress address = amqp::parseUrl(brokerUrl());
  const std::string requests = unique("bench-bare-req");
  const std::string replies = unique("bench-bare-rep");
  const std::string body = envelopeBody();
  BareConnection client(address);
  client.declare(requests);
  client.declare(replies);
  // The client publishes and consumes on one channel, so in confirm mode acks can arrive ahead of
  // the reply; receiveAndAck() reads past them.
  client.consume(replies);
  if (confirms) client.confirmSelect();
  std::atomic<bool> stop{false};
  std::thread server([&] {
    BareConnection connection(address);
    connection.consume(requests);
    if (confirms) connection.confirmSelect();
    std::string got;
    while (!stop) {
      // Sends the body back as received, without decoding it. A timeout just leads to another look
      // at the flag.
      if (connection.receiveAndAck(&got)) connection.publish(replies, got, confirms);
    }
  });
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    client.publish(requests, body, confirms);
    // A reply gets one second here, against 60 in the carrier's round trip.
    if (!client.receiveAndAck()) state.SkipWithError("reply lost");
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  stop = true;
  server.join();
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}

// The stream constructor reads the process's exchange API object.
const bool exchangeApiReady = [] {
  // Runs during static initialisation, before main starts any benchmark and so before the first
  // stream is constructed.
  exchange::ExchangeApi::setInstance(boost::make_shared<exchange::ExchangeApi>("amqp-bench"));
  return true;
}();

// Real time is used because much of the work happens on other threads, which the calling thread's
// CPU time would miss. The two arguments give one row with 1 writer and one with 4.
BENCHMARK(oneWayCarrier<>)->Name("amqp/oneway/carrier")->Arg(1)->Arg(4)->ArgName("threads")->UseRealTime()->MinTime(2);
BENCHMARK(oneWayBare)->Name("amqp/oneway/bare")->Arg(1)->ArgName("confirms")->UseRealTime()->MinTime(2);
BENCHMARK(oneWayBare)->Name("amqp/oneway/bare_noconfirm")->Arg(0)->ArgName("confirms")->UseRealTime()->MinTime(2);
// A fixed count gives the round-trip rows equally large samples for their percentiles.
BENCHMARK(roundTripCarrier<>)->Name("amqp/roundtrip/carrier")->UseRealTime()->Iterations(3000);
#ifdef ORVELL_BENCH_METRICS
BENCHMARK(oneWayCarrier<true>)
    ->Name("amqp/oneway/carrier_metrics")
    ->Arg(1)
    ->Arg(4)
    ->ArgName("threads")
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(roundTripCarrier<true>)->Name("amqp/roundtrip/carrier_metrics")->UseRealTime()->Iterations(3000);
#endif
// Argument 0 publishes without confirms or mandatory; the registration below runs the same
// function with both.
BENCHMARK(roundTripBare)->Name("amqp/roundtrip/bare")->Arg(0)->ArgName("confirms")->UseRealTime()->Iterations(3000);
BENCHMARK(roundTripBare)
    ->Name("amqp/roundtrip/bare_confirm")
    ->Arg(1)
    ->ArgName("confirms")
    ->UseRealTime()
    ->Iterations(3000);

}  // namespace
}  // namespace orvell_amqp_bench

// Expands to main(), so it stands outside the namespaces.
BENCHMARK_MAIN();
