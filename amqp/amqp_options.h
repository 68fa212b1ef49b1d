// Settings of one AMQP carrier stream: where it connects, what it declares on the broker,
// where it consumes, where plain (routing-less) messages go, and the bounds that keep its
// memory and waits finite. Every declaration is repeated after a reconnection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "amqp/amqp_tls_options.h"
#include "amqp/carrier_observer.h"
#include "amqp/export.h"
#include "interfaces/carrier/transport_exception.h"

namespace orvell::msg_svc::amqp {

/// Where a queue keeps its messages.
enum class QueueType {
  /// A queue on one node of a cluster: losing that node loses the queue until it returns.
  Classic,
  /// A queue replicated over the cluster's nodes (`x-queue-type` "quorum"): it lives on as
  /// long as a majority of them does. Always durable.
  Quorum,
};

/// One value of a queue's declaration arguments (an AMQP field table entry).
using AmqpArgument = std::variant<std::string, std::int64_t, bool>;
/// Queue declaration arguments by name (for example `x-expires`, `x-max-length`). The
/// queue type is not given here but as QueueType: an `x-queue-type` entry is refused.
using AmqpArguments = std::map<std::string, AmqpArgument>;

/// A queue declared up front (and again after every reconnection).
///
/// A queue that already exists with other settings (another type, durability or
/// arguments: the broker refuses the declaration as inequivalent) is used as it is:
/// messages are published to it and consumed from it as from a queue this stream declared.
struct ORVELL_AMQP_API AmqpQueue {
  /// A classic queue without arguments. Implicit, so that a list of names is a list of
  /// queues.
  AmqpQueue(std::string queueName) : name(std::move(queueName)) {}  // NOLINT(google-explicit-constructor)
  /// As above, from a literal.
  AmqpQueue(const char* queueName) : name(queueName) {}  // NOLINT(google-explicit-constructor)
  /// A queue of the given type and arguments.
  AmqpQueue(std::string queueName, QueueType queueType, AmqpArguments queueArguments = {})
      : name(std::move(queueName)), type(queueType), arguments(std::move(queueArguments)) {}

  std::string name;                     ///< the queue's name
  QueueType type = QueueType::Classic;  ///< classic or quorum
  AmqpArguments arguments;              ///< further declaration arguments
};

/// One queue binding declared up front (and again after every reconnection): messages
/// published to `exchange` with `routingKey` go to `queue`.
struct ORVELL_AMQP_API AmqpBinding {
  std::string queue;       ///< the bound queue
  std::string exchange;    ///< the exchange it is bound to
  std::string routingKey;  ///< the routing key that selects it
};

/// Settings of one AmqpMessageStream, read once by AmqpMessageStream::create.
struct ORVELL_AMQP_API AmqpOptions {
  /// `amqp://user:password@host:port/vhost` (the vhost percent-encoded; "/" when absent),
  /// or `amqps://user:password@host:port/vhost?cacertfile=...` over TLS (see parseUrl and
  /// AmqpTlsOptions). User and password are required, except with
  /// `auth_mechanism=external`; the password is never shown. The first node tried; may be
  /// left empty when `urls` names the nodes.
  std::string url;

  // ---- Nodes of a cluster
  /// Further nodes, tried after `url` (for example every node of a cluster, with `url`
  /// left empty). The stream's nodes are `url` (when not empty) followed by each of these,
  /// in that order; at least one is required, each in the form of `url`. create() tries
  /// them in order and fails only when none of them can be used. After a lost connection
  /// the stream goes on with the node after the lost one (round from the last to the
  /// first), one attempt per node, waiting reconnectMin, doubling up to reconnectMax,
  /// after each round in which none answered. Every new connection after a loss is
  /// reported (category::reconnected) with the node's redacted URL;
  /// AmqpMessageStream::connectedNode says which node is served.
  std::vector<std::string> urls;

  // ---- TLS
  /// TLS settings of the `amqps://` URLs among `url` and `urls`, for what a URL's query
  /// does not name (the query's parameters win, per URL). Must stay at its defaults when
  /// every URL is a plain `amqp://` one, which would not use it: create() refuses that as
  /// a malformed URL.
  AmqpTlsOptions tls;

