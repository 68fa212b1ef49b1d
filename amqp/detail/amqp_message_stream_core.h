// The state an AmqpMessageStream shares with its I/O thread and its completion threads,
// and the operations on it. The definitions are split by concern:
//   amqp_message_stream.cpp        making and ending a stream, reports, the read side's
//                                  hand-off, counters;
//   amqp_message_stream_write.cpp  writers: frames into bodies, the bounded queue to the
//                                  I/O thread, flush;
//   amqp_message_stream_io.cpp     the I/O thread: publishing, confirms, deliveries,
//                                  reconnection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_options.h"
#include "amqp/amqp_url.h"
#include "amqp/detail/amqp_connection.h"
#include "amqp/detail/delivery_queue.h"
#include "amqp/detail/message_gatherer.h"
#include "amqp/detail/routing_destination.h"
#include "interfaces/carrier/transport_exception.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::amqp {

namespace detail {

// A finished body on its way to the I/O thread.
struct Outgoing {
  std::string body;
  Destination destination;
  std::string key;
  unsigned long wireId = 0;
};

// A delivery a handler is done with, for the connection (generation) it came on.
struct Ack {
  std::uint64_t deliveryTag;
  std::uint64_t generation;
};

}  // namespace detail

struct AmqpMessageStream::Core {
  using TransportException = zentari::carrier::stream::TransportException;
  using Outgoing = detail::Outgoing;
  using Ack = detail::Ack;

  Core(AmqpOptions opts, AmqpAddress addr);
  ~Core();

  const AmqpOptions options;
  const AmqpAddress address;
  const std::string redacted;
  const std::string sender;
  const wire::DecodeLimits limits;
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

  // ---- reports, settling, shutdown, the read side's hand-off (amqp_message_stream.cpp)
  void report(const TransportException& error);
  void report(const std::string& text, const char* category, unsigned long id);
  void settle(std::size_t count, bool failed);
  void pushAck(std::uint64_t tag, std::uint64_t generation);
  static void serve(std::shared_ptr<Core> core);
  void stopIo();

  // ---- writers (amqp_message_stream_write.cpp)
  void wake();
  void enqueue(Outgoing out);

  // ---- the I/O thread (amqp_message_stream_io.cpp)
  std::unique_ptr<detail::AmqpConnection> connect();
  static void io(std::shared_ptr<Core> core, std::unique_ptr<detail::AmqpConnection> connection);
  void ioMain(std::unique_ptr<detail::AmqpConnection> connection);
  void backOff(std::chrono::milliseconds delay);
  void failOutstanding(std::map<std::uint64_t, unsigned long>& outstanding, const char* cat, const std::string& text);
  void session(detail::AmqpConnection& connection, std::uint64_t generation,
               std::map<std::uint64_t, unsigned long>& outstanding);
  void sessionLoop(detail::AmqpConnection& connection, std::uint64_t generation,
                   std::map<std::uint64_t, unsigned long>& outstanding, std::deque<Outgoing>& batch,
                   std::vector<Ack>& ackBatch, int pollMs);
  bool readFrames(detail::AmqpConnection& connection, std::uint64_t generation,
                  std::map<std::uint64_t, unsigned long>& outstanding);
  void confirm(std::map<std::uint64_t, unsigned long>& outstanding, std::uint64_t tag, bool multiple,
               const char* failure);
  void received(detail::AmqpConnection& connection, detail::Content content, std::uint64_t tag,
                std::uint64_t generation);
};

}  // namespace orvell::msg_svc::amqp
