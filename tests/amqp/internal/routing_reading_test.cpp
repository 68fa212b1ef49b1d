// Where the carrier publishes, without a broker: its reading of a routing document held
// against the receiver's decoding (RoutingSerializer::toRouting) on the texts where two
// readers most easily disagree, and the gatherer refusing what the receiver would refuse.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/amqp_categories.h"
#include "amqp/detail/message_gatherer.h"
#include "amqp/detail/routing_destination.h"
#include "interfaces/exchange/routing.h"
#include "serialization/routing_serializer.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

namespace framing = zentari::carrier::framing;
using detail::Destination;
using detail::MessageGatherer;
using serialization::RoutingSerializer;
using Outcome = MessageGatherer::Outcome;

// An object of the destination members `dst` followed by `rest` (by default the three
// other members the receiver requires).
std::string document(const std::string& dst, const std::string& rest = R"("id":"0x1 0x2","srcExchange":"c",)"
                                                                       R"("srcQueue":"w")") {
  // The comma between `dst` and `rest` is fixed, so neither may be empty. With the default `rest`,
  // `"dstExchange":"e","dstQueue":"q"` becomes `{"dstExchange":"e","dstQueue":"q","id":"0x1
  // 0x2","srcExchange":"c","srcQueue":"w"}`.
  return "{" + dst + "," + rest + "}";
}

