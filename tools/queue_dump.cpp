// The broker mode of orvell_wire_dump (see queue_dump.h).
//
// Reading through the carrier consumes: a delivery is acknowledged once its read handler
// has returned. So the handler never returns before the message is somewhere else for
// sure: it writes the same frames either to the message's original queue (chosen for
// requeueing) or back to the queue it is reading, and waits for the broker's confirm of
// that copy. A copy that cannot be confirmed ends the process at once, the delivery
// unacknowledged, so that the broker keeps it. The copies put back arrive behind the
// others: the first body seen twice (or a queue idle for --wait) ends the pass.
#include "tools/queue_dump.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "wire/frame_text.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::tools {
namespace {

namespace message = zentari::carrier::message;
using amqp::AmqpMessageStream;
using amqp::AmqpOptions;
using Clock = std::chrono::steady_clock;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr const char* kUsage =
    "usage: orvell_wire_dump (--carrier URL | --carrier-file FILE) --queue NAME\n"
    "                        [--requeue all|ID[,ID...]] [--original-queue NAME] [--wait MS]\n"
    "  --carrier URL          amqp:// or amqps:// URL of the broker (shown in the process list:\n"
    "                         prefer --carrier-file)\n"
    "  --carrier-file FILE    the URLs from FILE, one per line (blank and '#' lines left out)\n"
    "  --queue NAME           the queue to read, a dead-letter queue typically\n"
    "  --requeue all|IDS      write these messages (all, or the wire message ids printed)\n"
    "                         back to their original queue; the others stay in NAME\n"
    "  --original-queue NAME  the original queue of plain messages (no routing frame);\n"
    "                         default: NAME without its \".dead-letter\" suffix\n"
    "  --wait MS              stop once the queue has been idle this long (default 1000)\n";

constexpr const char* kDeadLetterSuffix = ".dead-letter";

struct Flags {
  std::vector<std::string> urls;
  std::string queue;
  std::string originalQueue;
  bool requeueAll = false;
  std::set<unsigned long> requeueIds;
  std::chrono::milliseconds wait{1000};
};

unsigned long numberOf(const std::string& flag, const std::string& text, unsigned long max) {
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    if (!text.empty() && text[0] != '-') value = std::stoul(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value > max) {
    throw UsageError(flag + ": '" + text + "' is not a number up to " + std::to_string(max));
  }
  return value;
}

// The URLs of the file; a URL is never put into an error: it holds the password.
void readUrls(const std::string& path, std::vector<std::string>& urls) {
  std::ifstream in(path);
  if (!in) throw UsageError("--carrier-file: cannot read " + path);
  const std::size_t before = urls.size();
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t last = line.find_last_not_of(" \t\r");
    urls.push_back(line.substr(first, last - first + 1));
  }
  if (urls.size() == before) throw UsageError("--carrier-file: " + path + " holds no URL");
}

void readRequeue(const std::string& text, Flags& flags) {
  if (text == "all") {
    flags.requeueAll = true;
    return;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    flags.requeueIds.insert(numberOf("--requeue", text.substr(start, comma - start), ~0UL));
    start = comma + 1;
  }
}

Flags parse(int argc, char** argv) {
  Flags flags;
  bool originalGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag != "--carrier" && flag != "--carrier-file" && flag != "--queue" && flag != "--requeue" &&
        flag != "--original-queue" && flag != "--wait") {
      throw UsageError(flag + ": unknown flag");
    }
    if (i + 1 == argc) throw UsageError(flag + ": needs a value");
    const std::string value = argv[++i];
    if (flag == "--carrier") {
      flags.urls.push_back(value);
    } else if (flag == "--carrier-file") {
      readUrls(value, flags.urls);
    } else if (flag == "--queue") {
      flags.queue = value;
    } else if (flag == "--requeue") {
      readRequeue(value, flags);
    } else if (flag == "--original-queue") {
      flags.originalQueue = value;
      originalGiven = true;
    } else {
      flags.wait = std::chrono::milliseconds(numberOf(flag, value, 600000));
    }
  }
  if (flags.urls.empty()) throw UsageError("--carrier: a broker is needed (--carrier or --carrier-file)");
  if (flags.queue.empty()) throw UsageError("--queue: the queue to read is needed");
  const std::string suffix = kDeadLetterSuffix;
  if (!originalGiven && flags.queue.size() > suffix.size() &&
      flags.queue.compare(flags.queue.size() - suffix.size(), suffix.size(), suffix) == 0) {
    flags.originalQueue = flags.queue.substr(0, flags.queue.size() - suffix.size());
  }
  return flags;
}

