// Session demo: a client and a server SerializationStream talking over a carrier, by
// default the in-memory loopback pair. Several client threads send request-reply
// envelopes; the server reads them all with one continuous read and answers each; the
// client matches every reply to its request. Prints the wire frames of the first
// envelope, then a summary, and exits non-zero when anything was lost, duplicated or
// reported as a failure.
//
//   session_demo [--threads N] [--envelopes N] [--window N] [--log]
//                [--carrier memory|amqp://user:password@host:port/vhost | --carrier-file FILE]
//                [--role both|client|server] [--timeout SECONDS]
//
// --envelopes is the total across all threads; --window is how many requests one sender
// thread may have unanswered before it waits for a reply (so memory stays flat however
// many envelopes are sent); --log shows the streams' diagnostic records on stderr.
// With an amqp:// carrier the two sides can run in different processes (or machines):
// --role server answers requests until it has received --envelopes of them (the sum of
// all its clients') or --timeout passes; --role client sends --envelopes and waits for
// their replies. Each client process has a reply queue of its own. --carrier-file reads the
// URL from a file, which keeps the password out of the process list.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <boost/core/null_deleter.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include "examples/demo_carrier.h"
#include "interfaces/carrier/frames.h"
#include "interfaces/exchange/exchange_api.h"
#include "interfaces/log/diagnostic_logger.h"
#include "serialization/serialization_stream.h"
#include "testkit/registry.h"
#include "testkit/text_message.h"
#include "wire/frame_text.h"

namespace {

namespace carrier = orvell::zentari::carrier;
namespace common = orvell::zentari::common;
namespace exchange = orvell::msg_svc::exchange;
namespace framing = orvell::zentari::carrier::framing;
namespace testkit = orvell::msg_svc::testkit;
using orvell::msg_svc::serialization::SerializationStream;
using testkit::TextMessage;
using Clock = std::chrono::steady_clock;
using EnvelopePtr = boost::shared_ptr<const exchange::Envelope>;

// Forwards everything to the real carrier end and keeps a description of the frames of
// the first wire message that passes through it.
class TappingStream : public carrier::message::MessageStream {
 public:
  explicit TappingStream(std::shared_ptr<carrier::message::MessageStream> inner) : inner_(std::move(inner)) {}

  void writeFrame(std::unique_ptr<framing::Frame>& frame) override {
    if (frame && !firstDone_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(tapLock_);
      if (!firstDone_.load(std::memory_order_relaxed)) {
        firstFrames_.push_back(orvell::msg_svc::wire::describe(*frame));
        if (frame->type() == framing::FrameType::End) firstDone_.store(true, std::memory_order_release);
      }
    }
    inner_->writeFrame(frame);
  }
  bool flush() override { return inner_->flush(); }
  bool terminate() override { return inner_->terminate(); }
  unsigned long errorCount() const override { return inner_->errorCount(); }
  void reportError(const carrier::stream::TransportException& error) override { inner_->reportError(error); }
  void readMessageAsync(ReadAsyncHandler&& handler) override { inner_->readMessageAsync(std::move(handler)); }
  void readAllMessages(ReadAsyncHandler&& handler) override { inner_->readAllMessages(std::move(handler)); }

  std::vector<std::string> firstFrames() const {
    std::lock_guard<std::mutex> lock(tapLock_);
    return firstFrames_;
  }

