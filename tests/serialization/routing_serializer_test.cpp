// RoutingSerializer: the routing frame it writes, the document text and its round trip,
// the refusal of malformed documents (kind, text and order of the failures), and taking
// the frame out of a received wire message.
#include "serialization/routing_serializer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/message.h"
#include "interfaces/carrier/message_stream.h"
#include "json/parser.h"
#include "json/parser_exception.h"
#include "json/value.h"
#include "serialization/id_text.h"
#include "testkit/recording_stream.h"

namespace {

namespace framing = orvell::zentari::carrier::framing;
namespace carrier = orvell::zentari::carrier::message;
namespace common = orvell::zentari::common::serialization;
namespace json = orvell::json;
using orvell::msg_svc::exchange::Address;
using orvell::msg_svc::exchange::IDType;
using orvell::msg_svc::exchange::Routing;
using orvell::msg_svc::serialization::RoutingSerializer;
using orvell::msg_svc::serialization::SerializerAPI;
using testing::ThrowsMessage;
using RoutingAPI = SerializerAPI<Routing, Routing, Routing>;
using orvell::msg_svc::testkit::OfferedFrame;
using orvell::msg_svc::testkit::RecordingMessageStream;
using Outcome = OfferedFrame::Outcome;

// The identifier (31, 42) is written as "0x1f 0x2a". The source address comes before the
// destination, and in each address the exchange comes before the queue: clients and worker-7 are
// the source, orders and inbox the destination.
Routing workedExample(bool requestReply = false) {
  return Routing(IDType(31, 42), Address("clients", "worker-7"), Address("orders", "inbox"), requestReply);
}

json::Object parse(const std::string& text) {
  json::Object document;
  json::parse_document(text, document);
  return document;
}

// Lists the names in the order in which the parsed document iterates, which need not be their
// order in the text.
std::vector<std::string> memberNames(const json::Object& document) {
  std::vector<std::string> names;
  for (const auto& member : document) names.push_back(member.first);
  return names;
}

// Tests serialize into the recording stream, then let received() turn the recorded frames into a
// message that deserialize can read.
class RoutingSerializerTest : public testing::Test {
 protected:
  RoutingSerializer serializer;
  std::shared_ptr<RecordingMessageStream> stream = std::make_shared<RecordingMessageStream>();
  // Stays null in these tests, so serialize and deserialize have to manage without looking
  // anything up in it.
  std::shared_ptr<const common::Registry> registry;
  // The message id needs more than 32 bits, so a narrowing on its way into the frame would show in
  // the check of messageID.
  common::SerializationContext context{false, 0x1234567890UL};

  // A closed wire message as a carrier delivers it: start frame, then the recorded frames.
  std::unique_ptr<carrier::MultiMessage> received() {
    auto message = std::make_unique<carrier::MultiMessage>(context.getMessageID(), "envelope");
    message->frames.push_back(std::make_unique<framing::StartMessage>(7, "test::Message", context.getMessageID(), ""));
    // takeFrames hands the frames over, so a frame that goes into this message is no longer in the
    // stream. The start frame holds slot 0, and the first recorded frame lands in slot 1, the
    // index set below. If nothing was recorded, slot 1 does not exist until a test adds it.
    for (auto& frame : stream->takeFrames()) message->frames.push_back(std::move(frame));
    // deserialize refuses to move a frame out of a message that is still open.
    message->closed = true;
    message->routingFrameIndex = 1;
    return message;
  }
};

TEST_F(RoutingSerializerTest, IdentifiesItselfAsTheRoutingSerializer) {
  EXPECT_EQ(RoutingSerializer::frameTag, "exchange::Routing");
  EXPECT_EQ(RoutingSerializer::componentType, typeid(Routing));
  EXPECT_EQ(serializer.tag(), RoutingSerializer::frameTag);
  EXPECT_EQ(serializer.type(), std::type_index(typeid(Routing)));
  // A new serializer carries its own context with id 0; the fixture's context reaches it only as
  // an argument of the calls.
  EXPECT_EQ(serializer.context().getMessageID(), 0u);
  EXPECT_FALSE(serializer.context().sendEndMsgName());
  // The stream finds it in the registry as a SerializerBase and casts it across.
  common::SerializerBase* base = &serializer;
  // The cross-cast gives null if the serializer cannot be reached as a RoutingAPI from its base,
  // so comparing it with the direct cast checks both that it works and that it lands on the same
  // subobject.
  EXPECT_EQ(dynamic_cast<RoutingAPI*>(base), static_cast<RoutingAPI*>(&serializer));
}

TEST_F(RoutingSerializerTest, WorkedExampleRoundTripsThroughTheRoutingFrame) {
  // The frame goes to stream 1001 with index 1, and the result 2 is the index for whatever frame
  // follows.
  EXPECT_EQ(serializer.serialize(workedExample(), 1001, 1, stream, registry, context), 2u);

  ASSERT_EQ(stream->frameCount(), 1u);
  const auto* frame = dynamic_cast<const framing::StringFrame*>(stream->frames().at(0));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->type(), framing::FrameType::Routing);
  // Pins the number behind the enumerator, so that renumbering the enum shows here even though the
  // check by name would still pass.
  EXPECT_EQ(static_cast<int>(frame->type()), 25);
  EXPECT_EQ(frame->streamId(), 1001u);
  EXPECT_EQ(frame->messageID, 0x1234567890UL);
  EXPECT_EQ(frame->frameIndex(), 1u);
  EXPECT_EQ(frame->tag(), "");

