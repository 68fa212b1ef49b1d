// The AMQP carrier stream: write gathering, the I/O thread that owns the connection, and
// the completion threads that run read handlers (see amqp_message_stream.h).
#include "amqp/amqp_message_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

#include "amqp/amqp_categories.h"
#include "amqp/detail/amqp_connection.h"
#include "amqp/amqp_url.h"
#include "amqp/detail/delivery_queue.h"
#include "amqp/detail/message_gatherer.h"
#include "amqp/routing_destination.h"
#include "amqp/detail/spin.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::amqp {

namespace framing = zentari::carrier::framing;
namespace message = zentari::carrier::message;
namespace stream = zentari::carrier::stream;
using stream::Severity;
using stream::TransportException;
using ReadAsyncHandler = message::MessageStream::ReadAsyncHandler;

namespace {

constexpr std::size_t kKeptReports = 1024;
constexpr std::size_t kPublishBatch = 256;

std::optional<Destination> plainDestination(const AmqpOptions& options) {
  if (options.plainExchange.empty() && options.plainRoutingKey.empty()) return std::nullopt;
  return Destination{options.plainExchange, options.plainRoutingKey};
}

bool readable(int fd) {
  pollfd one{fd, POLLIN, 0};
  return ::poll(&one, 1, 0) > 0;
}

std::string senderToken() {
  std::random_device random;
  const std::uint64_t value = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  static const char* digits = "0123456789abcdef";
  std::string token(16, '0');
  for (int i = 0; i < 16; ++i) token[i] = digits[(value >> (4 * i)) & 0xF];
  return token;
}

// The wire message id in a message key made by this carrier ("<sender>:<id>"), else 0.
unsigned long idOfKey(const std::string& key) {
  const std::size_t colon = key.rfind(':');
  if (colon == std::string::npos) return 0;
  try {
    return std::stoul(key.substr(colon + 1));
  } catch (const std::exception&) {
    return 0;
  }
}

struct Outgoing {
  std::string body;
  Destination destination;
  std::string key;
  unsigned long wireId = 0;
};

struct Ack {
  std::uint64_t deliveryTag;
  std::uint64_t generation;
};

}  // namespace

