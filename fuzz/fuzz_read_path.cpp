// The read path on arbitrary deliveries: frame sequences of any frame types, tags and
// payloads, any root and routing frame positions, closed or not, and now and then no
// wire message or one that is not a multi-frame message. They reach privateReadEnvelope
// and privateReadMessage through the read adapters, delivered by a recording carrier on
// this thread. For every delivery exactly one of two things happens: the handler is
// called once with a result of a registered message type (and, for envelopes, stream
// identifier 0), or one report carrying the wire message's identifier reaches the
// carrier. A cancellation calls the handler once with an empty pointer and no report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <boost/shared_ptr.hpp>

#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/message.h"
#include "serialization/routing_serializer.h"
#include "serialization/serialization_stream.h"
#include "testkit/recording_stream.h"
#include "tests/support/test_messages.h"

namespace {

namespace carrier = orvell::zentari::carrier;
namespace exchange = orvell::msg_svc::exchange;
namespace framing = carrier::framing;
namespace testing = orvell::msg_svc::testing;
using carrier::message::Message;
using carrier::message::MultiMessage;
using orvell::msg_svc::serialization::RoutingSerializer;
using orvell::msg_svc::serialization::SerializationStream;
using orvell::msg_svc::testkit::RecordingMessageStream;

// Aborts instead of returning, so libFuzzer records the current input as a crash; callers can rely
// on nothing running after it.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_read_path: %s\n", what);
  std::abort();
}

// The identifier is two hexadecimal numbers separated by a space. The destination queue has the
// same text as the real queue name that a Client session is given.
const std::string validRouting =
    R"({"dstExchange":"b","dstQueue":"real","id":"0x1f 0x2a","requestReply":true,"srcExchange":"a","srcQueue":"q1"})";

// With no input left the provider gives the lower bound of a range, so an exhausted input picks
// the text tag here.
std::string pickTag(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return testing::TextMessageSerializer::textTag;
    case 1: return testing::MultiPartSerializer::multiTag;
    case 2: return RoutingSerializer::frameTag;
    case 3: return std::string();
    default: return in.ConsumeRandomLengthString(16);
  }
}

// Two of the four draws fall to the default, so about half of the payloads are arbitrary bytes, up
// to 160 of them, and the rest are well formed.
std::string pickText(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return validRouting;
    case 1: return std::to_string(in.ConsumeIntegralInRange(0, 4));  // a part count
    default: return in.ConsumeRandomLengthString(160);
  }
}

// Start and End are in the list too, so makeFrame can put them on a TaggedFrame or StringFrame: a
// frame's type need not agree with its C++ class.
framing::FrameType pickType(FuzzedDataProvider& in) {
  static constexpr framing::FrameType types[] = {framing::FrameType::ProtobufMsg, framing::FrameType::JsonMsg,
                                                 framing::FrameType::Binary,      framing::FrameType::Routing,
                                                 framing::FrameType::Start,       framing::FrameType::End};
  return in.PickValueInArray(types);
}

// The index passed in becomes the frame's own index. The stream identifier is drawn before the
// kind, so it uses up input even when the slot ends up empty. Draws 4 and 5 both give a
// StringFrame.
std::unique_ptr<framing::Frame> makeFrame(FuzzedDataProvider& in, unsigned long index) {
  const unsigned int streamId = in.ConsumeIntegral<unsigned int>();
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return nullptr;  // a slot a serializer already emptied
    case 1: return std::make_unique<framing::StartMessage>(streamId, pickTag(in), index, pickText(in));
    case 2: return std::make_unique<framing::EndMessage>(streamId, index, pickTag(in));
    case 3: return std::make_unique<framing::TaggedFrame>(pickType(in), streamId, pickTag(in), 7, index);
    default: {
      // Type and tag are drawn into locals first, which leaves one draw inside the call below, so
      // the input maps to the same frame whatever order the arguments are evaluated in.
      const framing::FrameType type = pickType(in);
      const std::string tag = pickTag(in);
      return std::make_unique<framing::StringFrame>(type, streamId, tag, pickText(in), 7UL, index);
    }
  }
}

