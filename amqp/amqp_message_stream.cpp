// The AMQP carrier stream: its parts wired together, making and ending it, writers
// (frames into bodies, bodies into the hand-off, flush), reads and counters (see
// amqp_message_stream.h; the parts are in amqp/detail/).
#include "amqp/amqp_message_stream.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

#include "amqp/amqp_categories.h"
#include "amqp/detail/stream_parts.h"

namespace orvell::msg_svc::amqp {

namespace framing = zentari::carrier::framing;
namespace stream = zentari::carrier::stream;
using stream::Severity;
using stream::TransportException;
using Parts = AmqpMessageStream::Parts;

namespace {

std::optional<detail::Destination> plainDestination(const AmqpOptions& options) {
  if (options.plainExchange.empty() && options.plainRoutingKey.empty()) return std::nullopt;
  return detail::Destination{options.plainExchange, options.plainRoutingKey};
}

// The handled-keys store of the options, if any (it holds what the window holds); a
// damaged one it set aside is reported here, once.
std::unique_ptr<detail::HandledKeyStore> openHandledKeys(const AmqpOptions& options, detail::ReportLog& reports) {
  if (options.handledKeysStore.empty() || options.redeliveryWindow == 0) return nullptr;
  auto store = std::make_unique<detail::HandledKeyStore>(options.handledKeysStore, options.redeliveryWindow,
                                                         options.handledKeysMaxAge);
  if (!store->damage().empty()) reports.report(store->damage(), category::handledKeysStoreDamaged, 0);
  return store;
}

// The read side's limits; the write side holds its messages to the same ones, since the
// streams of a session share their settings.
wire::DecodeLimits decodeLimits(const AmqpOptions& options) {
  wire::DecodeLimits limits;
  limits.maxMessageBytes = options.maxMessageBytes;
  return limits;
}

std::string senderToken() {
  std::random_device random;
  const std::uint64_t value = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  static const char* digits = "0123456789abcdef";
  std::string token(16, '0');
  for (int i = 0; i < 16; ++i) token[i] = digits[(value >> (4 * i)) & 0xF];
  return token;
}

const char* connectCategory(detail::ConnectionError::Cause cause) {
  using Cause = detail::ConnectionError::Cause;
  switch (cause) {
    case Cause::TlsUntrusted: return category::tlsUntrusted;
    case Cause::TlsNameMismatch: return category::tlsNameMismatch;
    case Cause::TlsExpired: return category::tlsExpired;
    case Cause::TlsFileUnusable: return category::tlsFileUnusable;
    case Cause::TlsKeyMismatch: return category::tlsKeyMismatch;
    case Cause::PlainToTlsPort: return category::plainToTlsPort;
    case Cause::TlsToPlainPort: return category::tlsToPlainPort;
    case Cause::TlsHandshakeFailed: return category::tlsHandshakeFailed;
    case Cause::Unreachable: return category::brokerUnreachable;
    case Cause::LoginRefused: return category::loginRefused;
    case Cause::NoVirtualHost: return category::noVirtualHost;
    case Cause::Other: break;
  }
  return category::connectFailed;
}

// The broker refuses these only after the connection is up; here they name the queue.
void checkQueues(const AmqpOptions& options) {
  auto check = [](const std::string& name, const AmqpArguments& arguments) {
    if (arguments.count("x-queue-type") != 0) {
      throw std::invalid_argument("AmqpMessageStream: queue " + name +
                                  ": the queue type is set as QueueType, not x-queue-type");
    }
  };
  check(options.queue, options.queueArguments);
  for (const AmqpQueue& queue : options.queues) check(queue.name, queue.arguments);
}

// The nodes of the options, in the order tried: url (when set), then urls.
std::vector<std::string> nodeUrls(const AmqpOptions& options) {
  std::vector<std::string> urls;
  if (!options.url.empty()) urls.push_back(options.url);
  urls.insert(urls.end(), options.urls.begin(), options.urls.end());
  return urls;
}

std::vector<std::string> redactedNodeUrls(const AmqpOptions& options) {
  std::vector<std::string> redacted;
  for (const std::string& url : nodeUrls(options)) redacted.push_back(redactUrl(url));
  return redacted;
}

std::vector<AmqpAddress> parseNodes(const AmqpOptions& options) {
  const std::vector<std::string> urls = nodeUrls(options);
  if (urls.empty()) {
    throw TransportException("AmqpMessageStream: no node to connect to (url and urls are empty)", Severity::Error,
                             category::malformedUrl, 0);
  }
  // The TLS settings go to the amqps:// nodes; with none of those, to every node, whose
  // parse then refuses settings a plain URL would silently not use.
  const bool anyTls =
      std::any_of(urls.begin(), urls.end(), [](const std::string& url) { return url.rfind("amqps:", 0) == 0; });
  std::vector<AmqpAddress> nodes;
  for (const std::string& url : urls) {
    try {
      const bool tls = url.rfind("amqps:", 0) == 0;
      nodes.push_back(parseUrl(url, tls || !anyTls ? options.tls : AmqpTlsOptions{}));
    } catch (const std::invalid_argument& error) {
      throw TransportException(error.what(), Severity::Error, category::malformedUrl, 0);
    }
  }
  return nodes;
}

// How long terminate() waits for the completion threads to run out.
constexpr std::chrono::milliseconds kTerminateWait(10000);

constexpr const char* kTerminatedText = "AmqpMessageStream: stream terminated before the message was published";

}  // namespace

Parts::Parts(AmqpOptions opts, std::vector<AmqpAddress> nodeAddresses, detail::ConnectionFactory factory)
    : options(std::move(opts)),
      nodes(std::move(nodeAddresses)),
      redactedNodes(redactedNodeUrls(options)),
      redactedUrl(redactedNodes.empty() ? std::string() : redactedNodes.front()),
      sender(senderToken()),
      limits(decodeLimits(options)),
      reports(options.onReport, options.observer.get()),
      gatherer(plainDestination(options), limits),
      // Acks ride along with the connection thread's next round; they wake it only when so
      // many are due that the broker could soon stop sending (the prefetch), and its poll
      // timeout bounds how long the others wait.
      handoff(options.writeQueueCapacity, options.prefetch / 2),
      // The completion threads hold these parts, so the callbacks' `this` lives.
      deliveries(
          options.redeliveryWindow, options.idleSpin,
          [this](std::uint64_t tag, std::uint64_t generation) {
            handoff.pushAck({tag, generation});
          },
          openHandledKeys(options, reports),
          [this](const std::string& text) {
            reports.report("AmqpMessageStream: a handled message key was not recorded: " + text,
                           category::handledKeysStoreFailed, 0);
          },
          // Dead-lettering: a refused delivery is rejected when its acknowledgement would go.
          deadLetterExchangeOf(options).empty()
              ? detail::DeliveryQueue::AckFunction()
              : [this](std::uint64_t tag, std::uint64_t generation) { handoff.pushAck({tag, generation, 0, true}); }),
      connection({options, nodes, redactedNodes, limits, handoff, ledger, deliveries, reports}, std::move(factory)) {}

void Parts::stop(bool stopThreads) {
  writeClosed = true;
  // Reads end first: no handler starts after the connection thread has seen the stop, so
  // that it can wait for those running before its last acknowledgements.
  if (stopThreads) {
    deliveries.stop();
  } else {
    deliveries.terminate();
  }
  gatherer.clear();
  const std::deque<detail::Outgoing> dropped = handoff.stop();
  for (const detail::Outgoing& out : dropped) reports.report(kTerminatedText, category::terminated, out.wireId);
  ledger.settle(dropped.size(), true);
  ledger.stop();
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the thread owns the parts while it runs
void Parts::runConnection(std::shared_ptr<Parts> parts, std::unique_ptr<detail::BrokerConnection> connection) {
  parts->connection.run(std::move(connection));
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the thread owns the parts while it runs
void Parts::runCompletions(std::shared_ptr<Parts> parts) { parts->deliveries.serve(); }

std::shared_ptr<AmqpMessageStream> AmqpMessageStream::create(AmqpOptions options) {
  if (options.completionThreads == 0) {
    throw std::invalid_argument("AmqpMessageStream: at least one completion thread");
  }
  if (options.writeQueueCapacity == 0) throw std::invalid_argument("AmqpMessageStream: write queue capacity 0");
  checkQueues(options);
  std::vector<AmqpAddress> nodes = parseNodes(options);
  auto parts = std::make_shared<Parts>(std::move(options), std::move(nodes));
  for (std::size_t node = 0; node < parts->nodes.size(); ++node) {
    if (!parts->nodes[node].passwordInTheClear()) continue;
    parts->reports.report("AmqpMessageStream: " + parts->redactedNodes[node] +
                              " sends its password and every message unencrypted to a host other than this "
                              "machine; use amqps:// across a network",
                          category::passwordInTheClear, 0);
  }
  std::unique_ptr<detail::BrokerConnection> connection;
  try {
    connection = parts->connection.connectFirst();
  } catch (const detail::ConnectionError& error) {
    throw TransportException(std::string("AmqpMessageStream: cannot connect to ") + error.what(), Severity::Error,
                             connectCategory(error.cause()), 0);
  }
  auto stream = std::make_shared<AmqpMessageStream>(Key{}, parts);
  // The connection is used by the connection thread only from here on.
  stream->threads_.emplace_back(&Parts::runConnection, parts, std::move(connection));
  stream->connectionThread_ = stream->threads_.back().get_id();
  try {
    for (std::size_t i = 0; i < parts->options.completionThreads; ++i) {
      parts->deliveries.countServer();
      try {
        stream->threads_.emplace_back(&Parts::runCompletions, parts);
      } catch (...) {
        parts->deliveries.uncountServer();
        throw;
      }
    }
  } catch (...) {
    stream->shutdown();
    throw;
  }
  return stream;
}

AmqpMessageStream::AmqpMessageStream(Key, std::shared_ptr<Parts> parts) : parts_(std::move(parts)) {}

AmqpMessageStream::~AmqpMessageStream() { shutdown(); }

// A completion thread of any AMQP stream counts: waiting there for another stream's
// handlers could wait for a handler that waits for this one.
bool AmqpMessageStream::onOwnThread() const noexcept {
  return parts_->deliveries.onCompletionThread() || std::this_thread::get_id() == connectionThread_;
}

void AmqpMessageStream::shutdown() noexcept {
  parts_->stop(true);
  // Joining from one of its own threads would wait for itself, and a handler that never
  // returns would hold the destruction for ever; those threads hold the parts and finish
  // on their own.
  const bool own = onOwnThread();
  const bool completionsGone = !own && parts_->deliveries.waitServersGone(kTerminateWait);
  if (!own && !completionsGone) {
    try {
      parts_->reports.report("AmqpMessageStream: a read handler did not return within " +
                                 std::to_string(kTerminateWait.count()) +
                                 " ms of the stream's end; its completion thread was left to finish on its own",
                             category::terminated, 0);
    } catch (...) {
      // A report callback that throws must not end the process from a destructor.
    }
  }
  const std::lock_guard<std::mutex> guard(threadsLock_);
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    if (!threads_[i].joinable()) continue;
    if (!own && (i == 0 || completionsGone)) {
      threads_[i].join();
    } else {
      threads_[i].detach();
    }
  }
}

bool AmqpMessageStream::terminate() {
  // A canceled read's handler may hold the last reference to this stream: kept until the
  // call returns, so that it then goes on the caller's thread.
  const std::shared_ptr<AmqpMessageStream> self = weak_from_this().lock();
  const std::shared_ptr<Parts> parts = parts_;
  const bool first = !parts->writeClosed.exchange(true);
  if (onOwnThread()) {
    // It cannot wait for itself: the threads go on canceling reads until the destruction.
    parts->stop(false);
    return first;
  }
  // The completion threads run the cancellations owed, release their handlers and leave;
  // a handler that does not return in time leaves them to the destruction, which waits
  // once more.
  parts->stop(true);
  const bool completionsGone = parts->deliveries.waitServersGone(kTerminateWait);
  const std::lock_guard<std::mutex> guard(threadsLock_);
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    if (threads_[i].joinable() && (i == 0 || completionsGone)) threads_[i].join();
  }
  return first;
}

void AmqpMessageStream::writeFrame(std::unique_ptr<framing::Frame>& frame) {
  if (!frame) throw std::invalid_argument("AmqpMessageStream::writeFrame: empty frame");
  Parts& parts = *parts_;
  if (parts.writeClosed) {
    throw TransportException("AmqpMessageStream: write on a terminated stream", Severity::Error, category::terminated,
                             frame->messageID);
  }
  const unsigned long id = frame->messageID;
  detail::GatheredMessage done;
  const detail::MessageGatherer::Outcome outcome = parts.gatherer.add(*frame, done);
  frame.reset();
  // A finished message that is not published: one report, and the next flush() fails.
  const auto refuse = [&](const std::string& text, const char* category) {
    parts.reports.report(text, category, id);
    parts.ledger.markFailed();
  };
  switch (outcome) {
    case detail::MessageGatherer::Outcome::Taken: return;
    case detail::MessageGatherer::Outcome::Displaced:
      parts.reports.report("AmqpMessageStream: the oldest of " +
                               std::to_string(detail::MessageGatherer::kMaxOpenBrackets) +
                               " unfinished messages was pushed out by a new one before its end frame; its frames "
                               "were dropped",
                           category::unfinishedMessage, done.wireId);
      return;
    case detail::MessageGatherer::Outcome::Orphan:
      parts.reports.report("AmqpMessageStream: a frame of a message whose start frame was not written here",
                           category::frameOutsideMessage, id);
      return;
    case detail::MessageGatherer::Outcome::NoRoot:
      refuse("AmqpMessageStream: the message has no root frame (a tagged ProtobufMsg or JsonMsg frame)",
             category::noRootFrame);
      return;
    case detail::MessageGatherer::Outcome::Refused:
      // Not published: the far side would refuse it after the broker had confirmed it.
      refuse(done.refusal, done.refusalCategory);
      return;
    case detail::MessageGatherer::Outcome::Complete: break;
  }
  if (parts.options.envelopesToPlain) {
    if (auto plain = plainDestination(parts.options)) done.destination = std::move(plain);
  }
  if (!done.destination) {
    refuse("AmqpMessageStream: no destination for the message (no routing frame, no plain destination)",
           category::noDestination);
    return;
  }
  detail::Outgoing out;
  out.wireId = id;
  out.body = std::move(done.body);
  out.destination = std::move(*done.destination);
  out.key = parts.sender + ":" + std::to_string(id);
  // Counted before the connection thread can see it, so that its confirm finds it counted.
  parts.ledger.handIn();
  switch (parts.handoff.enqueue(std::move(out), parts.options.writeQueueWait)) {
    case detail::WriteHandoff::Handed::Queued: return;
    case detail::WriteHandoff::Handed::Full:
      parts.reports.report("AmqpMessageStream: no room in the write queue within the wait", category::writeQueueFull,
                           id);
      break;
    case detail::WriteHandoff::Handed::Stopped: parts.reports.report(kTerminatedText, category::terminated, id); break;
  }
  parts.ledger.settle(1, true);
}

bool AmqpMessageStream::flush() { return parts_->ledger.waitSettled(parts_->options.flushTimeout); }

unsigned long AmqpMessageStream::errorCount() const {
  return parts_->reports.count() + parts_->deliveries.handlerFailures();
}

void AmqpMessageStream::reportError(const TransportException& error) {
  parts_->reports.passOn(error);
  // A delivery its handler's layer could not read is refused (dead-lettered), not acknowledged.
  parts_->deliveries.noteRefusal(error.messageID());
}

void AmqpMessageStream::readMessageAsync(ReadAsyncHandler&& handler) {
  if (!handler) throw std::invalid_argument("AmqpMessageStream::readMessageAsync: empty handler");
  parts_->deliveries.readOnce(std::move(handler));
}

void AmqpMessageStream::readAllMessages(ReadAsyncHandler&& handler) {
  if (!handler) throw std::invalid_argument("AmqpMessageStream::readAllMessages: empty handler");
  parts_->deliveries.readAll(std::move(handler));
}

const std::string& AmqpMessageStream::redactedUrl() const { return parts_->redactedUrl; }
const std::string& AmqpMessageStream::connectedNode() const { return parts_->redactedNodes[parts_->connection.node()]; }
bool AmqpMessageStream::connected() const { return parts_->connection.connected(); }

bool AmqpMessageStream::waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const {
  return parts_->deliveries.waitDelivered(count, timeout);
}

unsigned long AmqpMessageStream::messagesPublished() const noexcept { return parts_->connection.published(); }
unsigned long AmqpMessageStream::messagesConfirmed() const noexcept { return parts_->connection.confirmed(); }
unsigned long AmqpMessageStream::messagesDelivered() const { return parts_->deliveries.delivered(); }
unsigned long AmqpMessageStream::redeliveriesDropped() const { return parts_->deliveries.duplicates(); }
unsigned long AmqpMessageStream::reconnections() const noexcept { return parts_->connection.reconnections(); }
unsigned long AmqpMessageStream::messagesResent() const noexcept { return parts_->connection.resent(); }
unsigned long AmqpMessageStream::handlerFailures() const { return parts_->deliveries.handlerFailures(); }
std::size_t AmqpMessageStream::messagesWaiting() const { return parts_->deliveries.waiting(); }
std::size_t AmqpMessageStream::peakMessagesWaiting() const { return parts_->deliveries.peakWaiting(); }
std::vector<TransportException> AmqpMessageStream::reports() const { return parts_->reports.recent(); }

}  // namespace orvell::msg_svc::amqp