struct AmqpMessageStream::Core {
  Core(AmqpOptions opts, AmqpAddress addr)
      : options(std::move(opts)), address(std::move(addr)), redacted(redactUrl(options.url)),
        sender(senderToken()), gatherer(plainDestination(options)),
        deliveries(options.redeliveryWindow, options.idleSpin,
                   [this](std::uint64_t tag, std::uint64_t generation) { pushAck(tag, generation); }) {
    limits.maxMessageBytes = options.maxMessageBytes;
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) throw std::runtime_error("AmqpCarrier: no eventfd");
  }
  ~Core() { ::close(wakeFd); }

  const AmqpOptions options;
  const AmqpAddress address;
  const std::string redacted;
  const std::string sender;
  wire::DecodeLimits limits;
  int wakeFd = -1;

  // Write side: frames into bodies with their destinations.
  detail::MessageGatherer gatherer;
  std::atomic<bool> writeClosed{false};

  // Hand-off to the I/O thread.
  std::mutex outLock;
  std::condition_variable outSpace;
  std::deque<Outgoing> outbox;
  std::vector<Ack> acks;
  std::atomic<bool> ioSleeping{false};
  std::atomic<bool> ioStop{false};
  std::atomic<bool> outWork{false};  // bodies waiting, or enough acks to be worth a wake-up

  // Confirms. `unsettled` counts messages handed in and neither confirmed nor failed.
  mutable std::mutex confirmLock;
  std::condition_variable settledCv;
  std::condition_variable stopCv;  // wakes the back-off wait
  std::size_t unsettled = 0;
  bool failedSinceFlush = false;

  // Read side; its completion threads hold this Core, so the ack callback's `this` lives.
  detail::DeliveryQueue deliveries;

  mutable std::mutex reportLock;
  std::deque<TransportException> reports;

  std::atomic<bool> isConnected{false};
  std::atomic<unsigned long> published{0};
  std::atomic<unsigned long> confirmed{0};
  std::atomic<unsigned long> reconnects{0};
  std::atomic<unsigned long> reportCount{0};

  // ---- reports

  void report(const TransportException& error) {
    {
      std::lock_guard<std::mutex> guard(reportLock);
      reports.push_back(error);
      if (reports.size() > kKeptReports) reports.pop_front();
      ++reportCount;
    }
    if (options.onReport) options.onReport(error);
  }

  void report(const std::string& text, const char* category, unsigned long id) {
    report(TransportException(text, Severity::Error, category, id));
  }

  // ---- settling published messages

  void settle(std::size_t count, bool failed) {
    if (count == 0) return;
    {
      std::lock_guard<std::mutex> guard(confirmLock);
      unsettled -= std::min(count, unsettled);
      if (failed) failedSinceFlush = true;
    }
    settledCv.notify_all();
  }

  void wake() {
    if (ioSleeping.exchange(false)) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }
  }

  // ---- write side

  void enqueue(Outgoing out) {
    {
      std::unique_lock<std::mutex> guard(outLock);
      const bool room = outSpace.wait_for(guard, options.writeQueueWait, [&] {
        return outbox.size() < options.writeQueueCapacity || ioStop.load();
      });
      if (room && !ioStop) {
        {
          std::lock_guard<std::mutex> confirmGuard(confirmLock);
          ++unsettled;
        }
        outbox.push_back(std::move(out));
        outWork = true;
        guard.unlock();
        wake();
        return;
      }
    }
    if (ioStop) {
      report("AmqpCarrier: stream terminated before the message was published", category::kTerminated, out.wireId);
    } else {
      report("AmqpCarrier: no room in the write queue within the wait", category::kWriteQueueFull, out.wireId);
    }
    std::lock_guard<std::mutex> guard(confirmLock);
    failedSinceFlush = true;
  }

  // ---- read side

  // Acks ride along with the I/O thread's next round; they wake it only when so many are
  // due that the broker could soon stop sending (the prefetch), and its poll timeout bounds
  // how long the others wait.
  void pushAck(std::uint64_t tag, std::uint64_t generation) {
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
  static void serve(std::shared_ptr<Core> core) {  // NOLINT(performance-unnecessary-value-param)
    core->deliveries.serve();
  }

  // ---- the I/O thread

  std::unique_ptr<detail::AmqpConnection> connect() {
    return std::make_unique<detail::AmqpConnection>(address, options);
  }

  // NOLINTNEXTLINE(performance-unnecessary-value-param): the thread owns the core while it runs
  static void io(std::shared_ptr<Core> core, std::unique_ptr<detail::AmqpConnection> connection) {
    core->ioMain(std::move(connection));
  }

  void ioMain(std::unique_ptr<detail::AmqpConnection> connection) {
    std::uint64_t generation = 1;
    std::chrono::milliseconds delay = options.reconnectMin;
    std::map<std::uint64_t, unsigned long> outstanding;  // confirm tag -> wire message id
    while (!ioStop) {
      if (!connection) {
        try {
          connection = connect();
          ++generation;
          ++reconnects;
          delay = options.reconnectMin;
        } catch (const std::exception&) {
          backOff(delay);
          delay = std::min(delay * 2, options.reconnectMax);
          continue;
        }
      }
      isConnected = true;
      try {
        session(*connection, generation, outstanding);
      } catch (const detail::ConnectionError& error) {
        isConnected = false;
        const std::string text = "AmqpCarrier: connection to " + redacted + " lost (" + error.what() + ")";
        if (outstanding.empty()) {
          // No message was waiting for its confirm: the loss itself is reported, once.
          report(text + "; reconnecting", category::kConnectionLost, 0);
        }
        failOutstanding(outstanding, category::kConnectionLost, text + " before the message was confirmed");
        connection.reset();
        // Deliveries of the lost connection wait for handlers; their acks are void and the
        // broker sends them again, which the redelivery window drops.
        backOff(delay);
        delay = std::min(delay * 2, options.reconnectMax);
      }
    }
    isConnected = false;
    if (connection) {
      // Handled deliveries are acknowledged before the connection closes, so that the
      // broker does not hand them to the next consumer.
      std::vector<Ack> due;
      {
        std::lock_guard<std::mutex> guard(outLock);
        due.swap(acks);
      }
      try {
        for (const Ack& ack : due) {
          if (ack.generation == generation) connection->ack(ack.deliveryTag);
        }
      } catch (const detail::ConnectionError&) {
        // The broker sends them again; nothing else to do at shutdown.
      }
      connection->close();
    }
  }

  void backOff(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> guard(confirmLock);
    stopCv.wait_for(guard, delay, [&] { return ioStop.load(); });
  }

  void failOutstanding(std::map<std::uint64_t, unsigned long>& outstanding, const char* cat,
                       const std::string& text) {
    const std::size_t count = outstanding.size();
    for (const auto& entry : outstanding) report(text, cat, entry.second);
    outstanding.clear();
    settle(count, true);
  }

  // Runs one connection until it fails (throws) or the stream stops.
  void session(detail::AmqpConnection& connection, std::uint64_t generation,
               std::map<std::uint64_t, unsigned long>& outstanding) {
    // Also the longest an ack waits (see pushAck).
    const int pollMs = std::max(1, std::min(50, options.heartbeatSeconds * 1000 / 4));
    std::deque<Outgoing> batch;
    std::vector<Ack> ackBatch;
    try {
      sessionLoop(connection, generation, outstanding, batch, ackBatch, pollMs);
    } catch (const detail::ConnectionError&) {
      // Bodies taken but not published go out again on the next connection (a body whose
      // publish failed half-way may arrive twice; its key lets the receiver drop it).
      std::lock_guard<std::mutex> guard(outLock);
      while (!batch.empty()) {
        outbox.push_front(std::move(batch.back()));
        batch.pop_back();
      }
      throw;
    }
  }

  void sessionLoop(detail::AmqpConnection& connection, std::uint64_t generation,
                   std::map<std::uint64_t, unsigned long>& outstanding, std::deque<Outgoing>& batch,
                   std::vector<Ack>& ackBatch, int pollMs) {
    while (!ioStop) {
      {
        std::lock_guard<std::mutex> guard(outLock);
        const std::size_t n = std::min(kPublishBatch, outbox.size());
        for (std::size_t i = 0; i < n; ++i) {
          batch.push_back(std::move(outbox.front()));
          outbox.pop_front();
        }
        ackBatch.swap(acks);
        outWork = !outbox.empty();
      }
      if (!batch.empty()) outSpace.notify_all();
      // Publishes first: a reply waiting here is on someone's round trip, an ack is not.
      while (!batch.empty()) {
        Outgoing& out = batch.front();
        const std::uint64_t tag =
            connection.publish(out.destination.exchange, out.destination.routingKey, out.key, out.body);
        outstanding.emplace(tag, out.wireId);
        ++published;
        batch.pop_front();
      }
      for (const Ack& ack : ackBatch) {
        if (ack.generation == generation) connection.ack(ack.deliveryTag);
      }
      ackBatch.clear();
      const bool readAny = readFrames(connection, generation, outstanding);
      if (readAny) continue;
      // Nothing to do: look again for a moment, then sleep until the socket or a writer
      // wakes this thread.
      // The socket is asked only every few rounds: each ask is a system call.
      unsigned round = 0;
      const auto workOrInput = [&] {
        return outWork.load() || ioStop.load() || ((++round & 7) == 0 && readable(connection.socket()));
      };
      if (connection.buffered() || detail::spinUntil(workOrInput, options.idleSpin)) continue;
      ioSleeping = true;
      bool idle = false;
      {
        std::lock_guard<std::mutex> guard(outLock);
        idle = !outWork;
      }
      if (!idle || ioStop || connection.buffered()) {
        ioSleeping = false;
        continue;
      }
      pollfd fds[2] = {{connection.socket(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
      ::poll(fds, 2, pollMs);
      ioSleeping = false;
      if ((fds[1].revents & POLLIN) != 0) {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeFd, &value, sizeof value);
      }
    }
  }

  // Handles every frame that is ready; true if there was any.
  bool readFrames(detail::AmqpConnection& connection, std::uint64_t generation,
                  std::map<std::uint64_t, unsigned long>& outstanding) {
    bool any = false;
    amqp_frame_t frame;
    while (connection.poll(frame)) {
      any = true;
      if (frame.frame_type != AMQP_FRAME_METHOD) continue;
      switch (frame.payload.method.id) {
        case AMQP_BASIC_DELIVER_METHOD: {
          const auto* deliver = static_cast<const amqp_basic_deliver_t*>(frame.payload.method.decoded);
          const std::uint64_t tag = deliver->delivery_tag;
          received(connection, connection.readContent(frame.channel), tag, generation);
          break;
        }
        case AMQP_BASIC_ACK_METHOD: {
          const auto* ack = static_cast<const amqp_basic_ack_t*>(frame.payload.method.decoded);
          confirm(outstanding, ack->delivery_tag, ack->multiple != 0, nullptr);
          break;
        }
        case AMQP_BASIC_NACK_METHOD: {
          const auto* nack = static_cast<const amqp_basic_nack_t*>(frame.payload.method.decoded);
          confirm(outstanding, nack->delivery_tag, nack->multiple != 0, category::kNacked);
          break;
        }
        case AMQP_BASIC_RETURN_METHOD: {
          const auto* returned = static_cast<const amqp_basic_return_t*>(frame.payload.method.decoded);
          const std::string reason(static_cast<const char*>(returned->reply_text.bytes), returned->reply_text.len);
          const std::string where(static_cast<const char*>(returned->routing_key.bytes), returned->routing_key.len);
          const detail::Content content = connection.readContent(frame.channel);
          // The confirm that follows a return settles the message; it is failed already.
          std::string text = "AmqpCarrier: the broker returned the message for routing key ";
          text.append(where).append(" (").append(reason).append(")");
          report(text, category::kUnroutable, idOfKey(content.messageKey));
          std::lock_guard<std::mutex> guard(confirmLock);
          failedSinceFlush = true;
          break;
        }
        case AMQP_CHANNEL_CLOSE_METHOD: {
          const auto* close = static_cast<const amqp_channel_close_t*>(frame.payload.method.decoded);
          const std::string reason(static_cast<const char*>(close->reply_text.bytes), close->reply_text.len);
          if (frame.channel == detail::kPublishChannel) {
            failOutstanding(outstanding, category::kChannelClosed,
                            "AmqpCarrier: the broker closed the publishing channel: " + reason);
          }
          connection.channelClosed(frame.channel);
          break;
        }
        case AMQP_CONNECTION_CLOSE_METHOD: {
          const auto* close = static_cast<const amqp_connection_close_t*>(frame.payload.method.decoded);
          connection.connectionClosed(
              std::string(static_cast<const char*>(close->reply_text.bytes), close->reply_text.len));
        }
        case AMQP_BASIC_CANCEL_METHOD:
          throw detail::ConnectionError("the broker canceled the consumer");
        default:
          break;
      }
    }
    if (any) connection.releaseBuffers();
    return any;
  }

  void confirm(std::map<std::uint64_t, unsigned long>& outstanding, std::uint64_t tag, bool multiple,
               const char* failure) {
    std::size_t count = 0;
    auto settleOne = [&](std::map<std::uint64_t, unsigned long>::iterator it) {
      if (failure != nullptr) {
        report("AmqpCarrier: the broker refused the message", failure, it->second);
      } else {
        ++confirmed;
      }
      ++count;
      return outstanding.erase(it);
    };
    if (multiple) {
      for (auto it = outstanding.begin(); it != outstanding.end() && it->first <= tag;) it = settleOne(it);
    } else if (auto it = outstanding.find(tag); it != outstanding.end()) {
      settleOne(it);
    }
    settle(count, failure != nullptr);
  }

  void received(detail::AmqpConnection& connection, detail::Content content, std::uint64_t tag,
                std::uint64_t generation) {
    std::unique_ptr<message::MultiMessage> decoded;
    try {
      decoded = wire::decode(content.body, limits);
    } catch (const TransportException& error) {
      report("AmqpCarrier: a body from queue " + options.queue + " is no wire message (" + error.category() +
                 ": " + error.what() + ")",
             category::kUndecodable, idOfKey(content.messageKey));
      connection.ack(tag);
      return;
    }
    deliveries.push(std::move(decoded), std::move(content.messageKey), tag, generation);
  }

  // ---- shutdown

  void stopIo() {
    std::deque<Outgoing> dropped;
    {
      std::lock_guard<std::mutex> guard(outLock);
      ioStop = true;
      dropped.swap(outbox);
    }
    outSpace.notify_all();
    {
      std::lock_guard<std::mutex> guard(confirmLock);
    }
    stopCv.notify_all();
    ioSleeping = true;
    wake();
    for (const Outgoing& out : dropped) {
      report("AmqpCarrier: stream terminated before the message was published", category::kTerminated, out.wireId);
    }
    settle(dropped.size(), !dropped.empty());
  }
};

std::shared_ptr<AmqpMessageStream> AmqpMessageStream::create(AmqpOptions options) {
  if (options.completionThreads == 0) {
    throw std::invalid_argument("AmqpCarrier: at least one completion thread");
  }
  if (options.writeQueueCapacity == 0) throw std::invalid_argument("AmqpCarrier: write queue capacity 0");
  AmqpAddress address = parseUrl(options.url);
  auto core = std::make_shared<Core>(std::move(options), std::move(address));
  std::unique_ptr<detail::AmqpConnection> connection;
  try {
    connection = core->connect();
  } catch (const detail::ConnectionError& error) {
    throw TransportException("AmqpCarrier: cannot connect to " + core->redacted + ": " + error.what(),
                             Severity::Error, category::kConnectFailed, 0);
  }
  auto stream = std::make_shared<AmqpMessageStream>(Key{}, core);
  // The connection is used by the I/O thread only from here on.
  stream->threads_.emplace_back(&Core::io, core, std::move(connection));
  try {
    for (std::size_t i = 0; i < core->options.completionThreads; ++i) stream->threads_.emplace_back(&Core::serve, core);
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

void AmqpMessageStream::writeFrame(std::unique_ptr<framing::Frame>& frame) {
  if (!frame) throw std::invalid_argument("AmqpMessageStream::writeFrame: empty frame");
  Core& core = *core_;
  if (core.writeClosed) {
    throw TransportException("AmqpCarrier: write on a terminated stream", Severity::Error, category::kTerminated,
                             frame->messageID);
  }
  const unsigned long id = frame->messageID;
  detail::GatheredMessage done;
  const detail::MessageGatherer::Outcome outcome = core.gatherer.add(*frame, done);
  frame.reset();
  switch (outcome) {
    case detail::MessageGatherer::Outcome::Taken:
      return;
    case detail::MessageGatherer::Outcome::Orphan:
      core.report("AmqpCarrier: a frame of a message whose start frame was not written here",
                  category::kFrameOutsideMessage, id);
      return;
    case detail::MessageGatherer::Outcome::Complete:
      break;
  }
  if (!done.destination) {
    core.report("AmqpCarrier: no destination for the message (no readable routing frame, no plain destination)",
                category::kNoDestination, id);
    std::lock_guard<std::mutex> guard(core.confirmLock);
    core.failedSinceFlush = true;
    return;
  }
  Outgoing out;
  out.wireId = id;
  out.body = std::move(done.body);
  out.destination = std::move(*done.destination);
  out.key = core.sender + ":" + std::to_string(id);
  core.enqueue(std::move(out));
}

bool AmqpMessageStream::flush() {
  Core& core = *core_;
  std::unique_lock<std::mutex> guard(core.confirmLock);
  const bool settled =
      core.settledCv.wait_for(guard, core.options.flushTimeout, [&] { return core.unsettled == 0 || core.ioStop; });
  const bool failed = std::exchange(core.failedSinceFlush, false);
  return settled && !failed && !core.ioStop;
}

bool AmqpMessageStream::terminate() {
  const std::shared_ptr<Core> core = core_;
  const bool first = !core->writeClosed.exchange(true);
  core->gatherer.clear();
  core->stopIo();
  core->deliveries.terminate();
  return first;
}

unsigned long AmqpMessageStream::errorCount() const {
  return core_->reportCount + core_->deliveries.handlerFailures();
}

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

std::size_t AmqpMessageStream::messagesWaiting() const {
  return core_->deliveries.waiting();
}

std::size_t AmqpMessageStream::peakMessagesWaiting() const {
  return core_->deliveries.peakWaiting();
}

std::vector<TransportException> AmqpMessageStream::reports() const {
  std::lock_guard<std::mutex> guard(core_->reportLock);
  return std::vector<TransportException>(core_->reports.begin(), core_->reports.end());
}

}  // namespace orvell::msg_svc::amqp