 private:
  std::shared_ptr<carrier::message::MessageStream> inner_;
  mutable std::mutex tapLock_;
  std::atomic<bool> firstDone_{false};
  std::vector<std::string> firstFrames_;
};

struct Options {
  int threads = 4;
  long envelopes = 4000;
  long window = 1024;
  bool log = false;
  std::string carrier = "memory";
  demo::Role role = demo::Role::Both;
  long timeoutSeconds = 60;
};

constexpr const char* kUsage =
    " [--threads N] [--envelopes N] [--window N] [--log] [--carrier memory|amqp://... | --carrier-file FILE]"
    " [--role both|client|server] [--timeout SECONDS]\n";

bool parseRole(const std::string& text, demo::Role& role) {
  if (text == "both")
    role = demo::Role::Both;
  else if (text == "client")
    role = demo::Role::Client;
  else if (text == "server")
    role = demo::Role::Server;
  else
    return false;
  return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&](long minimum, long& out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < minimum) return false;
      out = value;
      return true;
    };
    long value = 0;
    if (arg == "--threads" && number(1, value)) {
      options.threads = static_cast<int>(std::min(value, 256L));
    } else if (arg == "--envelopes" && number(1, value)) {
      options.envelopes = value;
    } else if (arg == "--window" && number(1, value)) {
      options.window = value;
    } else if (arg == "--log") {
      options.log = true;
    } else if (arg == "--carrier" && i + 1 < argc) {
      options.carrier = argv[++i];
    } else if (arg == "--carrier-file" && i + 1 < argc) {
      std::ifstream in(argv[++i]);
      if (!std::getline(in, options.carrier)) {
        std::cerr << argv[0] << ": no URL in " << argv[i] << '\n';
        return false;
      }
    } else if (arg == "--role" && i + 1 < argc && parseRole(argv[i + 1], options.role)) {
      ++i;
    } else if (arg == "--timeout" && number(1, value)) {
      options.timeoutSeconds = value;
    } else {
      std::cerr << "usage: " << argv[0] << kUsage;
      return false;
    }
  }
  return true;
}

// Shows the diagnostic records on stderr and enables every severity the streams use.
void enableLogging() {
  using Backend = boost::log::sinks::text_ostream_backend;
  auto backend = boost::make_shared<Backend>();
  backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
  backend->auto_flush(true);
  auto sink = boost::make_shared<boost::log::sinks::synchronous_sink<Backend>>(backend);
  sink->set_formatter([](const boost::log::record_view& record, boost::log::formatting_ostream& out) {
    const auto severity = boost::log::extract<int>("Severity", record);
    const auto indent = boost::log::extract<std::int64_t>("Indent", record);
    out << "[" << (severity ? *severity : 0) << "] "
        << std::string(2 * static_cast<std::size_t>(indent ? *indent : 0), ' ')
        << *boost::log::extract<std::string>("Message", record);
  });
  boost::log::core::get()->add_sink(sink);
  orvell::log::setEnabledSeverities(8 | 32 | 64 | 512);
}

using RequestKey = std::pair<long, long>;  // (thread, sequence), carried in the routing id

