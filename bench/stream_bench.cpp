// The serialization stream's write and read paths.
//  - write/*/stream: writeMessage / writeEnvelope into a carrier stream that takes every
//    frame and destroys it at once; write/*/floor: the same frames built and handed to the
//    same carrier without the stream (the least any implementation of the wire layout
//    does). Threaded runs use one shared stream ("shared") or one stream per thread
//    ("per_thread").
//  - read/envelope: privateReadEnvelope (through the continuous-read adapter the stream
//    gives its carrier) on wire messages prepared outside the timed region.
//  - e2e/*: client and server streams over the in-memory loopback carrier.
//  - */metrics: the same with the metrics component's observer on every stream (what the
//    hooks and their counters cost; built when the metrics component is).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/make_shared.hpp>

#include "alloc_counter.h"
#include "interfaces/carrier/frames.h"
#include "interfaces/common/registry.h"
#include "interfaces/exchange/envelope.h"
#include "serialization/message_frames.h"
#include "serialization/routing_serializer.h"
#include "serialization/serialization_stream.h"
#include "testkit/loopback.h"
#include "testkit/recording_stream.h"
#include "testkit/registry_helpers.h"
#include "testkit/text_message.h"
#ifdef ORVELL_BENCH_METRICS
#include <prometheus/registry.h>

#include "metrics/metrics.h"
#endif

namespace orvell_bench {
namespace {

namespace exchange = orvell::msg_svc::exchange;
namespace framing = orvell::zentari::carrier::framing;
namespace carrier = orvell::zentari::carrier::message;
namespace testkit = orvell::msg_svc::testkit;
namespace common = orvell::zentari::common::serialization;
using orvell::msg_svc::serialization::RoutingSerializer;
using orvell::msg_svc::serialization::SerializationStream;
using orvell::zentari::carrier::stream::TransportException;
using orvell::zentari::common::session::SessionType;
using MessagePtr = boost::shared_ptr<const exchange::Message>;
// An application message of one text, carried in one JsonMsg frame.
using BenchMessage = testkit::TextMessage;
using BenchSerializer = testkit::TextMessageSerializer;

std::shared_ptr<const common::Registry> benchRegistry() {
  static const std::shared_ptr<const common::Registry> registry =
      testkit::makeRegistry("bench", {std::make_shared<BenchSerializer>()});
  return registry;
}

// With Observed, the metrics component's observer (one registry for the whole run).
template <bool Observed>
void observe(SerializationStream& stream) {
#ifdef ORVELL_BENCH_METRICS
  if constexpr (Observed) {
    static const orvell::msg_svc::metrics::Metrics metrics(std::make_shared<prometheus::Registry>());
    stream.setObserver(metrics.streamObserver());
  }
#else
  static_cast<void>(stream);
#endif
}

// Not a request: a request's registration with the exchange is the exchange's cost.
exchange::Routing benchRouting() {
  return exchange::Routing(exchange::IDType(31, 42), exchange::Address("clients", "worker-7"),
                           exchange::Address("orders", "inbox"), false);
}
const std::string kBody = R"({"order":1234,"items":["a","b"]})";

// Takes every frame and destroys it.
class DroppingStream : public carrier::MessageStream {
 public:
  void writeFrame(std::unique_ptr<framing::Frame>& frame) override { frame.reset(); }
  bool flush() override { return true; }
  bool terminate() override { return true; }
  unsigned long errorCount() const override { return errors_.load(); }
  void reportError(const TransportException&) override { errors_.fetch_add(1); }
  void readMessageAsync(ReadAsyncHandler&& handler) override { read_ = std::move(handler); }
  void readAllMessages(ReadAsyncHandler&& handler) override { read_ = std::move(handler); }
  ReadAsyncHandler& readHandler() { return read_; }