using Report = zentari::carrier::stream::TransportException;

// The carrier's reports go to stderr as they come, and to `also`.
AmqpOptions brokerOptions(const Flags& flags, std::function<void(const Report&)> also = {}) {
  AmqpOptions options;
  options.url = flags.urls.front();
  options.urls.assign(flags.urls.begin() + 1, flags.urls.end());
  options.onReport = [also = std::move(also)](const Report& report) {
    std::cerr << "orvell_wire_dump: " << report.category() << ": " << report.what() << '\n';
    if (also) also(report);
  };
  return options;
}

// One copy of `body` through `writer`, confirmed: false when the writer refused or the
// broker did not confirm it (the writer has reported why).
bool writeConfirmed(AmqpMessageStream& writer, const std::string& body) {
  auto copy = wire::decode(body);
  for (auto& frame : copy->frames) {
    if (frame) writer.writeFrame(frame);
  }
  return writer.flush();
}

// The pass over the queue, run by the reader's one completion thread.
class Pass {
 public:
  Pass(Flags flags, std::shared_ptr<AmqpMessageStream> toOriginal, std::shared_ptr<AmqpMessageStream> back)
      : flags_(std::move(flags)), toOriginal_(std::move(toOriginal)), back_(std::move(back)) {}

  void handle(std::unique_ptr<message::Message>&& wireMessage, bool canceled) {
    if (canceled || !wireMessage) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      busy_ = true;
    }
    std::string body;
    try {
      body = wire::encode(*wireMessage);
    } catch (const std::exception& error) {
      giveUp(std::string("a delivered message does not encode again: ") + error.what());
    }
    const bool again = !seen_.insert(body).second;
    const unsigned long id =
        wireMessage->frames.empty() || !wireMessage->frames.front() ? 0 : wireMessage->frames.front()->messageID;
    if (!again) {
      for (const auto& frame : wireMessage->frames) {
        if (frame) std::cout << wire::describe(*frame) << '\n';
      }
    }
    // One seen before was put back by this pass (or requeued and refused again): it stays.
    bool requeued = false;
    if (!again && (flags_.requeueAll || flags_.requeueIds.count(id) != 0)) {
      // A copy's message key is its writer's token and its wire id: a second copy of that
      // id through the same writer would be dropped by the receiver as a redelivery.
      if (requeuedIds_.insert(id).second) {
        requeued = writeConfirmed(*toOriginal_, body);
        if (!requeued) std::cerr << "orvell_wire_dump: message " << id << " could not be requeued; kept\n";
      } else {
        std::cerr << "orvell_wire_dump: another message " << id << " was requeued in this run; kept (run again)\n";
      }
    }
    if (!requeued && !writeConfirmed(*back_, body)) {
      giveUp("message " + std::to_string(id) + " could not be put back into " + flags_.queue);
    }
    if (!again) {
      std::cout << "# message " << id << (requeued ? ": requeued" : ": kept in " + flags_.queue) << '\n' << std::flush;
    }
    std::lock_guard<std::mutex> guard(lock_);
    busy_ = false;
    done_ = done_ || again;
    ++handled_;
    last_ = Clock::now();
    changed_.notify_all();
  }

  // Until a body comes twice, or nothing has come for --wait.
  void waitForTheEnd() {
    std::unique_lock<std::mutex> guard(lock_);
    last_ = Clock::now();
    while (!done_ && (busy_ || Clock::now() - last_ < flags_.wait)) {
      changed_.wait_until(guard, busy_ ? Clock::now() + flags_.wait : last_ + flags_.wait);
    }
  }

  // A body the reader cannot decode is left unacknowledged (AmqpOptions::leaveUndecodable)
  // and holds the reader's one place of prefetch: nothing comes behind it.
  void undecodable() {
    std::lock_guard<std::mutex> guard(lock_);
    done_ = true;
    stuck_ = true;
    changed_.notify_all();
  }

  bool finished() {
    std::lock_guard<std::mutex> guard(lock_);
    return done_;
  }

  bool stuck() {
    std::lock_guard<std::mutex> guard(lock_);
    return stuck_;
  }

  unsigned long handled() {
    std::lock_guard<std::mutex> guard(lock_);
    return handled_;
  }

 private:
  // The delivery must not be acknowledged: ending the process here leaves it (and every
  // other unacknowledged one) with the broker, which hands it out again.
  [[noreturn]] static void giveUp(const std::string& why) {
    std::cout.flush();
    std::cerr << "orvell_wire_dump: " << why << "; stopped, the message stays in the queue\n" << std::flush;
    std::_Exit(1);
  }

  const Flags flags_;
  const std::shared_ptr<AmqpMessageStream> toOriginal_;
  const std::shared_ptr<AmqpMessageStream> back_;
  // Only the one completion thread touches these two.
  std::unordered_set<std::string> seen_;
  std::set<unsigned long> requeuedIds_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool busy_ = false;
  bool done_ = false;
  bool stuck_ = false;
  unsigned long handled_ = 0;
  Clock::time_point last_ = Clock::now();
};

}  // namespace