// Largest resident set of the process so far, in KiB (what the summary calls peak memory).
long peakMemoryKiB() {
  rusage usage{};
  return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

struct Tracker {
  std::mutex lock;
  std::condition_variable done;
  std::condition_variable replied;  // a sender waiting for room in its window
  std::map<RequestKey, Clock::time_point> pending;
  std::vector<long> inFlight;  // unanswered requests per sender thread
  std::vector<double> roundTripsMicros;
  long matched = 0;
  long duplicates = 0;
  long unknown = 0;
};

// The server side's count of what it received, with duplicates found by request id.
struct ServerCount {
  std::mutex lock;
  std::condition_variable received;
  std::set<std::tuple<std::string, long, long>> seen;  // (reply queue, thread, sequence)
  long total = 0;
  long duplicates = 0;
};

double percentileOf(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) return 2;
  if (options.log) enableLogging();
  const bool runsClient = options.role != demo::Role::Server;
  const bool runsServer = options.role != demo::Role::Client;

  exchange::ExchangeApi::setInstance(boost::make_shared<exchange::ExchangeApi>("demo-client-exchange"));
  const auto registry = testkit::registryBuilder("session-demo", {std::make_shared<testkit::TextMessageSerializer>()})
                            .protocol("demo-text")
                            .build();

  // A reply queue of this process's own, so that several client processes share a server.
  const std::string replyQueue = "demo-replies-" + std::to_string(getpid());
  std::unique_ptr<demo::DemoCarrier> carrierStreams;
  try {
    carrierStreams = demo::makeCarrier(options.carrier, options.role, replyQueue);
  } catch (const std::exception& error) {
    std::cerr << "session_demo: " << error.what() << '\n';
    return 2;
  }
  const bool inMemory = options.carrier == "memory";

  std::shared_ptr<TappingStream> tap;
  std::shared_ptr<SerializationStream> client;
  if (runsClient) {
    tap = std::make_shared<TappingStream>(carrierStreams->client());
    client = SerializationStream::create(tap, common::serialization::SerializationContext(true, 0), registry,
                                         common::session::SessionType::Client, demo::kClientExchange, "demo-server",
                                         "demo-replies");
    client->setServerRealName(demo::kServerExchange, demo::kServerQueue);
  }
  std::shared_ptr<SerializationStream> server;
  ServerCount serverCount;
  if (runsServer) {
    server =
        SerializationStream::create(carrierStreams->server(), common::serialization::SerializationContext(false, 0),
                                    registry, common::session::SessionType::Server, "", "", "");
    server->readAllEnvelopes([&](EnvelopePtr&& request, bool canceled) {
      if (canceled) return;
      const exchange::Routing& r = request->getRouting();
      {
        std::lock_guard<std::mutex> lock(serverCount.lock);
        ++serverCount.total;
        if (!serverCount.seen.emplace(r.getSource().getQueueName(), r.getId().first, r.getId().second).second) {
          ++serverCount.duplicates;
        }
      }
      serverCount.received.notify_all();
      const auto& body = dynamic_cast<const TextMessage&>(*request->getMessage()).body();
      server->writeEnvelope(exchange::Envelope(boost::make_shared<const TextMessage>("reply to " + body),
                                               exchange::Routing(r.getId(), r.getDestination(), r.getSource(), false)));
    });
  }

  Tracker tracker;
  tracker.inFlight.assign(static_cast<std::size_t>(options.threads), 0);
  if (runsClient) {
    client->readAllEnvelopes([&](EnvelopePtr&& reply, bool canceled) {
      if (canceled) return;
      const auto now = Clock::now();
      const exchange::IDType& id = reply->getRouting().getId();
      exchange::ExchangeApi::instance()->matchReply(reply->getRouting());  // the request leaves the exchange
      std::lock_guard<std::mutex> lock(tracker.lock);
      const auto it = tracker.pending.find({id.first, id.second});
      if (it == tracker.pending.end()) {
        ++tracker.unknown;  // a duplicate of a reply already matched, or never asked for
      } else {
        tracker.roundTripsMicros.push_back(std::chrono::duration<double, std::micro>(now - it->second).count());
        tracker.pending.erase(it);
        --tracker.inFlight[static_cast<std::size_t>(id.first)];
        ++tracker.matched;
      }
      tracker.done.notify_all();
      tracker.replied.notify_all();
    });
  }
  if (!inMemory) {
    std::cout << "Carrier: " << carrierStreams->describe() << (runsClient ? ", reply queue " + replyQueue : "") << "\n";
  }

  const long total = options.envelopes;
  const auto timeout = std::chrono::seconds(options.timeoutSeconds);
  std::atomic<long> sent{0};
  std::atomic<bool> stalled{false};  // a window never opened again: replies went missing
  const auto started = Clock::now();
  bool complete = false;
  if (runsClient) {
    std::vector<std::thread> senders;
    for (int t = 0; t < options.threads; ++t) {
      senders.emplace_back([&, t] {
        const std::string source = inMemory ? "replies-" + std::to_string(t) : replyQueue;
        for (long k = t; k < total; k += options.threads) {
          const exchange::Routing routing(exchange::IDType(t, k), exchange::Address("demo-app", source),
                                          exchange::Address("orders-alias", demo::kServerQueue), true);
          {
            std::unique_lock<std::mutex> lock(tracker.lock);
            long& inFlight = tracker.inFlight[static_cast<std::size_t>(t)];
            if (!tracker.replied.wait_for(lock, std::chrono::seconds(30), [&] { return inFlight < options.window; })) {
              stalled.store(true);
              return;
            }
            ++inFlight;
            tracker.pending.emplace(RequestKey{t, k}, Clock::now());
          }
          client->writeEnvelope(
              exchange::Envelope(boost::make_shared<const TextMessage>("request " + std::to_string(k) +
                                                                       " from thread " + std::to_string(t)),
                                 routing));
          sent.fetch_add(1);
        }
      });
    }
    for (auto& sender : senders) sender.join();
    if (!stalled.load()) {
      std::unique_lock<std::mutex> lock(tracker.lock);
      complete = tracker.done.wait_for(lock, timeout, [&] { return tracker.matched + tracker.unknown >= total; });
    }
  } else {
    // A server on its own: until its clients' requests are all in, or the time is up.
    std::unique_lock<std::mutex> lock(serverCount.lock);
    complete = serverCount.received.wait_for(lock, timeout, [&] { return serverCount.total >= total; });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (server) server->flush(false);
  // A late duplicate would arrive after the last match: give the carriers a moment to drain.
  carrierStreams->drain(std::chrono::milliseconds(500));
  const unsigned long failures = (client ? client->errorCount() : 0) + (server ? server->errorCount() : 0);
  carrierStreams->terminate();

  if (tap) {
    std::cout << "Wire frames of one envelope (client to server):\n";
    for (const std::string& line : tap->firstFrames()) std::cout << "  " << line << '\n';
  }

  std::lock_guard<std::mutex> trackerLock(tracker.lock);
  std::lock_guard<std::mutex> serverLock(serverCount.lock);
  const long lost = runsClient ? total - tracker.matched : total - static_cast<long>(serverCount.seen.size());
  const long duplicated = runsClient ? tracker.unknown + serverCount.duplicates : serverCount.duplicates;
  const long counted = runsClient ? tracker.matched : static_cast<long>(serverCount.seen.size());
  std::cout << "\nSummary" << (runsClient ? (runsServer ? "" : " (client)") : " (server)") << '\n';
  if (runsClient) {
    std::cout << "  client threads        " << options.threads << '\n'
              << "  in-flight window      " << options.window << " per thread\n"
              << "  envelopes sent        " << sent.load() << '\n';
  } else {
    std::cout << "  replies sent          " << serverCount.total << '\n';
  }
  if (runsServer) std::cout << "  received by server    " << serverCount.total << '\n';
  if (runsClient) std::cout << "  replies matched       " << tracker.matched << '\n';
  std::cout << "  lost                  " << lost << '\n'
            << "  duplicated/unknown    " << duplicated << '\n'
            << "  failures reported     " << failures << '\n'
            << std::fixed << std::setprecision(0) << "  envelopes per second  "
            << (seconds > 0 ? static_cast<double>(counted) / seconds : 0.0) << '\n';
  if (runsClient) {
    std::cout << std::setprecision(1) << "  round trip median     " << percentileOf(tracker.roundTripsMicros, 0.5)
              << " us\n"
              << "  round trip p99        " << percentileOf(tracker.roundTripsMicros, 0.99) << " us\n";
  }
  std::cout << std::setprecision(1) << "  peak memory           " << static_cast<double>(peakMemoryKiB()) / 1024.0
            << " MiB\n";

  const bool serverOk = !runsServer || (runsClient ? serverCount.total == total : complete);
  const bool ok = complete && lost == 0 && duplicated == 0 && failures == 0 && serverOk;
  std::cout << (ok ? (runsClient ? "\nOK: every request answered exactly once\n"
                                 : "\nOK: every request received exactly once\n")
                   : "\nFAILED: envelopes lost, duplicated or failed\n");
  return ok ? 0 : 1;
}