 private:
  std::atomic<unsigned long> errors_{0};
  ReadAsyncHandler read_;
};

struct StreamUnderTest {
  std::shared_ptr<DroppingStream> carrier = std::make_shared<DroppingStream>();
  std::shared_ptr<SerializationStream> stream = SerializationStream::create(
      carrier, common::SerializationContext(false, 0), benchRegistry(), SessionType::Server, "", "", "");
};

StreamUnderTest& sharedStream() {
  static StreamUnderTest shared;
  return shared;
}

void checkNoReports(benchmark::State& state, const DroppingStream& carrier) {
  if (carrier.errorCount() != 0) state.SkipWithError("the stream reported write failures");
}

template <bool Envelope, bool PerThread, bool Observed = false>
void writeThroughStream(benchmark::State& state) {
  std::unique_ptr<StreamUnderTest> own;
  if (PerThread || Observed) own = std::make_unique<StreamUnderTest>();
  StreamUnderTest& target = own ? *own : sharedStream();
  observe<Observed>(*target.stream);
  const MessagePtr message = boost::make_shared<const BenchMessage>(kBody);
  const exchange::Envelope envelope(message, benchRouting());
  auto before = thread_allocations();
  for (auto _ : state) {
    if constexpr (Envelope) {
      target.stream->writeEnvelope(envelope);
    } else {
      MessagePtr copy = message;
      target.stream->writeMessage(std::move(copy));
    }
  }
  report_allocations(state, before);
  state.SetItemsProcessed(state.iterations());
  checkNoReports(state, *target.carrier);
}

// The frames of one wire message built and handed over without the stream: what the
// layout itself costs (the routing document included).
template <bool Envelope>
void writeFloor(benchmark::State& state) {
  auto sink = std::make_shared<DroppingStream>();
  std::shared_ptr<carrier::MessageStream> stream = sink;
  const auto message = boost::make_shared<const BenchMessage>(kBody);
  const exchange::Routing routing = benchRouting();
  const std::string& tag = BenchSerializer::textTag;
  const unsigned int streamId = 1001;
  unsigned long messageID = 0;
  auto before = thread_allocations();
  for (auto _ : state) {
    ++messageID;
    std::unique_ptr<framing::Frame> frame =
        std::make_unique<framing::StartMessage>(streamId, tag, messageID, std::string());
    stream->writeFrame(frame);
    unsigned long index = 1;
    if constexpr (Envelope) {
      frame = std::make_unique<framing::StringFrame>(framing::FrameType::Routing, streamId, std::string(),
                                                     RoutingSerializer::toJSON(routing, true), messageID, index++);
      stream->writeFrame(frame);
    }
    frame = std::make_unique<framing::StringFrame>(framing::FrameType::JsonMsg, streamId, tag, message->body(),
                                                   messageID, index++);
    stream->writeFrame(frame);
    auto end = std::make_unique<framing::EndMessage>(streamId, index, tag);
    end->messageID = messageID;
    frame = std::move(end);
    stream->writeFrame(frame);
  }
  report_allocations(state, before);
  state.SetItemsProcessed(state.iterations());
}

// ---- read path ----

// Wire messages of envelopes as the loopback or any carrier delivers them: written by a
// stream into a recording carrier and assembled there.
std::vector<std::unique_ptr<carrier::Message>> prepareWires(std::size_t count) {
  auto recorder = std::make_shared<testkit::RecordingMessageStream>();
  auto writer = SerializationStream::create(recorder, common::SerializationContext(false, 0), benchRegistry(),
                                            SessionType::Client, "", "", "");
  const exchange::Envelope envelope(boost::make_shared<const BenchMessage>(kBody), benchRouting());
  std::vector<std::unique_ptr<carrier::Message>> wires;
  wires.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    writer->writeEnvelope(envelope);
    wires.push_back(recorder->takeAsMultiMessage());
  }
  return wires;
}

template <bool Observed>
void readEnvelope(benchmark::State& state) {
  StreamUnderTest reader;
  observe<Observed>(*reader.stream);
  std::size_t delivered = 0;
  reader.stream->readAllEnvelopes([&delivered](boost::shared_ptr<const exchange::Envelope>&& envelope, bool) {
    delivered += envelope ? 1 : 0;
    benchmark::DoNotOptimize(envelope);
  });
  auto& deliver = reader.carrier->readHandler();
  constexpr std::size_t kBatch = 512;
  std::vector<std::unique_ptr<carrier::Message>> wires;
  std::size_t next = kBatch;
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      wires = prepareWires(kBatch);
      next = 0;
      state.ResumeTiming();
    }
    auto before = thread_allocations();
    deliver(std::move(wires[next++]), false);
    allocations += thread_allocations() - before;
  }
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (delivered != static_cast<std::size_t>(state.iterations())) state.SkipWithError("an envelope was not delivered");
  checkNoReports(state, *reader.carrier);
}

// ---- end to end over the loopback carrier ----