  // text refers into the recorded frame. The checks on it stand before deserialize, which takes
  // that frame out of the message and would leave the reference dangling.
  const std::string& text = frame->dataString();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  const json::Object document = parse(text);
  // All six names appear although the flag is false: serialize has requestReply written in either
  // case, while toJSON without the include argument leaves a false one out.
  EXPECT_THAT(memberNames(document),
              testing::ElementsAre("dstExchange", "dstQueue", "id", "requestReply", "srcExchange", "srcQueue"));
  EXPECT_EQ(document.at("dstExchange").get<std::string>(), "orders");
  EXPECT_EQ(document.at("dstQueue").get<std::string>(), "inbox");
  EXPECT_EQ(document.at("id").get<std::string>(), "0x1f 0x2a");
  EXPECT_EQ(document.at("requestReply").get<bool>(), false);
  EXPECT_EQ(document.at("srcExchange").get<std::string>(), "clients");
  EXPECT_EQ(document.at("srcQueue").get<std::string>(), "worker-7");

  auto message = received();
  EXPECT_EQ(serializer.deserialize(message->routingFrameIndex, message, registry, context), workedExample());
  // The slot is emptied but not erased, so the indexes of the other frames stay valid.
  EXPECT_EQ(message->frames[1], nullptr);  // taken out, not copied
  EXPECT_NE(message->frames[0], nullptr);
}

TEST_F(RoutingSerializerTest, SerializeReturnsTheNextFrameNumber) {
  // ULONG_MAX - 1 is the largest index whose successor still fits; its result is ULONG_MAX, with
  // no wrap to 0.
  const unsigned long indexes[] = {0, 1, 2, 41, ULONG_MAX - 1};
  for (unsigned long index : indexes) {
    EXPECT_EQ(serializer.serialize(workedExample(true), 3, index, stream, registry, context), index + 1);
    EXPECT_EQ(stream->frames().back()->frameIndex(), index);
  }
  EXPECT_EQ(stream->writeCalls(), 5u);
}

// Run under the sanitizer build, these show that the frame is released when the carrier
// keeps its hands off it or fails.
TEST_F(RoutingSerializerTest, DestroysTheFrameTheCarrierDoesNotTake) {
  // The carrier now leaves the frame with its caller. serialize still returns the next index, so a
  // refused frame does not show in its result, only in the stream's record.
  stream->setTakeFrames(false);
  EXPECT_EQ(serializer.serialize(workedExample(), 3, 1, stream, registry, context), 2u);
  ASSERT_EQ(stream->offered().size(), 1u);
  EXPECT_EQ(stream->offered()[0].outcome, Outcome::Refused);
  EXPECT_EQ(stream->frameCount(), 0u);
}

TEST_F(RoutingSerializerTest, PassesOnACarrierFailure) {
  // The first write throws. The exception must come out of serialize with its type and text
  // unchanged, and the frame is recorded as offered even so.
  stream->failWriteAt(1, [] { throw std::runtime_error("carrier down"); });
  EXPECT_THAT([&] { serializer.serialize(workedExample(), 3, 1, stream, registry, context); },
              ThrowsMessage<std::runtime_error>("carrier down"));
  ASSERT_EQ(stream->offered().size(), 1u);
  EXPECT_EQ(stream->offered()[0].outcome, Outcome::Threw);
}

