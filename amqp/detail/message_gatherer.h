// The write side of the AMQP carrier stream before anything is queued: frames written one
// by one are encoded (wire codec) into the body of their start/end bracket, matched by
// message id so that brackets of interleaved writers stay apart, and a finished body gets
// its destination: the routing frame's destination exchange and queue for an envelope, the
// stream's plain destination for a message without a routing frame.
//
// Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "amqp/routing_destination.h"
#include "interfaces/carrier/frames.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::amqp::detail {

struct GatheredMessage {
  unsigned long wireId = 0;
  std::string body;
  std::optional<Destination> destination;  // empty: none could be found
};

class MessageGatherer {
 public:
  enum class Outcome {
    Taken,     // part of an open bracket
    Complete,  // an end frame: `done` holds the message
    Orphan,    // no start frame of its message id was written
    NoRoot,    // an end frame of a bracket without a root frame: the bracket is dropped
  };

  // `plain` is the destination of messages without a routing frame (none when empty).
  explicit MessageGatherer(std::optional<Destination> plain) : plain_(std::move(plain)) {}

  // Reads the frame (the caller keeps and destroys it). An encoder failure drops the
  // bracket and passes on (a TransportException of the codec).
  Outcome add(const zentari::carrier::framing::Frame& frame, GatheredMessage& done);
  void clear();

 private:
  struct Bracket {
    unsigned long id = 0;
    wire::WireEncoder encoder;
    bool sawRouting = false;
    std::optional<Destination> destination;
  };

  const std::optional<Destination> plain_;
  std::mutex lock_;
  std::vector<Bracket> brackets_;  // normally one: the layer's write lock keeps them whole
};

}  // namespace orvell::msg_svc::amqp::detail
