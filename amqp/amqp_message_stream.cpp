// The AMQP carrier stream: making and ending it, its reports, the read side's hand-off
// of acknowledgements and its counters (see amqp_message_stream.h; the shared state is in
// detail/amqp_message_stream_core.h).
#include "amqp/amqp_message_stream.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

#include "amqp/amqp_categories.h"
#include "amqp/detail/amqp_message_stream_core.h"

namespace orvell::msg_svc::amqp {

namespace message = zentari::carrier::message;
namespace stream = zentari::carrier::stream;
using stream::Severity;
using stream::TransportException;
using Core = AmqpMessageStream::Core;
using ReadAsyncHandler = message::MessageStream::ReadAsyncHandler;

namespace {

constexpr std::size_t kKeptReports = 1024;

std::optional<detail::Destination> plainDestination(const AmqpOptions& options) {
  if (options.plainExchange.empty() && options.plainRoutingKey.empty()) return std::nullopt;
  return detail::Destination{options.plainExchange, options.plainRoutingKey};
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
  switch (cause) {
    case detail::ConnectionError::Cause::Unreachable: return category::kBrokerUnreachable;
    case detail::ConnectionError::Cause::LoginRefused: return category::kLoginRefused;
    case detail::ConnectionError::Cause::NoVirtualHost: return category::kNoVirtualHost;
    case detail::ConnectionError::Cause::Other: break;
  }
  return category::kConnectFailed;
}

// The broker refuses these only after the connection is up; here they name the queue.
void checkQueues(const AmqpOptions& options) {
  auto check = [](const std::string& name, const AmqpArguments& arguments) {
    if (arguments.count("x-queue-type") != 0) {
      throw std::invalid_argument("AmqpCarrier: queue " + name +
                                  ": the queue type is set as QueueType, not x-queue-type");
    }
  };
  if (options.queueType == QueueType::Quorum && options.autoDeleteQueue) {
    throw std::invalid_argument("AmqpCarrier: queue " + options.queue + ": a quorum queue cannot be auto-delete");
  }
  check(options.queue, options.queueArguments);
  for (const AmqpQueue& queue : options.queues) check(queue.name, queue.arguments);
}

}  // namespace

Core::Core(AmqpOptions opts, AmqpAddress addr)
    : options(std::move(opts)),
      address(std::move(addr)),
      redacted(redactUrl(options.url)),
      sender(senderToken()),
      limits(decodeLimits(options)),
      gatherer(plainDestination(options), limits),
      deliveries(options.redeliveryWindow, options.idleSpin,
                 [this](std::uint64_t tag, std::uint64_t generation) { pushAck(tag, generation); }) {
  wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) throw std::runtime_error("AmqpCarrier: no eventfd");
}

Core::~Core() { ::close(wakeFd); }

void Core::report(const TransportException& error) {
  {
    std::lock_guard<std::mutex> guard(reportLock);
    reports.push_back(error);
    if (reports.size() > kKeptReports) reports.pop_front();
    ++reportCount;
  }
  if (options.onReport) options.onReport(error);
}

void Core::report(const std::string& text, const char* category, unsigned long id) {
  report(TransportException(text, Severity::Error, category, id));
}

void Core::settle(std::size_t count, bool failed) {
  if (count == 0) return;
  {
    std::lock_guard<std::mutex> guard(confirmLock);
    unsettled -= std::min(count, unsettled);
    if (failed) failedSinceFlush = true;
  }
  settledCv.notify_all();
}

// Acks ride along with the I/O thread's next round; they wake it only when so many are
// due that the broker could soon stop sending (the prefetch), and its poll timeout bounds
// how long the others wait.
void Core::pushAck(std::uint64_t tag, std::uint64_t generation) {
  {
    std::lock_guard<std::mutex> guard(outLock);
    if (ioStop) return;
    acks.push_back(Ack{tag, generation});
    if (acks.size() < std::max<std::size_t>(1, options.prefetch / 2)) return;
    outWork = true;
  }
  wake();
}

// The thread owns its copy of the core for as long as it runs.
void Core::serve(std::shared_ptr<Core> core) {  // NOLINT(performance-unnecessary-value-param)
  core->deliveries.serve();
}

void Core::stopIo() {
  std::deque<Outgoing> dropped;
  {
    std::lock_guard<std::mutex> guard(outLock);
    ioStop = true;
    dropped.swap(outbox);
  }
  outSpace.notify_all();
  { std::lock_guard<std::mutex> guard(confirmLock); }
  stopCv.notify_all();
  ioSleeping = true;
  wake();
  for (const Outgoing& out : dropped) {
    report("AmqpCarrier: stream terminated before the message was published", category::kTerminated, out.wireId);
  }
  settle(dropped.size(), !dropped.empty());
}