// Turns a thrown refusal into an empty optional, so that the carrier's verdict can be compared
// with the receiver's by has_value() alone. The type and text of the exception are not compared.
std::optional<Destination> carrierReading(const std::string& text) {
  try {
    return detail::readDestination(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The receiver's counterpart of carrierReading(). The decoded queue name takes the place of the
// routing key, because that is the pair the carrier must publish to.
std::optional<Destination> receiverReading(const std::string& text) {
  try {
    const exchange::Routing routing = RoutingSerializer::toRouting(text);
    return Destination{routing.getDestination().getExchangeName(), routing.getDestination().getQueueName()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Every text goes through both readers, and their verdicts are compared with each other and with a
// fixed expectation. Comparing the readers alone would not notice both of them drifting the same
// way.
TEST(RoutingReading, TheCarrierPublishesWhereTheReceiverDecodesAndRefusesWhatItRefuses) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<Destination> expected;
  };
  // Source and destination differ in both names, so a reader that took the source address would
  // give clients/worker-7 instead of orders/inbox and fail.
  const exchange::Routing written(exchange::IDType(31, 42), exchange::Address("clients", "worker-7"),
                                  exchange::Address("orders", "inbox"), true);
  const Case cases[] = {
      {"the serializer's own text", RoutingSerializer::toJSON(written, true), Destination{"orders", "inbox"}},
      {"repeated queue: the first wins", document(R"("dstExchange":"a","dstQueue":"q","dstQueue":"evil")"),
       Destination{"a", "q"}},
      {"repeated exchange, the first null", document(R"("dstExchange":null,"dstExchange":"b","dstQueue":"q")"),
       std::nullopt},
      {"vertical tab and form feed between tokens",
       "{\v\"dstExchange\"\f:\"e\",\"dstQueue\":\"q\"\v," +
           std::string(R"("id":"1","srcExchange":"c","srcQueue":"w"})"),
       Destination{"e", "q"}},
      {"raw control bytes inside a string", document("\"dstExchange\":\"e\n\x01\",\"dstQueue\":\"q\""),
       Destination{"e\n\x01", "q"}},
      {"extra members of every kind",
       document(R"("dstExchange":"e","dstQueue":"q","n":-1.5e3,"a":[1,[{}]],"o":{"x":{"y":null}})"),
       Destination{"e", "q"}},
      {"escapes and a surrogate pair", document(R"("dstExchange":"\u00e9\ud83d\ude00\/\\\n","dstQueue":"q")"),
       Destination{"\xc3\xa9\xf0\x9f\x98\x80/\\\n", "q"}},
      {"lone surrogates become U+FFFD", document(R"("dstExchange":"e\ud800\u0041","dstQueue":"q\udc00x")"),
       Destination{"e\xef\xbf\xbd"
                   "A",
                   "q\xef\xbf\xbdx"}},
      {"a high surrogate with no escape after it", document(R"("dstExchange":"e\ud800","dstQueue":"q")"), std::nullopt},
      {"no source members", R"({"dstExchange":"e","dstQueue":"q"})", std::nullopt},
      {"no id", document(R"("dstExchange":"e","dstQueue":"q")", R"("srcExchange":"c","srcQueue":"w")"), std::nullopt},
      {"a source member that is no string",
       document(R"("dstExchange":"e","dstQueue":"q")", R"("id":"1","srcExchange":7,"srcQueue":"w")"), std::nullopt},
      {"a destination that is no string", document(R"("dstExchange":"e","dstQueue":["q"])"), std::nullopt},
      {"requestReply that is no boolean", document(R"("dstExchange":"e","dstQueue":"q","requestReply":"yes")"),
       std::nullopt},
      {"requestReply null", document(R"("dstExchange":"e","dstQueue":"q","requestReply":null)"), std::nullopt},
      {"text after the object", document(R"("dstExchange":"e","dstQueue":"q")") + " ", std::nullopt},
      {"white space before the object", " " + document(R"("dstExchange":"e","dstQueue":"q")"), std::nullopt},
      {"unclosed", R"({"dstExchange":"e","dstQueue":"q","id":"1","srcExchange":"c","srcQueue":"w")", std::nullopt},
      {"a bad escape", document(R"("dstExchange":"e\x","dstQueue":"q")"), std::nullopt},
      {"a comment", document(R"("dstExchange":"e",/**/"dstQueue":"q")"), std::nullopt},
      {"empty", "", std::nullopt},
      {"an array", "[]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Destination> carrier = carrierReading(c.text);
    const std::optional<Destination> receiver = receiverReading(c.text);
    // Disagreement between the readers is checked first, so a failure here means that they differ,
    // and a failure on the next line means that they agree on something other than the table.
    ASSERT_EQ(carrier.has_value(), receiver.has_value()) << "the readings disagree on " << c.text;
    ASSERT_EQ(carrier.has_value(), c.expected.has_value()) << c.text;
    // After the two assertions above, a value in `carrier` means that `receiver` and `c.expected`
    // hold one too, so all three can be dereferenced.
    if (carrier) {
      EXPECT_EQ(carrier->exchange, receiver->exchange);
      EXPECT_EQ(carrier->routingKey, receiver->routingKey);
      EXPECT_EQ(carrier->exchange, c.expected->exchange);
      EXPECT_EQ(carrier->routingKey, c.expected->routingKey);
    }
  }
}

// A bracket of frames for one message id: start, optional routing frame, payload frames.
class Bracket {
 public:
  // The start frame sits at position 0, so from here on frames_.size() is the index of the next
  // frame to be added.
  explicit Bracket(unsigned long id) : id_(id) {
    frames_.push_back(std::make_unique<framing::StartMessage>(1, "t", id, ""));
  }
  // The index is read before add() appends the frame: directly after the start frame it is 1, and
  // a payload that follows gets 2.
  Bracket& routing(const std::string& text) {
    return add(std::make_unique<framing::StringFrame>(framing::FrameType::Routing, 1, "", text, id_, frames_.size()));
  }
  // Has the routing type and a correct index but is a plain TaggedFrame without text, so the
  // missing text is the one thing that can be refused.
  Bracket& routingNotText() {
    return add(std::make_unique<framing::TaggedFrame>(framing::FrameType::Routing, 1, "", id_, frames_.size()));
  }
  Bracket& payload(const std::string& text) {
    return add(std::make_unique<framing::StringFrame>(framing::FrameType::JsonMsg, 1, "t", text, id_, frames_.size()));
  }
  // The frames with the end frame; the outcomes of handing them to `gatherer` in order.
  std::vector<Outcome> writeTo(MessageGatherer& gatherer, detail::GatheredMessage& done) {
    // The count is taken before the end frame joins the list: with start, routing and one payload
    // it is 3.
    auto end = std::make_unique<framing::EndMessage>(1, frames_.size(), "");
    end->messageID = id_;
    // The end frame stays in frames_, so a bracket is good for one writeTo() call; a second call
    // would send two end frames.
    frames_.push_back(std::move(end));
    std::vector<Outcome> outcomes;
    // The same `done` goes to every add(), so what a refusal writes there has to outlast the
    // frames that follow it for the callers' checks to hold.
    for (const auto& frame : frames_) outcomes.push_back(gatherer.add(*frame, done));
    return outcomes;
  }

 private:
  Bracket& add(std::unique_ptr<framing::Frame> frame) {
    frames_.push_back(std::move(frame));
    return *this;
  }
  unsigned long id_;
  // The unique_ptrs make a Bracket movable but not copyable, which is why the case tables move it
  // in.
  std::vector<std::unique_ptr<framing::Frame>> frames_;
};

// Written by the serializer that belongs to the receiver's decoder. Its destination is e/q, which
// differs from the plain destination used beside it, so a test can tell which of the two was
// chosen.
std::string goodRouting() {
  return RoutingSerializer::toJSON(
      exchange::Routing(exchange::IDType(1, 2), exchange::Address("c", "w"), exchange::Address("e", "q"), false), true);
}

TEST(MessageGatherer, RefusesARoutingFrameTheReceiverWouldRefuseAndDropsTheRestOfItsMessage) {
  struct Case {
    const char* what;
    Bracket bracket;
  };
  // Not const, because writeTo() appends the end frame to the case's own bracket. The chained
  // calls return an lvalue reference to the temporary, hence the explicit move.
  Case cases[] = {
      {"not a document", std::move(Bracket(7).routing("{\"dstExchange\":").payload("x"))},
      {"source members missing", std::move(Bracket(7).routing(R"({"dstExchange":"e","dstQueue":"q"})").payload("x"))},
      {"not a text frame", std::move(Bracket(7).routingNotText().payload("x"))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageGatherer gatherer(Destination{"plain", "key"}, wire::DecodeLimits{});
    detail::GatheredMessage done;
    // Only the routing frame is reported as refused. The payload and end frames after it are
    // swallowed as Taken rather than reported as Orphan, so one bad message gives one refusal.
    EXPECT_EQ(c.bracket.writeTo(gatherer, done),
              (std::vector<Outcome>{Outcome::Taken, Outcome::Refused, Outcome::Taken, Outcome::Taken}));
    EXPECT_STREQ(done.refusalCategory, category::routingRefused);
    EXPECT_EQ(done.wireId, 7u);
    EXPECT_TRUE(done.body.empty());
    // The refused bracket is gone: the same id starts afresh and is published.
    detail::GatheredMessage next;
    // Uses the same gatherer and the same id 7 on purpose: the end frame of the refused message
    // must have ended the swallowing, or this start would be lost as well.
    const auto outcomes = Bracket(7).routing(goodRouting()).payload("x").writeTo(gatherer, next);
    EXPECT_EQ(outcomes.back(), Outcome::Complete);
    ASSERT_TRUE(next.destination);
    EXPECT_EQ(next.destination->exchange, "e");
    EXPECT_EQ(next.destination->routingKey, "q");
  }
}

// The receiver's decoder limits, held at the writer: a message exactly at a limit is
// published (and the decoder takes it), one past it is refused at the frame that crosses.
TEST(MessageGatherer, HoldsMessagesToTheReceiversDecodeLimits) {
  const std::string text(100, 'x');
  std::string fullBody;
  {
    // Measures the finished body under default limits, so the cases can be set relative to its
    // real size instead of a number that changes with the encoding.
    MessageGatherer unlimited(std::nullopt, wire::DecodeLimits{});
    detail::GatheredMessage done;
    Bracket(3).routing(goodRouting()).payload(text).payload(text).writeTo(unlimited, done);
    fullBody = done.body;
  }
  ASSERT_FALSE(fullBody.empty());
  struct Case {
    const char* what;
    std::size_t maxBytes;
    std::size_t maxFrames;
    std::vector<Outcome> expected;
  };
  const std::size_t size = fullBody.size();
  // Each message has five frames: start, routing, two payloads and end. A limit of four frames, or
  // of size - 1 bytes, is therefore first crossed by the end frame. The last case takes 130 bytes
  // off: for the second payload to be the frame that crosses, that payload and the end frame
  // together must account for at least 130 bytes and the end frame alone for fewer. The end frame
  // is then swallowed as Taken.
  const Case cases[] = {
      {"at both limits", size, 5, {Outcome::Taken, Outcome::Taken, Outcome::Taken, Outcome::Taken, Outcome::Complete}},
      {"one frame too many",
       size,
       4,
       {Outcome::Taken, Outcome::Taken, Outcome::Taken, Outcome::Taken, Outcome::Refused}},
      {"one byte too many",
       size - 1,
       5,
       {Outcome::Taken, Outcome::Taken, Outcome::Taken, Outcome::Taken, Outcome::Refused}},
      {"crossed by a payload frame",
       size - text.size() - 30,
       5,
       {Outcome::Taken, Outcome::Taken, Outcome::Taken, Outcome::Refused, Outcome::Taken}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wire::DecodeLimits limits;
    limits.maxMessageBytes = c.maxBytes;
    limits.maxFrames = c.maxFrames;
    // There is no plain destination here, so a completed message gets its destination from its
    // routing frame.
    MessageGatherer gatherer(std::nullopt, limits);
    detail::GatheredMessage done;
    EXPECT_EQ(Bracket(3).routing(goodRouting()).payload(text).payload(text).writeTo(gatherer, done), c.expected);
    if (c.expected.back() == Outcome::Complete) {
      // The bracket is rebuilt from the same id and texts, so the body must match the measured one
      // byte for byte.
      EXPECT_EQ(done.body, fullBody);
      // Decoding under the very same limits shows that writer and reader count alike at the
      // boundary.
      EXPECT_NO_THROW(wire::decode(done.body, limits));
    } else {
      EXPECT_STREQ(done.refusalCategory, category::overLimits);
      EXPECT_TRUE(done.body.empty());
      // Nothing of the refused message is left open.
      std::unique_ptr<framing::Frame> late =
          std::make_unique<framing::StringFrame>(framing::FrameType::JsonMsg, 1, "t", "x", 3, 9);
      // Orphan shows that id 3 is neither open nor still being swallowed; in the latter case the
      // frame would come back as Taken.
      EXPECT_EQ(gatherer.add(*late, done), Outcome::Orphan);
    }
  }
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing
