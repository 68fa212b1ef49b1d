// Session demo: a client and a server SerializationStream talking over a carrier, by
// default the in-memory loopback pair. Several client threads send request-reply
// envelopes; the server reads them all with one continuous read and answers each; the
// client matches every reply to its request. Prints the wire frames of the first
// envelope, then a summary, and exits 1 when work was lost or duplicated, 2 for a bad flag
// or a broker it cannot use. `session_demo --help` lists the flags (demo_options.cpp).
//
// --window bounds the requests one sender thread has unanswered, so memory stays flat
// however many envelopes are sent; a round trip is timed from the write, so it includes
// the wait behind the requests ahead of it. With an amqp:// carrier the two sides can run
// in different processes (or machines): --role server answers requests until it has
// received --envelopes of them (the sum of all its clients') or --timeout passes; --role
// client sends --envelopes and waits for their replies. Each client process has a reply
// queue of its own. --timeout bounds the whole run of either side, its senders' waits for
// room in their windows included.
//
// A durable queue can still hold the requests of an earlier run whose client is gone.
// Each request names the time its client's run ends (its --timeout from its start); a
// server counts the requests of a run that ended before it started apart, and does not
// answer them (no one waits for the reply).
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
#include "examples/demo_metrics.h"
#include "examples/demo_options.h"
#include "examples/demo_summary.h"
#include "examples/tapping_stream.h"
#include "interfaces/exchange/exchange_api.h"
#include "interfaces/log/diagnostic_logger.h"
#include "serialization/request_deadlines.h"
#include "serialization/serialization_stream.h"
#include "testkit/registry_helpers.h"
#include "testkit/text_message.h"

namespace {

namespace carrier = orvell::zentari::carrier;
namespace common = orvell::zentari::common;
namespace exchange = orvell::msg_svc::exchange;
namespace testkit = orvell::msg_svc::testkit;
using orvell::msg_svc::serialization::RequestDeadlines;
using orvell::msg_svc::serialization::SerializationStream;
using testkit::TextMessage;
using Clock = std::chrono::steady_clock;
using EnvelopePtr = boost::shared_ptr<const exchange::Envelope>;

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
  long unknown = 0;   // replies never asked for, or a second one to a request sent once
  long givenUp = 0;   // requests whose deadline passed after their last send
  long late = 0;      // replies to requests given up
  long repeated = 0;  // further replies to requests sent more than once
};

// The server side's count of what it received, with duplicates found by request id.
struct ServerCount {
  long earlier = 0;  // requests of a run that ended before this one started: not counted below
  std::mutex lock;
  std::condition_variable received;
  std::set<std::tuple<std::string, long, long>> seen;  // (reply queue, thread, sequence)
  long total = 0;
  long duplicates = 0;  // copies of a request no one sent twice: a delivery fault
  long repeats = 0;     // copies of a request its client sent again: answered, not worked
};

