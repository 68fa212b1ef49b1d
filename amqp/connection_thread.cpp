// The AMQP carrier stream's connection thread (see detail/connection_thread.h).
#include "amqp/detail/connection_thread.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "amqp/amqp_categories.h"
#include "amqp/detail/amqp_connection.h"
#include "dispatch/detail/spin.h"

namespace orvell::msg_svc::amqp::detail {

namespace stream = zentari::carrier::stream;

namespace {

constexpr std::size_t kPublishBatch = 256;

// The longest the end of a stream waits for read handlers still running (the stream's
// destruction waits as long for its completion threads).
constexpr std::chrono::milliseconds kLastHandlersWait(10000);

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

ConnectionFactory defaultFactory(const AmqpOptions& options) {
  return [&options](const AmqpAddress& address, std::vector<SkippedQueue>* skipped) {
    return std::make_unique<AmqpConnection>(address, options, skipped);
  };
}

}  // namespace

ConnectionThread::ConnectionThread(Parts parts, ConnectionFactory factory)
    : parts_(parts),
      factory_(factory ? std::move(factory) : defaultFactory(parts.options)),
      gate_(parts.deliveries.recordsKeys()
                ? AcknowledgementGate::RecordKeys(
                      [&deliveries = parts.deliveries](const std::vector<Released>& released) {
                        deliveries.recordReleased(released);
                      })
                : AcknowledgementGate::RecordKeys()),
      observer_(parts.options.observer.get()),
      deadLetters_(!deadLetterExchangeOf(parts.options).empty()) {}

std::unique_ptr<BrokerConnection> ConnectionThread::connect(std::size_t node, bool reconnection) {
  if (!reconnection) {
    auto connection = factory_(parts_.nodes[node], nullptr);
    checkDeadLettering(*connection);
    return connection;
  }
  std::vector<SkippedQueue> skipped;
  auto connection = factory_(parts_.nodes[node], &skipped);
  checkDeadLettering(*connection);
  std::set<std::string> now;
  for (const SkippedQueue& queue : skipped) {
    if (!now.insert(queue.queue).second || unavailable_.count(queue.queue) != 0) continue;
    parts_.reports.report("AmqpMessageStream: queue " + queue.queue +
                              " could not be declared again after a reconnection (" + queue.cause +
                              "); the stream goes on without it until a later reconnection can declare it",
                          category::queueUnavailable, 0);
  }
  unavailable_ = std::move(now);
  return connection;
}

// The queue keeps its arguments until someone deletes it, so each connection would find
// it alike: one warning, and another only if it was mended and then made anew without them.
void ConnectionThread::checkDeadLettering(const BrokerConnection& connection) {
  const std::string& refusal = connection.deadLetterRefusal();
  if (!refusal.empty() && !deadLetterRefused_) {
    const std::string& queue = parts_.options.queue;
    const std::string exchange = deadLetterExchangeOf(parts_.options);
    parts_.reports.report(stream::TransportException(
        "AmqpMessageStream: queue " + queue + " exists with other arguments and the broker refused to declare it " +
            "with dead-letter exchange " + exchange + " (" + refusal + "); it is used as it is, so unless a " +
            "policy dead-letters it, the deliveries this stream refuses are dropped by the broker instead of " +
            "dead-lettered. To mend it, delete the queue (its messages go with it) so that the carrier declares " +
            "it anew, or apply a policy with dead-letter-exchange " + exchange + " and dead-letter-routing-key " +
            queue + " to it",
        stream::Severity::Warning, category::deadLetterArgumentsRefused, 0));
  }
  deadLetterRefused_ = !refusal.empty();
}

std::unique_ptr<BrokerConnection> ConnectionThread::connectFirst() {
  const std::size_t count = parts_.nodes.size();
  std::string failures;
  std::optional<ConnectionError::Cause> cause;
  for (std::size_t node = 0; node < count; ++node) {
    try {
      auto connection = connect(node, false);
      node_ = node;
      return connection;
    } catch (const ConnectionError& error) {
      if (count == 1) throw ConnectionError(parts_.redactedNodes[0] + ": " + error.what(), error.cause());
      failures.append(failures.empty() ? "" : "; ")
          .append(parts_.redactedNodes[node])
          .append(": ")
          .append(error.what());
      cause = !cause || *cause == error.cause() ? error.cause() : ConnectionError::Cause::Other;
    }
  }
  throw ConnectionError("any of " + std::to_string(count) + " nodes (" + failures + ")",
                        cause.value_or(ConnectionError::Cause::Other));
}

std::unique_ptr<BrokerConnection> ConnectionThread::reconnect() {
  const AmqpOptions& options = parts_.options;
  const std::size_t count = parts_.nodes.size();
  std::chrono::milliseconds delay = options.reconnectMin;
  std::size_t node = node_;
  // The lost connection's node is tried last in each round.
  parts_.handoff.backOff(delay);
  while (!parts_.handoff.stopped()) {
    for (std::size_t tried = 0; tried < count && !parts_.handoff.stopped(); ++tried) {
      node = (node + 1) % count;
      try {
        auto connection = connect(node, true);
        node_ = node;
        return connection;
      } catch (const std::exception&) {
        // The next node, or the next round.
        if (observer_ != nullptr) observer_->writeQueueDepth(parts_.handoff.depth());
      }
    }
    delay = std::min(delay * 2, options.reconnectMax);
    parts_.handoff.backOff(delay);
  }
  return nullptr;
}

void ConnectionThread::run(std::unique_ptr<BrokerConnection> connection) {
  std::deque<Outgoing> batch;
  while (!parts_.handoff.stopped()) {
    if (!connection) {
      connection = reconnect();
      if (!connection) break;
      gate_.newConnection();
      refused_.clear();  // their deliveries come again, and are refused again
      unacknowledged_.clear();
      ++reconnections_;
      if (observer_ != nullptr) observer_->reconnected();
      parts_.reports.report(stream::TransportException(
          "AmqpMessageStream: connected to " + parts_.redactedNodes[node_] + " after a lost connection",
          stream::Severity::Warning, category::reconnected, 0));
    }
    connected_ = true;
    if (observer_ != nullptr) observer_->connection(true);
    try {
      serve(*connection, batch);
    } catch (const ConnectionError& error) {
      connected_ = false;
      if (observer_ != nullptr) observer_->connection(false);
      // Bodies taken but not published go out again on the next connection (a body whose
      // publish failed half-way may arrive twice; its key lets the receiver drop it).
      parts_.handoff.putBack(batch);
      lost(error);
      confirmTimes_.clear();
      observeRound();
      connection.reset();
      // Deliveries of the lost connection wait for handlers; their acks are void and the
      // broker sends them again, which the redelivery window drops.
    }
  }
  connected_ = false;
  if (observer_ != nullptr) observer_->connection(false);
  if (connection) {
    // A handler still running when the stream ended may return in a moment: its delivery
    // is acknowledged with the others rather than left for the broker to send again.
    parts_.deliveries.waitHandlersHeard(kLastHandlersWait);
    acknowledgeAtShutdown(*connection);
    connection->close();
  }
}

void ConnectionThread::lost(const ConnectionError& error) {
  const std::string text =
      "AmqpMessageStream: connection to " + parts_.redactedNodes[node_] + " lost (" + error.what() + ")";
  std::vector<Outgoing> unconfirmed = parts_.ledger.takeOutstandingMessages();
  const std::size_t failed =
      sendAgain(unconfirmed, text + " before the message was confirmed; it is published again after the reconnection",
                text + " before the message was confirmed", category::connectionLost);
  // The loss itself is reported once, by itself when no message failed with it.
  if (failed == 0) parts_.reports.report(text + "; reconnecting", category::connectionLost, 0);
}

// Messages without a confirm, in publish order: those that may go out again are put back
// ahead of newer ones as far as the write queue's capacity allows, each reported as
// resent; the others are reported with `failCategory` and settled as failed. Returns how
// many failed.
std::size_t ConnectionThread::sendAgain(std::vector<Outgoing>& messages, const std::string& resentText,
                                        const std::string& failedText, const char* failCategory) {
  std::deque<Outgoing> again;
  std::vector<unsigned long> failed;
  for (Outgoing& message : messages) {
    if (message.resends < parts_.options.resendLimit) {
      ++message.resends;
      again.push_back(std::move(message));
    } else {
      failed.push_back(message.wireId);
    }
  }
  std::vector<unsigned long> resent;
  resent.reserve(again.size());
  for (const Outgoing& message : again) resent.push_back(message.wireId);
  parts_.handoff.putBackWithinCapacity(again);
  resent.resize(resent.size() - again.size());  // those that did not fit fail
  for (const Outgoing& message : again) failed.push_back(message.wireId);
  for (const unsigned long id : resent) parts_.reports.report(resentText, category::resent, id);
  for (const unsigned long id : failed) parts_.reports.report(failedText, failCategory, id);
  resent_ += resent.size();
  parts_.ledger.settle(failed.size(), true);
  return failed.size();
}

// Handled deliveries whose handlers' writes are out are acknowledged before the
// connection closes, so that the broker does not hand them to the next consumer; the
// others it does hand on (what their handlers wrote was dropped or is unconfirmed).
void ConnectionThread::acknowledgeAtShutdown(BrokerConnection& connection) {
  handled(parts_.handoff.takeAcks());
  try {
    sendReleasedAcks(connection);
  } catch (const ConnectionError&) {
    // The broker sends them again; nothing else to do at shutdown.
  }
}

// What the gate releases in one round goes out together: the rejections one by one, then
// the acknowledgements that cover the front of the deliveries not yet settled as one frame
// (one acknowledgement with the multiple flag: for a burst of deliveries, one send and one
// frame for the broker instead of one each), then the others one by one (a delivery ahead
// of them is still with its handler, or left unacknowledged on purpose).
void ConnectionThread::sendReleasedAcks(BrokerConnection& connection) {
  std::vector<std::uint64_t> tags = gate_.release(parts_.ledger.lowestOutstanding(), parts_.handoff.lowestUntaken());
  if (tags.empty()) return;
  std::size_t kept = 0;
  for (const std::uint64_t tag : tags) {
    if (refused_.erase(tag) != 0) {
      settledDelivery(tag);
      connection.reject(tag);
    } else {
      tags[kept++] = tag;
    }
  }
  tags.resize(kept);
  std::sort(tags.begin(), tags.end());
  std::size_t front = 0;
  while (front < tags.size() && front < unacknowledged_.size() && unacknowledged_[front] == tags[front]) ++front;
  if (front > 1) {
    unacknowledged_.erase(unacknowledged_.begin(), unacknowledged_.begin() + static_cast<std::ptrdiff_t>(front));
    connection.ackUpTo(tags[front - 1]);
  } else {
    front = 0;
  }
  for (std::size_t i = front; i < tags.size(); ++i) {
    settledDelivery(tags[i]);
    connection.ack(tags[i]);
  }
}

void ConnectionThread::settledDelivery(std::uint64_t tag) {
  const auto found = std::lower_bound(unacknowledged_.begin(), unacknowledged_.end(), tag);
  if (found != unacknowledged_.end() && *found == tag) unacknowledged_.erase(found);
}

void ConnectionThread::handled(const std::vector<Ack>& acks) {
  if (deadLetters_) {
    for (const Ack& ack : acks) {
      if (ack.refused && ack.generation == gate_.generation()) refused_.insert(ack.deliveryTag);
    }
  }
  gate_.handled(acks);
}

void ConnectionThread::refusedUnhandled(BrokerConnection& connection, std::uint64_t deliveryTag) {
  // Never acknowledged: the broker gives it back when the connection ends.
  if (parts_.options.leaveUndecodable) return;
  if (deadLetters_) refused_.insert(deliveryTag);
  gate_.unhandled(deliveryTag);
  sendReleasedAcks(connection);
}

void ConnectionThread::failOutstanding(const char* category, const std::string& text) {
  const std::vector<unsigned long> ids = parts_.ledger.takeOutstanding();
  for (const unsigned long id : ids) parts_.reports.report(text, category, id);
  parts_.ledger.settle(ids.size(), true);
}

void ConnectionThread::serve(BrokerConnection& connection, std::deque<Outgoing>& batch) {
  // Also the longest an ack waits (see WriteHandoff::pushAck).
  const std::chrono::milliseconds pollWait(std::max(1, std::min(50, parts_.options.heartbeatSeconds * 1000 / 4)));
  std::vector<Ack> acks;
  WriteHandoff& handoff = parts_.handoff;
  while (!handoff.stopped()) {
    handoff.take(batch, kPublishBatch, acks);
    handled(acks);
    // Publishes first: a reply waiting here is on someone's round trip, an ack is not.
    while (!batch.empty()) {
      Outgoing& out = batch.front();
      const std::uint64_t tag =
          connection.publish(out.destination.exchange, out.destination.routingKey, out.key, out.body);
      ++published_;
      const ConfirmLedger::Clock::time_point now = ConfirmLedger::Clock::now();
      if (observer_ != nullptr) {
        observer_->published(out.body.size());
        confirmTimes_.published(tag, now);
      }
      // The body is kept until the confirm only when it may be sent again.
      if (parts_.options.resendLimit == 0) std::string().swap(out.body);
      parts_.ledger.published(tag, std::move(out), now);
      batch.pop_front();
    }
    observeRound();
    sendReleasedAcks(connection);
    checkConfirmDeadline();
    if (handleEvents(connection)) continue;
    // Nothing to do: look again for a moment, then sleep until the socket or a writer
    // wakes this thread. The socket is asked only every few rounds: each ask is a system
    // call.
    unsigned round = 0;
    const auto workOrInput = [&] {
      return handoff.hasWork() || handoff.stopped() || ((++round & 7) == 0 && readable(connection.socket()));
    };
    if (connection.buffered() || dispatch::spinUntil(workOrInput, parts_.options.idleSpin)) continue;
    handoff.sleepUntilWork(connection.socket(), pollWait);
  }
}

// A node that takes publishes and never answers them is given up like a lost connection.
void ConnectionThread::checkConfirmDeadline() {
  const std::chrono::milliseconds limit = parts_.options.confirmTimeout;
  if (limit.count() <= 0 || !parts_.ledger.anyOutstanding()) return;
  const auto waited = ConfirmLedger::Clock::now() - parts_.ledger.oldestPublish();
  if (waited <= limit) return;
  throw ConnectionError("no confirm within confirmTimeout (" + std::to_string(limit.count()) + " ms) of a publish");
}

bool ConnectionThread::handleEvents(BrokerConnection& connection) {
  bool any = false;
  while (std::optional<BrokerEvent> event = connection.next()) {
    any = true;
    std::visit([&](auto& happened) { on(connection, happened); }, *event);
  }
  return any;
}

void ConnectionThread::on(BrokerConnection& connection, Delivered& delivered) {
  // The broker numbers a channel's deliveries upwards.
  if (unacknowledged_.empty() || unacknowledged_.back() < delivered.deliveryTag) {
    unacknowledged_.push_back(delivered.deliveryTag);
  }
  if (!delivered.content.kept) {
    parts_.reports.report("AmqpMessageStream: a body of " + std::to_string(delivered.content.announcedSize) +
                              " bytes from queue " + parts_.options.queue + " is larger than maxMessageBytes (" +
                              std::to_string(parts_.options.maxMessageBytes) + "); it was drained without being kept",
                          category::undecodable, idOfKey(delivered.content.messageKey));
    refusedUnhandled(connection, delivered.deliveryTag);
    return;
  }
  if (observer_ != nullptr) observer_->delivered(delivered.content.body.size());
  std::unique_ptr<zentari::carrier::message::MultiMessage> decoded;
  try {
    decoded = wire::decode(delivered.content.body, parts_.limits);
  } catch (const stream::TransportException& error) {
    parts_.reports.report("AmqpMessageStream: a body from queue " + parts_.options.queue + " is no wire message (" +
                              error.category() + ": " + error.what() + ")",
                          category::undecodable, idOfKey(delivered.content.messageKey));
    refusedUnhandled(connection, delivered.deliveryTag);
    return;
  }
  parts_.deliveries.push(std::move(decoded), delivered.content.messageKey, delivered.deliveryTag, gate_.generation());
}

void ConnectionThread::on(BrokerConnection& /*connection*/, Confirmed& confirmed) {
  std::size_t returned = 0;
  std::vector<Outgoing> messages = parts_.ledger.answeredMessages(confirmed.tag, confirmed.multiple, &returned);
  const std::size_t answered = messages.size();
  if (confirmed.refused) {
    sendAgain(messages, "AmqpMessageStream: the broker refused the message (a nack); it is published again",
              "AmqpMessageStream: the broker refused the message", category::nacked);
  } else {
    confirmed_ += answered - returned;  // a returned message is confirmed, but not stored
    parts_.ledger.settle(answered, false);
  }
  if (observer_ != nullptr) {
    // A returned message's latency is counted among the stored ones': the times do not
    // say which it was, and returns are rare.
    std::size_t stored = confirmed.refused ? 0 : answered - returned;
    confirmTimes_.answered(confirmed.tag, confirmed.multiple, ConfirmTimer::Clock::now(),
                           [&](std::chrono::nanoseconds latency) {
                             if (stored == 0) return;
                             --stored;
                             observer_->confirmed(latency);
                           });
    if (confirmed.refused) {
      for (std::size_t i = 0; i < answered; ++i) observer_->nacked();
    }
    observer_->inFlight(parts_.ledger.outstanding());
  }
}

void ConnectionThread::on(BrokerConnection& /*connection*/, Returned& returned) {
  // The confirm that follows a return settles the message; it is failed already.
  std::string text = "AmqpMessageStream: the broker returned the message for routing key ";
  text.append(returned.routingKey).append(" (").append(returned.reason).append(")");
  const unsigned long id = idOfKey(returned.content.messageKey);
  parts_.reports.report(text, category::unroutable, id);
  parts_.ledger.returned(id);
  parts_.ledger.markFailed();
  if (observer_ != nullptr) observer_->returned();
}

void ConnectionThread::on(BrokerConnection& /*connection*/, PublishChannelClosed& closed) {
  failOutstanding(category::channelClosed,
                  "AmqpMessageStream: the broker closed the publishing channel: " + closed.reason);
  confirmTimes_.clear();
  observeRound();
}

void ConnectionThread::observeRound() {
  if (observer_ == nullptr) return;
  observer_->inFlight(parts_.ledger.outstanding());
  observer_->writeQueueDepth(parts_.handoff.depth());
}

}  // namespace orvell::msg_svc::amqp::detail