// One draw in sixteen gives any unsigned long. The rest stay near the frames but may pass the end:
// for 3 frames the range is 0 to 4, where 3 and 4 name no frame. For 0 frames, both 0 and 1 are
// out of range.
unsigned long pickIndex(FuzzedDataProvider& in, std::size_t frameCount) {
  if (in.ConsumeIntegralInRange(0, 15) == 0) return in.ConsumeIntegral<unsigned long>();
  return in.ConsumeIntegralInRange<unsigned long>(0, frameCount + 1);
}

// A delivery: usually a MultiMessage; sometimes nothing, or a plain Message.
std::unique_ptr<Message> makeDelivery(FuzzedDataProvider& in, unsigned long& messageID) {
  messageID = in.ConsumeIntegral<unsigned long>();
  // Of 32 values, 0 gives no message, 1 a plain Message and the other 30 a MultiMessage.
  const int kind = in.ConsumeIntegralInRange(0, 31);
  if (kind == 0) {
    // Without a wire message there is no identifier to report, so deliverOne must expect 0 rather
    // than the number drawn above.
    messageID = 0;
    return nullptr;
  }
  std::unique_ptr<Message> wire;
  if (kind == 1) {
    wire = std::make_unique<Message>(messageID, "plain");
  } else {
    auto multi = std::make_unique<MultiMessage>(messageID, in.ConsumeRandomLengthString(16));
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 8);
    // An empty slot is pushed as well, so a frame's index matches its position in the vector.
    for (std::size_t i = 0; i < count; ++i) multi->frames.push_back(makeFrame(in, i));
    // The two positions are drawn independently: they may be equal, or point at an empty slot or a
    // frame of an unsuitable type.
    multi->rootFrameIndex = pickIndex(in, count);
    multi->routingFrameIndex = pickIndex(in, count);
    wire = std::move(multi);
  }
  // Seven of eight deliveries are closed; with no input left the draw is 0 and the message stays
  // open.
  wire->closed = in.ConsumeIntegralInRange(0, 7) != 0;
  return wire;
}

bool isRegisteredMessage(const boost::shared_ptr<const exchange::Message>& m) {
  return m && (dynamic_cast<const testing::TextMessage*>(m.get()) != nullptr ||
               dynamic_cast<const testing::MultiPartMessage*>(m.get()) != nullptr);
}

// Running totals for a whole session; checks copy it beforehand and compare differences. Once set,
// invalid is never cleared.
struct Outcome {
  unsigned results = 0;
  unsigned cancellations = 0;
  bool invalid = false;
};

// The handlers capture this, so a Session must stay in place and outlive every pending read.
struct Session {
  std::shared_ptr<RecordingMessageStream> carrierStream = std::make_shared<RecordingMessageStream>();
  std::shared_ptr<SerializationStream> stream;
  Outcome outcome;

  Session(FuzzedDataProvider& in, const testing::TestSerializers& serializers) {
    // Shape 0 is a Server with the routing serializer, 1 a Client with aliases and a real server
    // name, 2 a Server without the routing serializer.
    const int shape = in.ConsumeIntegralInRange(0, 2);
    using Type = SerializationStream::SessionType;
    stream = SerializationStream::create(carrierStream, SerializationStream::SerializationContext(false, 0),
                                         testing::testRegistry(serializers, /*withRoutingSerializer=*/shape != 2),
                                         shape == 1 ? Type::Client : Type::Server, shape == 1 ? "clientAlias" : "",
                                         shape == 1 ? "serverAlias" : "", shape == 1 ? "aliasQueue" : "");
    if (shape == 1) stream->setServerRealName("realExchange", "real");
  }