TEST(RoutingSerializerToJSON, WritesRequestReplyWhenAskedOrSet) {
  struct Case {
    bool include;
    bool flag;
    bool present;
  };
  // The member is present when include or the flag is set, so only the first row lacks it.
  const Case cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "include " << c.include << " flag " << c.flag);
    const json::Object document = parse(RoutingSerializer::toJSON(workedExample(c.flag), c.include));
    EXPECT_EQ(document.size(), c.present ? 6u : 5u);
    EXPECT_EQ(document.count("requestReply"), c.present ? 1u : 0u);
    if (c.present) {
      EXPECT_EQ(document.at("requestReply").get<bool>(), c.flag);
    }
    // A missing requestReply reads as false, so even the row that leaves it out gives back the
    // same routing.
    EXPECT_EQ(RoutingSerializer::toRouting(RoutingSerializer::toJSON(workedExample(c.flag), c.include)),
              workedExample(c.flag));
  }
}

TEST(RoutingSerializerToJSON, RoundTripsAwkwardNamesAndExtremeIdentifiers) {
  // The name with the zero byte is given its length, 3 + 1 + 4 = 8, because construction from the
  // bare literal would stop at the zero. The last name holds a real backslash before u0041; unless
  // the writer escapes it, the reader would decode the sequence into the letter A.
  const std::string awkward[] = {
      "",
      "say \"hi\"",
      "back\\slash\\",
      "\\\"",
      std::string("nul\0byte", 8),
      "\x01\x02\x1f\x7f",
      "tab\tline\nfeed\rform\fback\b",
      "/slash/",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
      "broken \xff\xfe\xc3 utf8",
      "\\u0041 not an escape",
  };
  // The identifier numbers are signed but written as unsigned hexadecimal, so -1 and LONG_MIN must
  // survive as 0xffffffffffffffff and 0x8000000000000000.
  const IDType ids[] = {IDType(0, 0), IDType(-1, -1), IDType(LONG_MIN, LONG_MAX), IDType(LONG_MAX, LONG_MIN),
                        IDType(31, 42)};
  std::size_t i = 0;
  for (const std::string& name : awkward) {
    for (bool flag : {false, true}) {
      // The index moves on once per flag value, not per name: the first name gets ids 0 and 1, the
      // second 2 and 3, the third 4 and 0. Each id is thus met with several names.
      const IDType& id = ids[i++ % std::size(ids)];
      // The prefix and the suffix shift the awkward bytes away from one end of the string or the
      // other. A trailing backslash, for instance, stands right before the closing quote in one
      // name and before an x in another.
      const Routing routing(id, Address(name, "q" + name), Address(name + "x", name), flag);
      for (bool include : {false, true}) {
        const std::string text = RoutingSerializer::toJSON(routing, include);
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(RoutingSerializer::toRouting(text), routing);
      }
    }
  }
}

// The text of a document built anew, member by member, as the writer's contract
// describes it.
std::string freshlyBuilt(const Routing& routing, bool include) {
  // The object is new in each call, so nothing from an earlier routing can be in it. That makes
  // its text a fair measure for toJSON, which reuses its document.
  json::Object members;
  members.emplace("dstExchange", routing.getDestination().getExchangeName());
  members.emplace("dstQueue", routing.getDestination().getQueueName());
  members.emplace("id", orvell::msg_svc::serialization::toJSON(routing.getId()));
  // This is toJSON's rule for the optional member and has to change together with it.
  if (include || routing.isRequestReply()) members.emplace("requestReply", routing.isRequestReply());
  members.emplace("srcExchange", routing.getSource().getExchangeName());
  members.emplace("srcQueue", routing.getSource().getQueueName());
  return json::serialize(json::Value(std::move(members)));
}

