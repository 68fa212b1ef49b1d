// The categories of the failures the AMQP carrier reports through reportError, one per
// cause, so that callers and tests can tell them apart without matching texts. Each report
// carries the wire message id concerned (0 when no message is known). The text of a report
// never contains the connection password.
#pragma once

namespace orvell::msg_svc::amqp::category {

// Connection: the first connection failed (thrown from create), or a live one was lost;
// each message published on it and not yet confirmed gets one report.
inline constexpr const char* kConnectFailed = "AmqpCarrier: connect failed";
inline constexpr const char* kConnectionLost = "AmqpCarrier: connection lost";
// The broker closed the publishing channel (for example an exchange that does not exist);
// each message published on it and not yet confirmed gets one report.
inline constexpr const char* kChannelClosed = "AmqpCarrier: channel closed";

// Publishing: the broker returned a mandatory message that no queue took, or refused it.
inline constexpr const char* kUnroutable = "AmqpCarrier: unroutable";
inline constexpr const char* kNacked = "AmqpCarrier: nacked";

// Write side, before anything is published.
inline constexpr const char* kNoDestination = "AmqpCarrier: no destination";
inline constexpr const char* kFrameOutsideMessage = "AmqpCarrier: frame outside a message";
inline constexpr const char* kWriteQueueFull = "AmqpCarrier: write queue full";
inline constexpr const char* kTerminated = "AmqpCarrier: terminated";

// Read side: a delivered body that is no wire message; it is acknowledged and dropped.
inline constexpr const char* kUndecodable = "AmqpCarrier: undecodable body";

}  // namespace orvell::msg_svc::amqp::category