// Milliseconds since the epoch: a time other processes read the same.
long long wallMillis(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// The end of the client's run a request names, or -1 (a request of another program).
constexpr const char* kRunEnds = ", run ends ";
long long runEndOf(const std::string& body) {
  const std::size_t at = body.rfind(kRunEnds);
  if (at == std::string::npos) return -1;
  try {
    return std::stoll(body.substr(at + std::char_traits<char>::length(kRunEnds)));
  } catch (const std::exception&) {
    return -1;
  }
}

double percentileOf(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const auto programStart = Clock::now();
  const auto wallStart = std::chrono::system_clock::now();
  demo::Options options;
  try {
    options = demo::parseOptions(argc, argv);
  } catch (const demo::UsageError& error) {
    std::cerr << "session_demo: " << error.what() << '\n';
    return 2;
  }
  if (options.help) {
    std::cout << demo::usage("session_demo");
    return 0;
  }
  if (options.log) enableLogging();
  // Before the carriers, so that their observer is in their options.
  std::unique_ptr<demo::DemoMetrics> metrics;
  if (options.metricsPort != 0) {
    try {
      metrics = std::make_unique<demo::DemoMetrics>(options.metricsPort);
    } catch (const demo::UsageError& error) {
      std::cerr << "session_demo: " << error.what() << '\n';
      return 2;
    }
    options.settings.observer = metrics->carrierObserver();
  }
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
    carrierStreams = demo::makeCarrier(options.nodes, options.role, replyQueue, options.settings);
  } catch (const std::exception& error) {
    // The carrier's texts mask the password; the URL came from this flag.
    std::cerr << "session_demo: " << options.carrierFlag << ": " << demo::connectFailureText(error) << '\n';
    return 2;
  }
  const bool inMemory = options.carrier == "memory";

  std::shared_ptr<demo::TappingStream> tap;
  std::shared_ptr<SerializationStream> client;
  if (runsClient) {
    tap = std::make_shared<demo::TappingStream>(carrierStreams->client());
    client = SerializationStream::create(tap, common::serialization::SerializationContext(true, 0), registry,
                                         common::session::SessionType::Client, demo::kClientExchange, "demo-server",
                                         "demo-replies");
    client->setServerRealName(demo::kServerExchange, demo::kServerQueue);
    if (metrics) metrics->observe(*client);
  }
  std::shared_ptr<SerializationStream> server;
  ServerCount serverCount;
  if (runsServer) {
    server =
        SerializationStream::create(carrierStreams->server(), common::serialization::SerializationContext(false, 0),
                                    registry, common::session::SessionType::Server, "", "", "");
    if (metrics) metrics->observe(*server);
    const long long serverStarted = wallMillis(wallStart);
    // serverStarted by value: the handler runs long after this block has ended.
    server->readAllEnvelopes([&, serverStarted](EnvelopePtr&& request, bool canceled) {
      if (canceled) return;
      const exchange::Routing& r = request->getRouting();
      const auto& body = dynamic_cast<const TextMessage&>(*request->getMessage()).body();
      const long long runEnd = runEndOf(body);
      if (runEnd >= 0 && runEnd < serverStarted) {
        std::lock_guard<std::mutex> lock(serverCount.lock);
        ++serverCount.earlier;
        return;
      }
      {
        std::lock_guard<std::mutex> lock(serverCount.lock);
        ++serverCount.total;
        // The server's de-duplication: the work (counting it) is done for the first copy of
        // a request only; every copy is answered, since the client may have lost the reply.
        if (!serverCount.seen.emplace(r.getSource().getQueueName(), r.getId().first, r.getId().second).second) {
          ++(options.resends > 0 ? serverCount.repeats : serverCount.duplicates);
        }
      }
      serverCount.received.notify_all();
      server->writeEnvelope(exchange::Envelope(boost::make_shared<const TextMessage>("reply to " + body),
                                               exchange::Routing(r.getId(), r.getDestination(), r.getSource(), false)));
    });
  }

  Tracker tracker;
  tracker.inFlight.assign(static_cast<std::size_t>(options.threads), 0);
  // A request given up frees its place in its sender's window.
  std::unique_ptr<RequestDeadlines> deadlines;
  if (runsClient && options.deadline.count() > 0) {
    deadlines = std::make_unique<RequestDeadlines>(
        client, RequestDeadlines::Settings{options.deadline, options.resends, 1u << 20},
        [&](const exchange::IDType& id) {
          std::lock_guard<std::mutex> lock(tracker.lock);
          if (tracker.pending.erase({id.first, id.second}) == 0) return;
          --tracker.inFlight[static_cast<std::size_t>(id.first)];
          ++tracker.givenUp;
          tracker.done.notify_all();
          tracker.replied.notify_all();
        },
        metrics ? metrics->requestObserver() : nullptr);
  }
  if (runsClient) {
    client->readAllEnvelopes([&](EnvelopePtr&& reply, bool canceled) {
      if (canceled) return;
      const auto now = Clock::now();
      const exchange::IDType& id = reply->getRouting().getId();
      exchange::ExchangeApi::instance()->matchReply(reply->getRouting());  // the request leaves the exchange
      const auto answer = deadlines ? deadlines->answered(id) : RequestDeadlines::Answer::Matched;
      std::lock_guard<std::mutex> lock(tracker.lock);
      const auto it = tracker.pending.find({id.first, id.second});
      if (answer == RequestDeadlines::Answer::Late) {
        ++tracker.late;
      } else if (answer == RequestDeadlines::Answer::Repeated) {
        ++tracker.repeated;
      } else if (it == tracker.pending.end()) {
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
  // The whole run, from the start of the program: its senders' waits, the wait for the
  // last reply or request.
  const auto timeout = std::chrono::seconds(options.timeoutSeconds);
  const auto runEnds = programStart + timeout;
  const std::string runEndsText = kRunEnds + std::to_string(wallMillis(wallStart + timeout));
  std::atomic<long> sent{0};
  std::atomic<bool> outOfTime{false};  // a sender found no room in its window before the end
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
            if (!tracker.replied.wait_until(lock, runEnds, [&] { return inFlight < options.window; }) ||
                Clock::now() >= runEnds) {
              outOfTime.store(true);
              return;
            }
            ++inFlight;
            tracker.pending.emplace(RequestKey{t, k}, Clock::now());
          }
          const exchange::Envelope request(
              boost::make_shared<const TextMessage>("request " + std::to_string(k) + " from thread " +
                                                    std::to_string(t) + runEndsText),
              routing);
          if (deadlines) {
            deadlines->send(request);
          } else {
            client->writeEnvelope(request);
          }
          sent.fetch_add(1);
        }
      });
    }
    for (auto& sender : senders) sender.join();
    if (!outOfTime.load()) {
      std::unique_lock<std::mutex> lock(tracker.lock);
      complete = tracker.done.wait_until(lock, runEnds, [&] { return tracker.matched + tracker.givenUp >= total; });
    }
  } else {
    // A server on its own: until its clients' requests are all in, or the time is up.
    std::unique_lock<std::mutex> lock(serverCount.lock);
    complete = serverCount.received.wait_until(lock, runEnds,
                                               [&] { return static_cast<long>(serverCount.seen.size()) >= total; });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (server) server->flush(false);
  // A late duplicate would arrive after the last match: give the carriers a moment to drain.
  carrierStreams->drain(std::chrono::milliseconds(500));
  // No more resends into streams about to end; replies still coming are told apart.
  if (deadlines) deadlines->stop();
  const unsigned long resent = deadlines ? deadlines->resent() : 0;
  const unsigned long failures = (client ? client->errorCount() : 0) + (server ? server->errorCount() : 0);
  carrierStreams->terminate();

  if (tap) {
    std::cout << "Wire frames of one envelope (client to server):\n";
    for (const std::string& line : tap->firstFrames()) std::cout << "  " << line << '\n';
  }

  // The client's view when it runs (it sees the replies), else the server's.
  const demo::Role side = runsClient ? demo::Role::Client : demo::Role::Server;
  const demo::CarrierTally tally = carrierStreams->tally(side);
  const demo::ReportGroups groups = demo::groupReports(tally);
  std::lock_guard<std::mutex> trackerLock(tracker.lock);
  std::lock_guard<std::mutex> serverLock(serverCount.lock);
  // A client whose time ran out before it sent everything counts what it never sent apart:
  // those requests were not lost, they never left.
  const long notSent = runsClient ? std::max(0L, total - sent.load()) : 0;
  // Never below 0: a request of an earlier run is counted apart, not against this one.
  const long lost =
      std::max(0L, runsClient ? total - notSent - tracker.matched : total - static_cast<long>(serverCount.seen.size()));
  const long duplicated = runsClient ? tracker.unknown + serverCount.duplicates : serverCount.duplicates;
  const long counted = runsClient ? tracker.matched : static_cast<long>(serverCount.seen.size());
  std::cout << "\nSummary" << (runsClient ? (runsServer ? "" : " (client)") : " (server)") << '\n';
  if (runsClient) {
    std::cout << "  client threads        " << options.threads << '\n'
              << "  in-flight window      " << options.window << " per thread\n"
              << "  envelopes sent        " << sent.load() - static_cast<long>(groups.dropped) << '\n'
              << "  dropped, not sent     " << groups.dropped << '\n';
    if (notSent > 0) std::cout << "  not sent (time up)    " << notSent << '\n';
    if (groups.refused > 0) std::cout << "  refused by the broker " << groups.refused << '\n';
  } else {
    std::cout << "  replies sent          " << serverCount.total - static_cast<long>(groups.dropped) << '\n'
              << "  replies dropped       " << groups.dropped << '\n';
  }
  if (runsServer) std::cout << "  received by server    " << serverCount.total << '\n';
  if (runsServer && serverCount.earlier > 0) {
    std::cout << "  of earlier runs       " << serverCount.earlier
              << " (their runs had ended: not answered, not counted)\n";
  }
  if (runsServer && options.resends > 0) {
    std::cout << "  copies answered again " << serverCount.repeats << " (work done once)\n";
  }
  if (runsClient) std::cout << "  replies matched       " << tracker.matched << '\n';
  if (runsClient && options.deadline.count() > 0) {
    std::cout << "  deadline              " << options.deadline.count() << " ms, up to " << options.resends
              << " resends\n"
              << "  resent                " << resent << '\n'
              << "  given up (deadline)   " << tracker.givenUp << '\n'
              << "  late replies          " << tracker.late << " (to requests given up)\n";
    if (options.resends > 0) std::cout << "  repeated replies      " << tracker.repeated << " (to requests resent)\n";
  }
  std::cout << "  lost                  " << lost << '\n' << "  duplicated/unknown    " << duplicated << '\n';
  if (!inMemory) demo::printReports(std::cout, tally, groups);
  std::cout << "  reports in all        " << failures << '\n'
            << std::fixed << std::setprecision(0) << "  envelopes per second  "
            << (seconds > 0 ? static_cast<double>(counted) / seconds : 0.0) << '\n';
  if (runsClient) {
    // Timed from the write, so a round trip includes the wait behind the requests ahead of
    // it in the window: with a full window that wait is most of it.
    std::cout << std::setprecision(1) << "  round trip median     " << percentileOf(tracker.roundTripsMicros, 0.5)
              << " us\n"
              << "  round trip p99        " << percentileOf(tracker.roundTripsMicros, 0.99) << " us\n"
              << (options.window > 1 ? "  (each includes the wait behind up to " + std::to_string(options.window - 1) +
                                           " earlier requests of its thread; --window 1 gives the unloaded figure)\n"
                                     : std::string("  (unloaded: no request waits behind another of its thread)\n"));
  }
  std::cout << std::setprecision(1) << "  peak memory           " << static_cast<double>(peakMemoryKiB()) / 1024.0
            << " MiB\n";

  // Reports alone do not fail a run: a connection lost and rebuilt with every request
  // answered is a recovery, not a loss.
  const bool serverOk = !runsServer || (runsClient ? serverCount.total == total : complete);
  const bool ok = complete && lost == 0 && duplicated == 0 && serverOk;
  if (ok) {
    std::cout << (runsClient ? "\nOK: every request answered exactly once"
                             : "\nOK: every request received exactly once");
    if (tally.reconnections > 0) {
      std::cout << " (after " << tally.reconnections << " recovered connection loss"
                << (tally.reconnections == 1 ? ")" : "es)");
    }
    std::cout << '\n';
  } else {
    std::cout << "\nFAILED: " << lost << " lost, " << duplicated << " duplicated"
              << (notSent > 0 ? ", " + std::to_string(notSent) + " not sent" : std::string())
              << (complete ? "" : ", gave up waiting") << '\n';
  }
  return ok ? 0 : 1;
}