  SerializationStream::ReadEnvelopeAsyncHandler envelopeHandler() {
    return [this](boost::shared_ptr<const exchange::Envelope>&& envelope, bool canceled) {
      if (canceled) {
        ++outcome.cancellations;
        outcome.invalid = outcome.invalid || envelope;
        return;
      }
      ++outcome.results;
      // The null test comes first because the later terms dereference the envelope.
      outcome.invalid =
          outcome.invalid || !envelope || !isRegisteredMessage(envelope->getMessage()) || envelope->getStreamId() != 0;
    };
  }
  SerializationStream::ReadMessageAsyncHandler messageHandler() {
    return [this](boost::shared_ptr<const exchange::Message>&& message, bool canceled) {
      if (canceled) {
        ++outcome.cancellations;
        outcome.invalid = outcome.invalid || message;
        return;
      }
      ++outcome.results;
      outcome.invalid = outcome.invalid || !isRegisteredMessage(message);
    };
  }

  // One delivery to whatever read is pending; exactly one result or one report.
  void deliverOne(FuzzedDataProvider& in) {
    unsigned long messageID = 0;
    std::unique_ptr<Message> wire = makeDelivery(in, messageID);
    const Outcome before = outcome;
    // Reports accumulate in the carrier over the session, so only the growth counts for this
    // delivery.
    const std::size_t reportsBefore = carrierStream->reports().size();
    if (!carrierStream->deliver(std::move(wire))) fail("no read was pending");
    const auto reports = carrierStream->reports();
    const std::size_t newReports = reports.size() - reportsBefore;
    const unsigned newResults = outcome.results - before.results;
    if (outcome.invalid) fail("the handler got an invalid result");
    if (outcome.cancellations != before.cancellations) fail("a delivery was taken for a cancellation");
    // A sum of 0 means the delivery was lost, 2 that it was both handled and reported or handled
    // twice. For example, results staying at 2 while reports go from 1 to 2 gives 0 + 1, which
    // passes.
    if (newResults + newReports != 1) {
      std::fprintf(stderr, "results %u, reports %zu\n", newResults, newReports);
      fail("a delivery must give exactly one result or exactly one report");
    }
    // The last report belongs to this delivery, since exactly one was added.
    if (newReports == 1 && reports.back().messageID() != messageID)
      fail("the report does not carry the wire message's identifier");
  }

  // Cancels what is still pending (a continuous read holds the stream alive otherwise).
  void cancelAll() {
    // Also valid with nothing pending: zero reads canceled must then match zero new cancellations.
    const Outcome before = outcome;
    const std::size_t reportsBefore = carrierStream->reports().size();
    const std::size_t canceled = carrierStream->cancelReads();
    if (outcome.cancellations - before.cancellations != canceled || outcome.results != before.results ||
        carrierStream->reports().size() != reportsBefore)
      fail("a cancellation must call the handler once with an empty pointer, and report nothing");
    if (outcome.invalid) fail("a cancellation carried a result");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and shared by all inputs, while the session is new for each.
  static const testing::TestSerializers serializers;
  FuzzedDataProvider in(data, size);
  Session session(in, serializers);
  const int steps = in.ConsumeIntegralInRange(1, 6);
  for (int i = 0; i < steps && in.remaining_bytes() > 0; ++i) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0:
        session.stream->readEnvelopeAsync(session.envelopeHandler());
        session.deliverOne(in);
        break;
      case 1:
        session.stream->readMessageAsync(session.messageHandler());
        session.deliverOne(in);
        break;
      case 2: {
        // One call must serve up to four deliveries; deliverOne fails if the read is not pending
        // again after each.
        session.stream->readAllEnvelopes(session.envelopeHandler());
        const int deliveries = in.ConsumeIntegralInRange(1, 4);
        for (int d = 0; d < deliveries; ++d) session.deliverOne(in);
        // Ends the continuous read, so the next step's delivery cannot go to it.
        session.cancelAll();
        break;
      }
      case 3:
        session.stream->readEnvelopeAsync(session.envelopeHandler());
        session.cancelAll();
        break;
      default:
        session.stream->readMessageAsync(session.messageHandler());
        session.cancelAll();
        break;
    }
  }
  // Runs while the session still exists, so no handler left pending can outlive what it captured.
  session.cancelAll();
  return 0;
}