// toJSON refills the document of its thread: no name, identifier or flag of an earlier
// call may show in a later one, across both shapes, names shorter and longer than the
// one before (beyond what the thread keeps between calls), and on another thread.
TEST(RoutingSerializerToJSON, EachCallWritesOnlyItsOwnRouting) {
  const std::string huge(5000, 'h');
  // The order matters: 5000-byte names are followed by empty ones, so any leftover would show.
  // With include false the flags also switch the document between shapes, giving 6, 5, 6, 5, 5 and
  // 6 members in turn.
  const Routing sequence[] = {
      Routing(IDType(LONG_MIN, -1), Address(huge, huge + "q"), Address(huge + "x", huge), true),
      Routing(IDType(0, 0), Address("", ""), Address("", ""), false),
      workedExample(true),
      Routing(IDType(7, 8), Address("a \"quoted\" name", std::string(40, 'q')), Address("x", "y\n"), false),
      workedExample(false),
      Routing(IDType(-5, 5), Address(huge, ""), Address("", huge), true),
  };
  for (bool include : {false, true}) {
    for (const Routing& routing : sequence) {
      // The loop variable must be a reference into sequence; the subtraction that yields the row
      // number would be meaningless on a copy.
      SCOPED_TRACE(testing::Message() << "include " << include << " routing " << &routing - sequence);
      EXPECT_EQ(RoutingSerializer::toJSON(routing, include), freshlyBuilt(routing, include));
    }
  }
  std::string onAnotherThread;
  // The new thread starts with a document no earlier call has filled. join() comes before the
  // string is read, so the two threads do not touch it at the same time.
  std::thread([&] { onAnotherThread = RoutingSerializer::toJSON(sequence[3], true); }).join();
  EXPECT_EQ(onAnotherThread, freshlyBuilt(sequence[3], true));
}

// What toRouting threw, as one comparable text.
std::string refusal(const std::string& text) {
  // The parser's exception is caught first, so its result code is reported whatever standard type
  // it may derive from. An exception outside these three kinds, such as std::bad_cast, is not
  // turned into text and fails the test by itself.
  try {
    RoutingSerializer::toRouting(text);
    return "accepted";
  } catch (const json::ParserException& e) {
    // Text after a complete object is reported with result Ok, so the code alone cannot tell that
    // case; the words "Parse incomplete" are kept to mark it. The rest of the parser's message is
    // left out of the comparison.
    std::string what = e.what();
    return "ParserException " + std::to_string(static_cast<int>(e.result)) +
           (what.find("Parse incomplete") != std::string::npos ? " Parse incomplete" : "");
  } catch (const std::out_of_range& e) {
    return std::string("out_of_range ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error ") + e.what();
  }
}

std::string conversion(const char* from, const char* to) {
  return std::string("runtime_error invalid conversion: ") + from + " to " + to;
}

std::string parserError(json::ParseResult result) {
  return "ParserException " + std::to_string(static_cast<int>(result));
}

