// The write side of the AMQP carrier stream before anything is queued: frames written one
// by one are encoded (wire codec) into the body of their start/end bracket, matched by
// message id so that brackets of interleaved writers stay apart, and a finished body gets
// its destination: the routing frame's destination exchange and queue for an envelope, the
// stream's plain destination for a message without a routing frame.
//
// A bracket the receiving side would refuse is refused here instead, once, at the frame
// that shows it (a routing frame its decoding refuses, or more frames or bytes than the
// receiver's wire decoder takes); the rest of that bracket is taken and dropped, so that
// nothing of it is published and no memory is spent on it.
//
// A bracket stays open only until its end frame, but a writer that fails part-way through
// a message (a serializer that throws) never writes that end frame. So that such writes
// cannot pile up, at most `maxOpen` brackets are open at once: a start frame beyond that
// pushes the oldest unfinished one out, and its id comes back for a report. Interleaved
// writers of different ids are still kept apart up to that many at a time.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "amqp/detail/routing_destination.h"
#include "interfaces/carrier/frames.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::amqp::detail {

struct GatheredMessage {
  unsigned long wireId = 0;
  std::string body;
  std::optional<Destination> destination;  // empty: none could be found
  // Why the bracket was refused (Outcome::Refused): a category of amqp_categories.h and
  // the report's text.
  const char* refusalCategory = nullptr;
  std::string refusal;
};

class MessageGatherer {
 public:
  enum class Outcome {
    Taken,      // part of an open bracket (or of a refused one)
    Complete,   // an end frame: `done` holds the message
    Orphan,     // no start frame of its message id was written
    NoRoot,     // an end frame of a bracket without a root frame: the bracket is dropped
    Refused,    // the receiver would refuse the bracket: `done` says why; nothing of it is sent
    Displaced,  // a start frame, taken, that pushed the oldest open bracket out (its id in done.wireId)
  };

  // Open brackets before a new start frame pushes the oldest out.
  static constexpr std::size_t kMaxOpenBrackets = 16;

  // `plain` is the destination of messages without a routing frame (none when empty);
  // `limits` are the receiving side's wire decoder limits; `maxOpen` (at least 1) bounds
  // the brackets open at once.
  MessageGatherer(std::optional<Destination> plain, const wire::DecodeLimits& limits,
                  std::size_t maxOpen = kMaxOpenBrackets)
      : plain_(std::move(plain)), limits_(limits), maxOpen_(maxOpen < 1 ? 1 : maxOpen) {}

  // Reads the frame (the caller keeps and destroys it). An encoder failure drops the
  // bracket and passes on (a TransportException of the codec).
  Outcome add(const zentari::carrier::framing::Frame& frame, GatheredMessage& done);
  void clear();
  // Brackets whose start frame came and whose end frame has not (refused ones included).
  std::size_t openCount();

 private:
  struct Bracket {
    explicit Bracket(const wire::DecodeLimits& limits) : encoder(limits) {}
    unsigned long id = 0;
    wire::WireEncoder encoder;  // refuses what the receiver's decoder would
    bool sawRouting = false;
    bool refused = false;  // reported; its frames are dropped up to its end frame
    std::optional<Destination> destination;
  };

  // Refuses the bracket: reported through `done`, its encoded frames released.
  static Outcome refuse(Bracket& bracket, GatheredMessage& done, const char* category, std::string text);
  Outcome readRouting(Bracket& bracket, const zentari::carrier::framing::Frame& frame, GatheredMessage& done);

  const std::optional<Destination> plain_;
  const wire::DecodeLimits limits_;
  const std::size_t maxOpen_;
  std::mutex lock_;
  std::vector<Bracket> brackets_;  // normally one: the layer's write lock keeps them whole
};

}  // namespace orvell::msg_svc::amqp::detail
