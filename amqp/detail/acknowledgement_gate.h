// The acknowledgement rule of the AMQP carrier, and the only code that decides when a
// delivery's acknowledgement goes out:
//
//   A delivery is acknowledged only once what its handler wrote is confirmed: every body
//   handed in before its handler returned has been published and answered by the broker
//   (confirmed, or failed and reported). With a handled-keys store its key is recorded
//   first, just before the acknowledgement.
//
// So a server that dies between handling a request and getting its reply confirmed loses
// no request (the broker hands it to the next consumer), and a kept key never makes the
// next server drop a request whose reply was lost. Acknowledgements are released in the
// order the handlers returned (those released together go out together, see
// ConnectionThread::sendReleasedAcks). One of a delivery that came on an earlier connection is void
// (the broker sends that delivery again, and the redelivery window drops it). A delivery
// that reaches no handler (it does not decode, or is larger than the limit) wrote
// nothing: it goes out with the next release.
//
// The facts it decides on come from elsewhere: the hand-off stamps each Ack with the seq
// of the last body handed in when the handler returned (WriteHandoff::pushAck), the
// confirm ledger knows the lowest seq published and unanswered, the hand-off the lowest
// not yet taken for publishing. Used by the connection thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace orvell::msg_svc::amqp::detail {

// A delivery a handler is done with, for the connection (generation) it came on. `after`:
// the seq of the last body handed in when its handler returned (what the handler wrote is
// at or below it).
struct Ack {
  std::uint64_t deliveryTag = 0;
  std::uint64_t generation = 0;
  std::uint64_t after = 0;
  // The delivery was refused (dead-lettered when it is released, see
  // AmqpOptions::deadLetter); the gate decides when as for any other.
  bool refused = false;
};

// A delivery whose acknowledgement is released, by connection generation and delivery tag
// (what the handled-keys store is told before the acknowledgement goes out).
struct Released {
  std::uint64_t generation = 0;
  std::uint64_t tag = 0;
};

class AcknowledgementGate {
 public:
  // Records the keys of the released deliveries (in one transaction); empty when there is
  // no handled-keys store. Called before their acknowledgements go out; must not throw.
  using RecordKeys = std::function<void(const std::vector<Released>&)>;

  explicit AcknowledgementGate(RecordKeys recordKeys = {});

  // The connection now served (from 1); deliveries carry it.
  std::uint64_t generation() const noexcept { return generation_; }
  // A new connection is served: acknowledgements of earlier ones become void.
  void newConnection() noexcept;

  // Deliveries whose handlers returned, in the order they returned.
  void handled(const std::vector<Ack>& acks);
  // A delivery of the connection now served that reaches no handler.
  void unhandled(std::uint64_t deliveryTag);

  // The delivery tags to acknowledge now, on the connection now served, in order; the keys
  // of the released deliveries are recorded first. `lowestUnconfirmed`: the lowest seq
  // published and not yet answered (UINT64_MAX when none); `lowestUntaken`: the lowest seq
  // not yet taken for publishing (one past the last body handed in when none waits).
  std::vector<std::uint64_t> release(std::uint64_t lowestUnconfirmed, std::uint64_t lowestUntaken);

  // Acknowledgements held back, waiting for earlier bodies.
  std::size_t held() const noexcept { return held_.size(); }

 private:
  const RecordKeys recordKeys_;
  std::uint64_t generation_ = 1;
  std::deque<Ack> held_;
  std::vector<std::uint64_t> unhandled_;
};

}  // namespace orvell::msg_svc::amqp::detail