int dumpQueue(int argc, char** argv) {
  Flags flags;
  try {
    flags = parse(argc, argv);
  } catch (const UsageError& error) {
    std::cerr << "orvell_wire_dump: " << error.what() << '\n' << kUsage;
    return 2;
  }
  std::unique_ptr<Pass> pass;  // outlives the streams, whose reports it is told of
  std::shared_ptr<AmqpMessageStream> reader;
  std::shared_ptr<AmqpMessageStream> toOriginal;
  std::shared_ptr<AmqpMessageStream> back;
  try {
    // Envelopes go where their routing frame says; plain messages to the original queue.
    AmqpOptions original = brokerOptions(flags);
    original.plainRoutingKey = flags.originalQueue;
    toOriginal = AmqpMessageStream::create(original);
    // Every message, envelopes too, straight into the queue read (the default exchange).
    AmqpOptions putBack = brokerOptions(flags);
    putBack.plainRoutingKey = flags.queue;
    putBack.envelopesToPlain = true;
    back = AmqpMessageStream::create(putBack);
    pass = std::make_unique<Pass>(flags, toOriginal, back);
    // One delivery at a time, in queue order, so that the pass ends at the first copy.
    AmqpOptions reading = brokerOptions(flags, [&pass](const Report& report) {
      if (report.category() == amqp::category::undecodable) pass->undecodable();
    });
    reading.queue = flags.queue;
    reading.deadLetter = false;
    reading.leaveUndecodable = true;
    // Copies put back share message keys (of one writer, the same wire id): none may be
    // dropped as a redelivery, which would acknowledge it away.
    reading.redeliveryWindow = 0;
    reading.prefetch = 1;
    reading.completionThreads = 1;
    reader = AmqpMessageStream::create(reading);
  } catch (const std::exception& error) {
    std::cerr << "orvell_wire_dump: " << error.what() << '\n';
    return 2;
  }
  // One read at a time, the next asked for only while the pass goes on: no delivery is
  // handed out (and copied) after the pass ended. terminate() acknowledges the handled
  // ones; those not handed out stay unacknowledged, and the broker keeps them.
  std::function<void()> readNext = [&] {
    reader->readMessageAsync([&](std::unique_ptr<message::Message>&& wireMessage, bool canceled) {
      pass->handle(std::move(wireMessage), canceled);
      if (!canceled && !pass->finished()) readNext();
    });
  };
  readNext();
  pass->waitForTheEnd();
  reader->terminate();
  toOriginal->terminate();
  back->terminate();
  std::cerr << "orvell_wire_dump: " << pass->handled() << " deliveries read from " << flags.queue << '\n';
  if (pass->stuck()) {
    std::cerr << "orvell_wire_dump: a body in " << flags.queue
              << " is no wire message; it stays there, and the pass stopped at it\n";
    return 1;
  }
  return std::cout.flush() ? 0 : 2;
}

}  // namespace orvell::msg_svc::tools