  // ---- Unconfirmed publishes
  /// The longest a publish waits for the broker's confirm (0: without limit). One that
  /// waits longer (a node that takes publishes and never answers them) is handled as a lost
  /// connection: reported (category::connectionLost, the text saying so), the connection
  /// closed and the stream reconnected to the next node, where what waited is published
  /// again (resendLimit).
  std::chrono::milliseconds confirmTimeout{30000};
  /// Times a message is published again when it has no confirm: waiting for its confirm
  /// when the connection is lost (or its confirm timed out), it goes out again after the
  /// reconnection; refused by the broker (a nack), at once. Such a message is published
  /// again in its order and ahead of newer ones, within writeQueueCapacity, with the same
  /// message key, so that the receiver's redelivery window drops the copy when the first
  /// did arrive; it is reported as category::resent, not as failed (flush() waits for its
  /// new confirm). One that does not fit in the write queue, or has been published
  /// resendLimit + 1 times, fails as without it (category::connectionLost or
  /// category::nacked). 0: never (each such message fails at once).
  unsigned resendLimit = 3;

  /// The stream's own queue, declared and consumed from the start; empty for a stream
  /// that only writes.
  std::string queue;
  /// The own queue's type (a quorum queue is durable whatever `durable` says).
  QueueType queueType = QueueType::Classic;
  /// Further declaration arguments of the own queue (see AmqpArguments).
  AmqpArguments queueArguments;
  /// Exchanges declared up front (type "direct"), durable unless `durable` is false; one
  /// that exists with the other durability is used as it is.
  std::vector<std::string> exchanges;
  /// Further queues declared up front (the own queue is declared without being listed).
  std::vector<AmqpQueue> queues;
  /// Bindings declared after the exchanges and queues.
  std::vector<AmqpBinding> bindings;
  /// Whether the declared exchanges and classic queues survive a broker restart.
  bool durable = true;
  /// The own queue is removed once it has had no consumer for autoDeleteAfter (a
  /// per-process reply queue; declared with `x-expires`, unless queueArguments name one).
  /// Unlike a queue that goes with its last consumer, it outlives a lost connection, so
  /// that the stream finds it again, with the messages that came meanwhile, when it
  /// reconnects; it is still removed after the process is gone for good.
  bool autoDeleteQueue = false;
  /// See autoDeleteQueue: longer than a reconnection takes (the broker's heartbeat
  /// timeout plus reconnectMax), short enough for the queues of departed processes.
  std::chrono::milliseconds autoDeleteAfter{60000};
  /// Published messages survive a broker restart on durable queues (confirms then mean
  /// "written"); false trades that for speed.
  bool persistent = true;

  /// Exchange of a message without a routing frame (a plain message). Envelopes go to the
  /// destination exchange of their routing, with the destination queue as routing key.
  /// With both plain fields empty a plain message is reported (category::noDestination).
  std::string plainExchange;
  /// Routing key of a plain message.
  std::string plainRoutingKey;
  /// Envelopes too go to the plain destination (when one is set), their routing frame
  /// still checked and sent unchanged: for a stream that moves messages from one queue to
  /// another as they are (orvell_wire_dump putting dead letters back in their queue).
  bool envelopesToPlain = false;

  /// Heartbeat interval asked of the broker, in seconds (0: none). A connection that
  /// misses heartbeats counts as lost: one on which the broker has sent nothing for about
  /// two intervals, also while the stream is publishing to a broker that hangs with its
  /// socket open, and one send blocked for two intervals on the full socket of a broker
  /// that stopped reading in the middle of it (the socket is then shut down from outside
  /// the blocked call). Without heartbeats such a hang holds the stream until the broker
  /// runs again.
  std::uint16_t heartbeatSeconds = 10;
  /// How long an idle connection or completion thread keeps looking for work before it sleeps
  /// (trades a little CPU after each message for the wake-up latency of every hop).
  std::chrono::microseconds idleSpin{1000};
  /// Unacknowledged deliveries the broker may send ahead; it bounds the decoded messages
  /// the stream holds (AmqpMessageStream::peakMessagesWaiting).
  std::uint16_t prefetch = 256;
  /// Threads that run read handlers; at least 1. With one, handlers run one at a time in
  /// delivery order.
  std::size_t completionThreads = 1;

  /// Finished bodies waiting for the connection thread (at least 1); a writer waits for room up
  /// to writeQueueWait, then the message is reported (category::writeQueueFull) and dropped.
  std::size_t writeQueueCapacity = 4096;
  /// See writeQueueCapacity.
  std::chrono::milliseconds writeQueueWait{10000};
  /// The longest AmqpMessageStream::flush waits for confirms.
  std::chrono::milliseconds flushTimeout{30000};
  /// The longest the socket opening, the login and each declaration of a connection may
  /// take.
  std::chrono::milliseconds connectTimeout{5000};
  /// First wait between reconnection attempts; each failed attempt doubles it up to
  /// reconnectMax.
  std::chrono::milliseconds reconnectMin{100};
  /// Longest wait between reconnection attempts.
  std::chrono::milliseconds reconnectMax{3000};

