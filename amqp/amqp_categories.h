// The categories of the failures the AMQP carrier reports through reportError, one per
// cause, so that callers and tests can tell them apart without matching texts. Each report
// carries the wire message id concerned (0 when no message is known). The text of a report
// never contains the connection password.
//
// A report of a published message is no proof that the broker lacks it. Three may have
// left it stored and delivered later: connectionLost (only the confirm was lost),
// nacked (the broker gives no guarantee either way: a queue whose node failed can still
// hold a nacked message when it returns), and channelClosed (the messages published on
// the channel before the one that closed it). A sender that must not lose a message sends
// it again, with the same message id so that the receiver can drop a second copy. The
// others were never stored: unroutable (no queue took it) and every writer's-side
// category (it was never published).
#pragma once

namespace orvell::msg_svc::amqp::category {

/// The first connection or one of its declarations failed for a cause other than the four
/// below: thrown (not reported) by AmqpMessageStream::create, message id 0.
inline constexpr const char* connectFailed = "AmqpCarrier: connect failed";
/// AmqpOptions::url is no `amqp://user:password@host[:port][/vhost]` URL: thrown by
/// AmqpMessageStream::create before any connection is tried, message id 0.
inline constexpr const char* malformedUrl = "AmqpCarrier: malformed URL";
/// No TCP connection to the URL's host and port (nothing listens there, or the opening
/// timed out): thrown by AmqpMessageStream::create, message id 0.
inline constexpr const char* brokerUnreachable = "AmqpCarrier: broker unreachable";
/// The broker refused the URL's user name or password: thrown by
/// AmqpMessageStream::create, message id 0.
inline constexpr const char* loginRefused = "AmqpCarrier: login refused";
/// The broker took the login but has no virtual host of the URL's name, or does not let
/// the user into it: thrown by AmqpMessageStream::create, message id 0.
inline constexpr const char* noVirtualHost = "AmqpCarrier: no virtual host";
/// A plain `amqp://` URL carries a password to a host other than this machine's loopback:
/// the password and every message cross the network readable by anyone on the path (use
/// `amqps://`). Not refused: reported once by AmqpMessageStream::create, message id 0.
inline constexpr const char* passwordInTheClear = "AmqpCarrier: password in the clear";

/// The TLS failures of the first connection of an `amqps://` URL, each thrown by
/// AmqpMessageStream::create (message id 0), with a text that names the cause (and the file,
/// for the file failures) and never the password.
///
/// The broker's certificate does not lead to an authority of `cacertfile` (or of the
/// system's store), or is signed by itself.
inline constexpr const char* tlsUntrusted = "AmqpCarrier: TLS certificate untrusted";
/// The broker's certificate does not hold the URL's host (or `server_name_indication`).
inline constexpr const char* tlsNameMismatch = "AmqpCarrier: TLS name mismatch";
/// The broker's certificate (or one of its chain) is past its end date or not yet valid.
inline constexpr const char* tlsExpired = "AmqpCarrier: TLS certificate expired";
/// The `cacertfile`, `certfile` or `keyfile` is missing, unreadable or holds no PEM
/// certificate or key (an encrypted key included); the text names the file.
inline constexpr const char* tlsFileUnusable = "AmqpCarrier: TLS file unusable";
/// The `keyfile` is not the private key of the `certfile`.
inline constexpr const char* tlsKeyMismatch = "AmqpCarrier: TLS key does not match certificate";
/// A plain `amqp://` URL names a port that speaks TLS (use `amqps://`).
inline constexpr const char* plainToTlsPort = "AmqpCarrier: plain AMQP to a TLS port";
/// An `amqps://` URL names a port that speaks plain AMQP (use `amqp://`, or the broker's
/// TLS port).
inline constexpr const char* tlsToPlainPort = "AmqpCarrier: TLS to a plain port";
/// Any other failure of the TLS handshake (the broker refused the client's certificate,
/// no TLS version or cipher in common, a port that speaks neither, the handshake timed out).
inline constexpr const char* tlsHandshakeFailed = "AmqpCarrier: TLS handshake failed";

/// A live connection was lost (reported on the connection thread): one report per message
/// published on it and not yet confirmed, or a single report with id 0 when none was
/// waiting. Such a message may still have reached the broker; only its confirm is lost.
inline constexpr const char* connectionLost = "AmqpCarrier: connection lost";
/// A new connection was made after a lost one (connection thread): one report, message
/// id 0, naming the node connected to (its redacted URL; AmqpOptions::urls). Not a
/// failure of any message.
inline constexpr const char* reconnected = "AmqpCarrier: reconnected";
/// A message without a confirm that is published again (AmqpOptions::resendLimit): its
/// connection was lost (or its confirm did not come within AmqpOptions::confirmTimeout)
/// before the broker confirmed it, or the broker refused it (a nack). One report per copy
/// sent again, with the message id, on the connection thread; not a failure: the copy
/// counts for flush() like the first, and the receiver drops it if the first arrived.
inline constexpr const char* resent = "AmqpCarrier: resent";
/// The broker closed the publishing channel (for example an exchange that does not exist):
/// one report per message published on it and not yet confirmed (connection thread). Those
/// published before the one that closed it may still have been stored.
inline constexpr const char* channelClosed = "AmqpCarrier: channel closed";

/// A queue of AmqpOptions::queues that the broker would not declare (or bind) on a
/// reconnection, for example a classic queue whose node is down: reported once, with the
/// queue's name and the broker's reason, message id 0, on the connection thread. The stream goes
/// on with its other queues and declares it again at each later reconnection; it is
/// reported again only after it was declared once more and then failed anew.
inline constexpr const char* queueUnavailable = "AmqpCarrier: queue unavailable";

/// Not a failure of any message, a warning (Severity::Warning): the stream's own queue
/// exists already with other arguments (declared by another program, an operator or an
/// earlier version of the service without dead-lettering), the broker refused its
/// declaration with the dead-letter arguments of AmqpOptions::deadLetter as inequivalent,
/// and the queue is used as it is. Unless a broker policy dead-letters it (which the carrier
/// cannot see), what the stream refuses is then dropped by the broker instead of kept in
/// the dead-letter queue. The text names the queue, the dead-letter exchange and the
/// broker's reason, and says how to mend it. Reported once, message id 0, by
/// AmqpMessageStream::create or on the connection thread (for a reconnection); a
/// reconnection reports it again only after one in between declared the queue with the
/// arguments.
inline constexpr const char* deadLetterArgumentsRefused = "AmqpCarrier: dead-letter arguments refused";

/// The broker returned a mandatory message that no queue took (connection thread).
inline constexpr const char* unroutable = "AmqpCarrier: unroutable";
/// The broker refused a published message with a negative confirm (connection thread). The
/// message may still have been stored (see the top of this header).
inline constexpr const char* nacked = "AmqpCarrier: nacked";

/// A finished message without a routing frame, and no plain destination in the options;
/// it is not published (writer's thread).
inline constexpr const char* noDestination = "AmqpCarrier: no destination";
/// A finished message with no root frame (framing::isRootFrame), which no reader could
/// read; it is not published (writer's thread).
inline constexpr const char* noRootFrame = "AmqpCarrier: no root frame";
/// A message whose routing frame the receiving side would refuse to decode (not a JSON
/// object, a routing member missing or of the wrong kind, not a text frame): reported at
/// that frame, with the decoding's reason in the text; nothing of the message is published
/// (writer's thread).
inline constexpr const char* routingRefused = "AmqpCarrier: routing refused";
/// A message with more frames or more body bytes than the receiving side's wire decoder
/// takes (AmqpOptions::maxMessageBytes, 65,536 frames): reported at the frame that crosses
/// the limit; nothing of the message is published and its frames are not kept (writer's
/// thread).
inline constexpr const char* overLimits = "AmqpCarrier: over the limits";
/// A frame whose message id has no open start/end bracket on this stream; the frame is
/// taken and dropped (writer's thread).
inline constexpr const char* frameOutsideMessage = "AmqpCarrier: frame outside a message";
/// A message whose start frame was written but whose end frame had not come while many
/// later messages were started (a writer that failed part-way through it, say): its
/// frames are dropped to keep the open messages of a stream bounded, and a late frame of
/// it counts as outside a message (writer's thread of the start frame that displaced it).
inline constexpr const char* unfinishedMessage = "AmqpCarrier: unfinished message dropped";
/// The write queue stayed full for AmqpOptions::writeQueueWait; the message is dropped
/// (writer's thread).
inline constexpr const char* writeQueueFull = "AmqpCarrier: write queue full";
/// The stream was terminated: thrown by writeFrame afterwards (the frame stays with the
/// caller), and reported once for each finished message not yet published (on the
/// terminating or the writing thread).
inline constexpr const char* terminated = "AmqpCarrier: terminated";

/// A handled message key could not be recorded in AmqpOptions::handledKeysStore (the
/// store's cause in the text); the delivery is acknowledged all the same, and a
/// redelivery of it to a later server would not be dropped (completion thread).
inline constexpr const char* handledKeysStoreFailed = "AmqpCarrier: handled-keys store failed";

/// The data file of AmqpOptions::handledKeysStore was damaged or cut short (found before
/// it was read): it was renamed aside in its folder (`data.mdb.damaged-<UTC time>`, kept for
/// inspection; the text names it and the damage) and a new store started, so the keys it
/// held are forgotten and a redelivery of a request handled before runs again. Reported
/// once, by AmqpMessageStream::create, message id 0.
inline constexpr const char* handledKeysStoreDamaged = "AmqpCarrier: handled-keys store damaged";

/// A delivered body that is no wire message (the wire codec's category and text are in the
/// report's text); it is acknowledged and dropped, and the stream goes on (connection thread).
inline constexpr const char* undecodable = "AmqpCarrier: undecodable body";

}  // namespace orvell::msg_svc::amqp::category