struct LoopbackSession {
  testkit::LoopbackPair pair = testkit::makeLoopbackPair();
  std::shared_ptr<SerializationStream> client = SerializationStream::create(
      pair.client, common::SerializationContext(false, 0), benchRegistry(), SessionType::Client, "", "", "");
  std::shared_ptr<SerializationStream> server = SerializationStream::create(
      pair.server, common::SerializationContext(false, 0), benchRegistry(), SessionType::Server, "", "", "");
  ~LoopbackSession() { pair.terminate(); }
};

// Counts deliveries and lets a thread wait for a number of them.
class Arrivals {
 public:
  void arrived() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool waitFor(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
};

// Envelopes per second one way: bursts of 256 from the client, timed until the server's
// handler has seen them all.
template <bool Observed>
void endToEndThroughput(benchmark::State& state) {
  LoopbackSession session;
  observe<Observed>(*session.client);
  observe<Observed>(*session.server);
  Arrivals arrivals;
  session.server->readAllEnvelopes([&arrivals](boost::shared_ptr<const exchange::Envelope>&&, bool canceled) {
    if (!canceled) arrivals.arrived();
  });
  const exchange::Envelope envelope(boost::make_shared<const BenchMessage>(kBody), benchRouting());
  constexpr std::uint64_t kBurst = 256;
  std::uint64_t sent = 0;
  for (auto _ : state) {
    for (std::uint64_t i = 0; i < kBurst; ++i) session.client->writeEnvelope(envelope);
    sent += kBurst;
    if (!arrivals.waitFor(sent)) {
      state.SkipWithError("envelopes lost");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}

// Round trip: the client writes, the server's handler answers with an envelope back,
// the client's handler sees it. One in flight at a time; median and 99th percentile.
template <bool Observed>
void endToEndRoundTrip(benchmark::State& state) {
  LoopbackSession session;
  observe<Observed>(*session.client);
  observe<Observed>(*session.server);
  Arrivals replies;
  std::shared_ptr<SerializationStream> server = session.server;
  session.server->readAllEnvelopes([server](boost::shared_ptr<const exchange::Envelope>&& request, bool canceled) {
    if (canceled || !request) return;
    server->writeEnvelope(exchange::Envelope(request->getMessage(), request->getRouting()));
  });
  session.client->readAllEnvelopes([&replies](boost::shared_ptr<const exchange::Envelope>&&, bool canceled) {
    if (!canceled) replies.arrived();
  });
  const exchange::Envelope envelope(boost::make_shared<const BenchMessage>(kBody), benchRouting());
  std::vector<double> microseconds;
  std::uint64_t sent = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    session.client->writeEnvelope(envelope);
    if (!replies.waitFor(++sent)) {
      state.SkipWithError("reply lost");
      break;
    }
    microseconds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (!microseconds.empty()) {
    std::sort(microseconds.begin(), microseconds.end());
    state.counters["median_us"] = microseconds[microseconds.size() / 2];
    state.counters["p99_us"] = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(writeFloor<true>)->Name("write/envelope/floor");
BENCHMARK(writeFloor<false>)->Name("write/message/floor");
BENCHMARK(writeThroughStream<true, false>)->Name("write/envelope/stream");
BENCHMARK(writeThroughStream<false, false>)->Name("write/message/stream");
BENCHMARK(writeThroughStream<true, false>)->Name("write/envelope/shared")->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(writeThroughStream<true, true>)
    ->Name("write/envelope/per_thread")
    ->ThreadRange(1, 8)
    ->Threads(15)
    ->UseRealTime();
BENCHMARK(writeThroughStream<false, false>)->Name("write/message/shared")->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(writeThroughStream<false, true>)->Name("write/message/per_thread")->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(writeFloor<true>)->Name("write/envelope/floor_per_thread")->ThreadRange(1, 8)->Threads(15)->UseRealTime();
BENCHMARK(readEnvelope<false>)->Name("read/envelope");
BENCHMARK(endToEndThroughput<false>)->Name("e2e/throughput")->UseRealTime();
BENCHMARK(endToEndRoundTrip<false>)->Name("e2e/roundtrip")->UseRealTime();
#ifdef ORVELL_BENCH_METRICS
BENCHMARK(writeThroughStream<true, false, true>)->Name("write/envelope/metrics");
BENCHMARK(readEnvelope<true>)->Name("read/envelope/metrics");
BENCHMARK(endToEndThroughput<true>)->Name("e2e/throughput/metrics")->UseRealTime();
BENCHMARK(endToEndRoundTrip<true>)->Name("e2e/roundtrip/metrics")->UseRealTime();
#endif

}  // namespace
}  // namespace orvell_bench