  /// Message keys remembered to drop redeliveries of messages already handed to a handler.
  std::size_t redeliveryWindow = 65536;
  /// A folder where the handled message keys are kept (an LMDB store, created if missing),
  /// so that a server started again on the same folder drops redeliveries of what it
  /// handled before; empty (the default): the window is in memory and a restart forgets
  /// it. A key is recorded when the delivery may be acknowledged (its handler has returned
  /// and every body written before that is published and confirmed), just before the
  /// acknowledgement: a request whose reply was lost is never dropped as done. The gap: a
  /// delivery whose handler returned but whose key was not yet recorded when the process
  /// died (its replies unconfirmed, or confirmed a moment before) runs again on the next
  /// server. Kept through the death of the process, not a crash of the
  /// machine (the store is not flushed to the disk on each record). Bounded by
  /// redeliveryWindow keys and by handledKeysMaxAge. One stream per folder: a second
  /// one on the same folder, in this process or another, is refused while the first lives.
  /// A damaged or cut-short store is found at opening, renamed aside and started anew
  /// (reported: handledKeysStoreDamaged); it never crashes the process.
  std::string handledKeysStore;
  /// How long a key stays in the handledKeysStore; older ones are forgotten.
  std::chrono::seconds handledKeysMaxAge{24 * 3600};
  /// Largest body the read side decodes; a larger one is refused by the size its content
  /// header announces, read and dropped frame by frame without being kept (so read memory
  /// stays bounded by this limit), reported (undecodable) and dead-lettered (see
  /// deadLetter; acknowledged when dead-lettering is off). A writer
  /// refuses to publish a larger one (overLimits): the receiving side would refuse it.
  std::size_t maxMessageBytes = 16u << 20;

  /// Called for every report (the carrier's own and those given to reportError), on the
  /// thread that reports (a writer, the connection thread, the terminating thread or the caller
  /// of reportError), with no lock of the stream held. Must not throw.
  std::function<void(const zentari::carrier::stream::TransportException&)> onReport;

  /// Dead-lettering of the deliveries this stream refuses: a body over maxMessageBytes, one
  /// that is no wire message, and one the layer above reports as unreadable while its read
  /// handler runs (a report to reportError on the completion thread, with the delivery's
  /// wire message id: no serializer for its tag, a payload that does not decode). Each is
  /// still reported once, and then rejected without requeueing, so that the broker moves
  /// it to the dead-letter exchange of the own queue (`x-dead-letter-exchange`, with the
  /// own queue's name as routing key) instead of it being acknowledged away; it never
  /// comes back to this queue. The carrier declares that exchange (direct) and a queue of
  /// the same name and of the own queue's type (QueueType) bound to it; a reconnection
  /// that cannot declare that queue (a classic one whose node is down) goes on without it,
  /// reported once (category::queueUnavailable), as for a listed queue. On for a durable stream with an own queue that
  /// is not removed when unused (autoDeleteQueue: its dead letters would outlive it); off otherwise.
  ///
  /// An own queue that exists already with other arguments (made before without
  /// dead-lettering, by an operator, or by a stream that lists it in `queues`) cannot be
  /// given them: the broker refuses the declaration and the queue is used as it is, so that
  /// (unless a broker policy dead-letters it) what this stream rejects is dropped by the
  /// broker. That is reported once, as a warning (category::deadLetterArgumentsRefused),
  /// naming the queue and how to mend it (see \ref dead_letters).
  bool deadLetter = true;
  /// The dead-letter exchange and queue; empty: the own queue's name + ".dead-letter".
  std::string deadLetterExchange;
  /// A delivery this stream cannot decode (a body over maxMessageBytes, one that is no wire
  /// message) is still reported, but left unacknowledged instead of dead-lettered or
  /// acknowledged away: the broker keeps it and hands it out again once the connection
  /// ends. It holds a place of the prefetch until then. For a stream that reads a queue
  /// to show or move its messages without consuming what it cannot pass on
  /// (orvell_wire_dump reading a dead-letter queue).
  bool leaveUndecodable = false;

  /// Told of publishes, confirms, nacks, returns, deliveries, reconnections, the
  /// connection, the messages in flight, the write queue's depth and the carrier's own
  /// reports (amqp/carrier_observer.h); none when empty.
  std::shared_ptr<CarrierObserver> observer;
};

/// The dead-letter exchange (and queue) of a stream with these options, or empty when it
/// dead-letters nothing (AmqpOptions::deadLetter).
inline std::string deadLetterExchangeOf(const AmqpOptions& options) {
  if (!options.deadLetter || !options.durable || options.queue.empty() || options.autoDeleteQueue) return {};
  return options.deadLetterExchange.empty() ? options.queue + ".dead-letter" : options.deadLetterExchange;
}

}  // namespace orvell::msg_svc::amqp