TEST(RoutingSerializerToRouting, RefusesMalformedDocumentsInCheckOrder) {
  // The type names are taken from the parser's own traits, so the expected messages follow them if
  // their spelling changes.
  const char* const stringName = json::traits<std::string>::name;
  const char* const boolName = json::traits<bool>::name;
  const char* const doubleName = json::traits<double>::name;
  const char* const nullName = json::traits<json::Null>::name;
  const char* const objectName = json::traits<json::Object>::name;
  const char* const arrayName = json::traits<json::Array>::name;
  // The closing brace is left off on purpose: cases add it themselves, after further members or
  // before trailing text, and the bare string serves as the unterminated document.
  const std::string good =
      R"({"dstExchange":"orders","dstQueue":"inbox","id":"0x1f 0x2a","srcExchange":"clients","srcQueue":"worker-7")";
  const std::string incomplete = parserError(json::ParseResult::Ok) + " Parse incomplete";
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  // Rows with two faults fix the order of the checks. A document without srcQueue whose dstQueue
  // is a number gives out_of_range, so the required members are all looked up before one is
  // converted. A numeric id together with a string requestReply gives the id's error, so
  // requestReply is converted after it. The text "map::at" is the standard library's own and may
  // differ on another one.
  const Case cases[] = {
      // Not one object.
      {"empty text", "", parserError(json::ParseResult::UnexpectedEnd)},
      {"space before", " " + good + "}", parserError(json::ParseResult::ExpectedObjectStart)},
      {"array", "[]", parserError(json::ParseResult::ExpectedObjectStart)},
      {"unterminated", good, parserError(json::ParseResult::UnexpectedEnd)},
      {"trailing comma", good + ",}", parserError(json::ParseResult::ExpectedQuote)},
      {"bad member", R"({"id" "0x1"})", parserError(json::ParseResult::ExpectedColon)},
      {"comment", "{/* no */}", parserError(json::ParseResult::ExpectedQuote)},
      // Text after the object.
      {"newline after", good + "}\n", incomplete},
      {"space after", good + "} ", incomplete},
      {"second object", good + "}{}", incomplete},
      {"empty object then junk", "{}x", incomplete},
      // Missing members.
      {"empty object", "{}", "out_of_range map::at"},
      {"no srcQueue", R"({"dstExchange":"orders","dstQueue":"inbox","id":"0x1f 0x2a","srcExchange":"clients"})",
       "out_of_range map::at"},
      {"no srcQueue, dstQueue a number",
       R"({"dstExchange":"orders","dstQueue":5,"id":"0x1f 0x2a","srcExchange":"clients"})", "out_of_range map::at"},
      {"names are case-sensitive", good + R"(,"ID":"0x1"})" /* still has id */, "accepted"},
      {"id spelled ID", R"({"dstExchange":"o","dstQueue":"i","ID":"0x1","srcExchange":"c","srcQueue":"w"})",
       "out_of_range map::at"},
      // Required members of the wrong kind, converted id, dstQueue, dstExchange, srcQueue,
      // srcExchange.
      {"dstQueue a number",
       R"({"dstExchange":"orders","dstQueue":5,"id":"0x1f 0x2a","srcExchange":"clients","srcQueue":"w"})",
       conversion(doubleName, stringName)},
      {"id a boolean before dstQueue a number",
       R"({"dstExchange":"o","dstQueue":5,"id":true,"srcExchange":"c","srcQueue":"w"})",
       conversion(boolName, stringName)},
      {"dstQueue null before dstExchange a number",
       R"({"dstExchange":1,"dstQueue":null,"id":"0x1","srcExchange":"c","srcQueue":"w"})",
       conversion(nullName, stringName)},
      {"srcQueue an array before srcExchange a number",
       R"({"dstExchange":"o","dstQueue":"i","id":"0x1","srcExchange":1,"srcQueue":[]})",
       conversion(arrayName, stringName)},
      {"srcExchange an object", R"({"dstExchange":"o","dstQueue":"i","id":"0x1","srcExchange":{},"srcQueue":"w"})",
       conversion(objectName, stringName)},
      {"typed-number object as a name",
       R"({"dstExchange":"o","dstQueue":{"zqtype":"int32","zqdata":[1]},"id":"0x1","srcExchange":"c","srcQueue":"w"})",
       conversion(objectName, stringName)},
      {"id a number and requestReply a string",
       R"({"dstExchange":"o","dstQueue":"i","id":31,"requestReply":"true","srcExchange":"c","srcQueue":"w"})",
       conversion(doubleName, stringName)},
      // requestReply of the wrong kind.
      {"requestReply the string true", good + R"(,"requestReply":"true"})", conversion(stringName, boolName)},
      {"requestReply a number", good + R"(,"requestReply":1})", conversion(doubleName, boolName)},
      {"requestReply null", good + R"(,"requestReply":null})", conversion(nullName, boolName)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.text), c.expected) << c.text;
  }
}

TEST(RoutingSerializerToRouting, ReadsWhatTheWriterWouldNotProduce) {
  struct Case {
    const char* what;
    std::string text;
    Routing expected;
  };
  const Case cases[] = {
      {"no requestReply",
       R"({"dstExchange":"orders","dstQueue":"inbox","id":"0x1f 0x2a","srcExchange":"clients","srcQueue":"worker-7"})",
       workedExample(false)},
      {"members in another order, extra member, white space inside",
       "{ \"srcQueue\" : \"worker-7\",\n\t\"note\": [1, {\"x\": null}], \"requestReply\":true,"
       "\"id\":\"0x1f 0x2a\",\"srcExchange\":\"clients\",\"dstQueue\":\"inbox\","
       "\"dstExchange\":\"orders\"\r\n}",
       workedExample(true)},
      {"repeated member keeps the first",
       R"({"dstExchange":"orders","dstExchange":"other","dstQueue":"inbox","id":"0x1f 0x2a","srcExchange":"clients","srcQueue":"worker-7","requestReply":true,"requestReply":"x"})",
       workedExample(true)},
      {"escapes",
       R"({"dstExchange":"a\"b\\c\/d\u00e9\ud83d\ude00","dstQueue":"\n\t","id":"0x1 0x2","srcExchange":"","srcQueue":""})",
       Routing(IDType(1, 2), Address("", ""), Address("a\"b\\c/d\xc3\xa9\xf0\x9f\x98\x80", "\n\t"), false)},
      {"malformed identifier passes through unchecked",
       R"({"dstExchange":"o","dstQueue":"i","id":"zz","srcExchange":"c","srcQueue":"w"})",
       Routing(IDType(0, 0), Address("c", "w"), Address("o", "i"), false)},
      {"negative identifier numbers",
       R"({"dstExchange":"o","dstQueue":"i","id":"0xffffffffffffffff 0x8000000000000000","srcExchange":"c","srcQueue":"w"})",
       Routing(IDType(-1, LONG_MIN), Address("c", "w"), Address("o", "i"), false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RoutingSerializer::toRouting(c.text), c.expected);
  }
}

