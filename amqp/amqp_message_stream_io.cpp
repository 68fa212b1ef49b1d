// The AMQP carrier stream's I/O thread, the only one that touches the connection: it
// publishes the bodies writers hand it, settles them by the broker's confirms and returns,
// sends the completion threads' acknowledgements, decodes deliveries for the read side,
// and rebuilds a lost connection with bounded back-off (see amqp_message_stream.h).
#include "amqp/detail/amqp_message_stream_core.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "dispatch/detail/spin.h"

namespace orvell::msg_svc::amqp {

namespace message = zentari::carrier::message;
namespace stream = zentari::carrier::stream;
using stream::TransportException;
using Core = AmqpMessageStream::Core;

namespace {

constexpr std::size_t kPublishBatch = 256;

bool readable(int fd) {
  pollfd one{fd, POLLIN, 0};
  return ::poll(&one, 1, 0) > 0;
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

}  // namespace

std::unique_ptr<detail::AmqpConnection> Core::connect() {
  return std::make_unique<detail::AmqpConnection>(address, options);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the thread owns the core while it runs
void Core::io(std::shared_ptr<Core> core, std::unique_ptr<detail::AmqpConnection> connection) {
  core->ioMain(std::move(connection));
}

void Core::ioMain(std::unique_ptr<detail::AmqpConnection> connection) {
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

void Core::backOff(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> guard(confirmLock);
  stopCv.wait_for(guard, delay, [&] { return ioStop.load(); });
}

void Core::failOutstanding(std::map<std::uint64_t, unsigned long>& outstanding, const char* cat,
                           const std::string& text) {
  const std::size_t count = outstanding.size();
  for (const auto& entry : outstanding) report(text, cat, entry.second);
  outstanding.clear();
  settle(count, true);
}

// Runs one connection until it fails (throws) or the stream stops.
void Core::session(detail::AmqpConnection& connection, std::uint64_t generation,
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

void Core::sessionLoop(detail::AmqpConnection& connection, std::uint64_t generation,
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
    if (connection.buffered() || dispatch::spinUntil(workOrInput, options.idleSpin)) continue;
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
bool Core::readFrames(detail::AmqpConnection& connection, std::uint64_t generation,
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
      case AMQP_BASIC_CANCEL_METHOD: throw detail::ConnectionError("the broker canceled the consumer");
      default: break;
    }
  }
  if (any) connection.releaseBuffers();
  return any;
}

void Core::confirm(std::map<std::uint64_t, unsigned long>& outstanding, std::uint64_t tag, bool multiple,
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

void Core::received(detail::AmqpConnection& connection, detail::Content content, std::uint64_t tag,
                    std::uint64_t generation) {
  std::unique_ptr<message::MultiMessage> decoded;
  try {
    decoded = wire::decode(content.body, limits);
  } catch (const TransportException& error) {
    report("AmqpCarrier: a body from queue " + options.queue + " is no wire message (" + error.category() + ": " +
               error.what() + ")",
           category::kUndecodable, idOfKey(content.messageKey));
    connection.ack(tag);
    return;
  }
  deliveries.push(std::move(decoded), content.messageKey, tag, generation);
}

}  // namespace orvell::msg_svc::amqp