std::shared_ptr<AmqpMessageStream> AmqpMessageStream::create(AmqpOptions options) {
  if (options.completionThreads == 0) {
    throw std::invalid_argument("AmqpCarrier: at least one completion thread");
  }
  if (options.writeQueueCapacity == 0) throw std::invalid_argument("AmqpCarrier: write queue capacity 0");
  checkQueues(options);
  AmqpAddress address;
  try {
    address = parseUrl(options.url);
  } catch (const std::invalid_argument& error) {
    throw TransportException(error.what(), Severity::Error, category::kMalformedUrl, 0);
  }
  auto core = std::make_shared<Core>(std::move(options), std::move(address));
  std::unique_ptr<detail::AmqpConnection> connection;
  try {
    connection = core->connect();
  } catch (const detail::ConnectionError& error) {
    throw TransportException("AmqpCarrier: cannot connect to " + core->redacted + ": " + error.what(), Severity::Error,
                             connectCategory(error.cause()), 0);
  }
  auto stream = std::make_shared<AmqpMessageStream>(Key{}, core);
  // The connection is used by the I/O thread only from here on.
  stream->threads_.emplace_back(&Core::io, core, std::move(connection));
  try {
    for (std::size_t i = 0; i < core->options.completionThreads; ++i) {
      core->deliveries.countServer();
      try {
        stream->threads_.emplace_back(&Core::serve, core);
      } catch (...) {
        core->deliveries.uncountServer();
        throw;
      }
    }
  } catch (...) {
    stream->shutdown();
    throw;
  }
  return stream;
}

AmqpMessageStream::AmqpMessageStream(Key, std::shared_ptr<Core> core) : core_(std::move(core)) {}

AmqpMessageStream::~AmqpMessageStream() { shutdown(); }

void AmqpMessageStream::shutdown() noexcept {
  core_->writeClosed = true;
  core_->gatherer.clear();
  core_->stopIo();
  core_->deliveries.stop();
  // Joining from a completion thread would wait for itself; the threads hold the core and
  // finish on their own.
  const bool onCompletionThread = detail::DeliveryQueue::onCompletionThread();
  for (auto& thread : threads_) {
    if (!thread.joinable()) continue;
    if (onCompletionThread) {
      thread.detach();
    } else {
      thread.join();
    }
  }
}

bool AmqpMessageStream::terminate() {
  const std::shared_ptr<Core> core = core_;
  const bool first = !core->writeClosed.exchange(true);
  core->gatherer.clear();
  core->stopIo();
  core->deliveries.terminate();
  return first;
}

unsigned long AmqpMessageStream::errorCount() const { return core_->reportCount + core_->deliveries.handlerFailures(); }

void AmqpMessageStream::reportError(const TransportException& error) { core_->report(error); }

void AmqpMessageStream::readMessageAsync(ReadAsyncHandler&& handler) {
  if (!handler) throw std::invalid_argument("AmqpMessageStream::readMessageAsync: empty handler");
  core_->deliveries.readOnce(std::move(handler));
}

void AmqpMessageStream::readAllMessages(ReadAsyncHandler&& handler) {
  if (!handler) throw std::invalid_argument("AmqpMessageStream::readAllMessages: empty handler");
  core_->deliveries.readAll(std::move(handler));
}

const std::string& AmqpMessageStream::redactedUrl() const { return core_->redacted; }
bool AmqpMessageStream::connected() const { return core_->isConnected; }

bool AmqpMessageStream::waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const {
  return core_->deliveries.waitDelivered(count, timeout);
}

unsigned long AmqpMessageStream::messagesPublished() const noexcept { return core_->published; }
unsigned long AmqpMessageStream::messagesConfirmed() const noexcept { return core_->confirmed; }
unsigned long AmqpMessageStream::messagesDelivered() const { return core_->deliveries.delivered(); }
unsigned long AmqpMessageStream::redeliveriesDropped() const { return core_->deliveries.duplicates(); }
unsigned long AmqpMessageStream::reconnections() const noexcept { return core_->reconnects; }
unsigned long AmqpMessageStream::handlerFailures() const { return core_->deliveries.handlerFailures(); }

std::size_t AmqpMessageStream::messagesWaiting() const { return core_->deliveries.waiting(); }

std::size_t AmqpMessageStream::peakMessagesWaiting() const { return core_->deliveries.peakWaiting(); }

std::vector<TransportException> AmqpMessageStream::reports() const {
  std::lock_guard<std::mutex> guard(core_->reportLock);
  return std::vector<TransportException>(core_->reports.begin(), core_->reports.end());
}

}  // namespace orvell::msg_svc::amqp