TEST_F(RoutingSerializerTest, DeserializeRefusesFramesItCannotTake) {
  serializer.serialize(workedExample(), 1001, 1, stream, registry, context);
  auto message = received();
  message->frames.push_back(std::make_unique<framing::TaggedFrame>(framing::FrameType::JsonMsg, 1, "t", 0, 2));
  message->frames.push_back(nullptr);
  // Slots are now 0 start, 1 routing, 2 tagged and 3 null, so count is 4, the first index past the
  // end.
  const unsigned long count = message->frames.size();

  EXPECT_THROW(serializer.deserialize(count, message, registry, context), std::out_of_range);
  // The largest index catches a bounds check that adds one to it, since the sum would wrap to 0
  // and pass.
  EXPECT_THROW(serializer.deserialize(ULONG_MAX, message, registry, context), std::out_of_range);
  EXPECT_THROW(serializer.deserialize(0, message, registry, context), std::bad_cast);  // start
  EXPECT_THROW(serializer.deserialize(2, message, registry, context), std::bad_cast);  // tagged
  // An empty slot is refused in the same way as a frame of the wrong kind.
  EXPECT_THROW(serializer.deserialize(3, message, registry, context), std::bad_cast);  // empty

  // Still open: the position and kind checks come first, then the closed check.
  message->closed = false;
  EXPECT_THROW(serializer.deserialize(count, message, registry, context), std::out_of_range);
  EXPECT_THROW(serializer.deserialize(2, message, registry, context), std::bad_cast);
  // Index and kind are right here, so the open message is the only thing left to refuse.
  // std::out_of_range is also a logic_error, which is why the text is compared too.
  EXPECT_THAT([&] { serializer.deserialize(1, message, registry, context); },
              ThrowsMessage<std::logic_error>("Can't move frames if Message is not closed"));
  ASSERT_NE(message->frames[1], nullptr);  // left in place

  message->closed = true;
  // The same index works once the message is closed, because the refused calls took nothing.
  // Taking it a second time finds an empty slot and gives bad_cast.
  EXPECT_EQ(serializer.deserialize(1, message, registry, context), workedExample());
  EXPECT_EQ(message->frames[1], nullptr);
  EXPECT_THROW(serializer.deserialize(1, message, registry, context), std::bad_cast);
}

TEST_F(RoutingSerializerTest, DeserializeTakesTheFrameEvenWhenItsDocumentIsRefused) {
  // Nothing was serialized, so the message holds only its start frame, and the two frames added
  // next take slots 1 and 2.
  auto message = received();
  message->frames.push_back(std::make_unique<framing::StringFrame>(framing::FrameType::Routing, 1, std::string(),
                                                                   std::string("{} "), 5UL, 1));
  message->frames.push_back(
      std::make_unique<framing::StringFrame>(framing::FrameType::Routing, 1, std::string(), std::string("{}"), 5UL, 2));
  // The space after the braces makes this a parse failure; the plain "{}" below parses and fails
  // later, at the lookup of its members. Together they cover both stages of reading.
  EXPECT_THROW(serializer.deserialize(1, message, registry, context), json::ParserException);
  EXPECT_THAT([&] { serializer.deserialize(2, message, registry, context); },
              ThrowsMessage<std::out_of_range>("map::at"));
  // The frame leaves the message before its text is read, so a refused document cannot be read
  // again from the same slot.
  EXPECT_EQ(message->frames[1], nullptr);
  EXPECT_EQ(message->frames[2], nullptr);
}

}  // namespace
