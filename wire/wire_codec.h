// The byte form of one wire message: every frame of one start/end bracket as a single body
// that a carrier can move as one unit (a broker message, a file), and its decoder back into
// the closed MultiMessage the loopback pair would have assembled from the same frames.
// The layout, field by field, and the rules a body must keep are in wire/FORMAT.md.
//
// The decoder takes bytes from a peer: it checks every length against the bytes left and
// the limits before it reads or allocates, and every fault throws one TransportException
// whose category is a constant of wire/wire_categories.h. The encoding is canonical: a
// body that decodes re-encodes to the same bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/message.h"
#include "interfaces/carrier/transport_exception.h"
#include "wire/export.h"

namespace orvell::msg_svc::wire {

namespace framing = orvell::zentari::carrier::framing;
namespace message = orvell::zentari::carrier::message;
namespace stream = orvell::zentari::carrier::stream;

/// What decode() accepts at most from a peer, and so what the encoder writes at most: a
/// bracket the encoder takes under some limits makes a body that decode() takes under the
/// same limits. The body limit also bounds every frame and string in it; a carrier must
/// bound what it receives before it holds a body in memory.
struct DecodeLimits {
  std::size_t maxMessageBytes = 16u << 20;  ///< the whole encoded body, in bytes (default 16 MiB)
  std::size_t maxFrames = 1u << 16;         ///< frames in one body, start and end included
};

/// Encodes every frame of a message (closed or not), in order, as one body of at most
/// `limits`. Throws like WireEncoder::append and WireEncoder::finish, and with the "empty
/// frame" category for a slot a serializer has emptied; the message is not changed. Safe to
/// call concurrently.
ORVELL_WIRE_API std::string encode(const message::Message& wireMessage, const DecodeLimits& limits = {});

/// Gathers the frames of one start/end bracket, in arrival order, and yields its body.
/// Each frame is checked as it comes (start first, frame index equal to its position, a root
/// frame before the end frame, the end frame last, counting the frames before it, and
/// within its limits), so a bracket that would not decode never becomes a body. A frame
/// that fails leaves the encoder as it was before the call. Not synchronised: one thread
/// uses an encoder at a time.
class ORVELL_WIRE_API WireEncoder {
 public:
  /// An encoder of bodies that decode() takes with default limits.
  WireEncoder() = default;
  /// An encoder of bodies that decode() takes with `limits`: a frame past
  /// DecodeLimits::maxFrames (category "too many frames") or one that would make the body
  /// longer than DecodeLimits::maxMessageBytes ("too large") is refused.
  explicit WireEncoder(const DecodeLimits& limits) : limits_(limits) {}

  /// Appends the byte form of one frame (StartMessage, EndMessage, TaggedFrame or
  /// StringFrame of any payload type; a derived class travels as its base); the frame is
  /// only read. Throws stream::TransportException (an encode category of
  /// wire/wire_categories.h) for a frame it cannot encode or that breaks the bracket rules.
  void append(const framing::Frame& frame);
  /// Whether a frame appended since the last finish() or reset() is a root frame
  /// (framing::isRootFrame); the end frame is refused while it is not.
  bool hasRootFrame() const noexcept { return rooted_; }
  /// The frames appended since the last finish() or reset().
  std::size_t frameCount() const noexcept { return frames_; }
  /// The bytes of the body so far.
  std::size_t size() const noexcept { return buffer_.size(); }
  /// The whole body; the encoder is empty again. Throws (encode category "incomplete") when
  /// no end frame has closed the bracket; the encoder then keeps its frames.
  std::string finish();
  /// Drops the frames appended so far; the encoder is empty again.
  void reset() noexcept;

 private:
  friend std::string encode(const message::Message& wireMessage, const DecodeLimits& limits);

  DecodeLimits limits_;
  std::string buffer_;
  std::size_t frames_ = 0;
  unsigned long messageID_ = 0;  // of the start frame, for the texts of failures
  bool rooted_ = false;
  bool ended_ = false;
};

/// Decodes one body into a closed MultiMessage, root and routing frame positions set as the
/// loopback pair's frame assembler sets them (root = the first frame framing::isRootFrame
/// accepts, routing = first Routing (25) frame), messageID/messageName as the assembler sets
/// them. A body without a root frame is refused, as the encoder refuses to write one.
/// Throws stream::TransportException (severity Error) with one of the decode categories on
/// any bad input, carrying the start frame's message id once it has been read (else 0).
/// The body is only read; safe to call concurrently.
ORVELL_WIRE_API std::unique_ptr<message::MultiMessage> decode(std::string_view body, const DecodeLimits& limits = {});

}  // namespace orvell::msg_svc::wire
