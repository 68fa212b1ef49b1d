// PayloadSerializer and makePayloadSerializer: the frame they write, the types they refuse
// on write, the payload they hand to decode on read, and a decode failure arriving at the
// reader's carrier as the report of that one message while the next is delivered.
#include "serialization/payload_serializer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "interfaces/exchange/envelope.h"
#include "serialization/report_categories.h"
#include "serialization/serialization_stream.h"
#include "testkit/loopback.h"
#include "testkit/recording_stream.h"
#include "testkit/registry_helpers.h"

namespace orvell::msg_svc::testing {
namespace {

using namespace std::chrono_literals;
using serialization::makePayloadSerializer;
using serialization::MessagePtr;
using serialization::PayloadSerializer;
using serialization::SerializationStream;
using serialization::WrongMessageType;
using testkit::RecordingMessageStream;
using zentari::carrier::framing::FrameType;
using zentari::carrier::framing::StringFrame;
using zentari::carrier::message::MultiMessage;
using zentari::common::serialization::SerializationContext;
using zentari::common::session::SessionType;

// A message with one text field; decoding refuses an empty one.
class Note : public exchange::Message {
 public:
  // The parameter hides the member of the same name, so the inner text in the initializer is the
  // parameter and its characters are moved, not copied, into the member.
  explicit Note(std::string text) : text(std::move(text)) {}
  std::string text;
};
// Derives from Note and inherits its constructors, so a cast to Note succeeds on it. That makes it
// the case that tells an exact type check from one that accepts subclasses.
class LongNote : public Note {
  using Note::Note;
};

// Encoding and decoding keep the characters as they are, so a test can compare a frame's payload
// directly with the note's text.
class NoteSerializer : public PayloadSerializer<Note> {
 public:
  explicit NoteSerializer(FrameType type = FrameType::JsonMsg) : PayloadSerializer("test::Note", type) {}
  // The address of the last bytes decode was given, to see they were not copied.
  mutable const char* decodedData = nullptr;

 protected:
  std::string encode(const Note& note) const override { return note.text; }
  // Being const, this can record the address only because decodedData is mutable.
  boost::shared_ptr<const Note> decode(std::string&& bytes) const override {
    // An empty note can still be encoded, since encode has no such check. Writing one therefore
    // succeeds and the failure appears on the reading side, which the round-trip test relies on.
    if (bytes.empty()) throw std::invalid_argument("an empty note");
    // Must come before the move below: afterwards bytes no longer holds the payload, and its
    // data() would say nothing about the buffer that was handed in.
    decodedData = bytes.data();
    return boost::make_shared<const Note>(std::move(bytes));
  }
};

// The wire message of one frame list, closed, with the root where a carrier would find it.
std::unique_ptr<MultiMessage> wireOf(std::unique_ptr<zentari::carrier::framing::Frame> frame) {
  auto wire = std::make_unique<MultiMessage>(1, "test::Note");
  // Fills index 0, so the frame pushed next lands at index 1, the value given to rootFrameIndex
  // and passed to deserialize by the tests.
  wire->frames.push_back(nullptr);  // the start frame's slot
  wire->frames.push_back(std::move(frame));
  wire->closed = true;
  wire->rootFrameIndex = 1;
  return wire;
}

TEST(PayloadSerializer, AcceptsOnlyTheFrameTypesACarrierTakesAsTheRoot) {
  EXPECT_EQ(NoteSerializer(FrameType::JsonMsg).frameType(), FrameType::JsonMsg);
  EXPECT_EQ(NoteSerializer(FrameType::ProtobufMsg).frameType(), FrameType::ProtobufMsg);
  // The cast value 99 stands for a number outside the named frame types. It must be refused as
  // well, with whatever text toString gives for it in the message.
  for (const FrameType refused :
       {FrameType::Start, FrameType::End, FrameType::Binary, FrameType::Routing, static_cast<FrameType>(99)}) {
    SCOPED_TRACE(static_cast<int>(refused));
    try {
      NoteSerializer serializer(refused);
      // FAIL returns from the whole test, so the first frame type wrongly accepted ends the loop;
      // the trace above tells which one it was.
      FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(zentari::carrier::framing::toString(refused)), std::string::npos)
          << error.what();
    }
  }
}

// A reader finds a serializer by its tag: one without a tag is refused when it is made, and
// the test kit's registry refuses a tag that another type already holds.
TEST(PayloadSerializer, RefusesAnEmptyTagAndTheRegistryATagOfAnotherType) {
  const auto encode = [](const Note& note) { return note.text; };
  // Returns a Note by value, while NoteSerializer::decode returns a shared pointer. The factory
  // takes either form; ReadFailuresAreThrown uses the pointer form to return null.
  const auto decode = [](std::string&& bytes) { return Note(std::move(bytes)); };
  try {
    makePayloadSerializer<Note>("", FrameType::JsonMsg, encode, decode);
    // A non-fatal failure, unlike FAIL, so the registry checks further down still run.
    ADD_FAILURE() << "an empty tag was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "a payload serializer needs a tag, and the one for orvell::msg_svc::testing::(anonymous "
                 "namespace)::Note has none: a reader finds a message's serializer by its root frame's tag");
  }
  // Shares its tag with NoteSerializer but is bound to another message type, which is the conflict
  // the registry has to detect.
  const auto longNote = makePayloadSerializer<LongNote>(
      "test::Note", FrameType::JsonMsg, [](const LongNote& note) { return note.text; },
      [](std::string&& bytes) { return LongNote(std::move(bytes)); });
  try {
    // The order of the list shows in the expected text: Note is registered first and is named as
    // the holder, LongNote comes second and is named as refused.
    testkit::makeRegistry("notes", {std::make_shared<NoteSerializer>(), longNote});
    ADD_FAILURE() << "two types under one tag were accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(),
                 "RegistryBuilder: tag \"test::Note\" is already registered for orvell::msg_svc::testing::(anonymous "
                 "namespace)::Note, refused for orvell::msg_svc::testing::(anonymous namespace)::LongNote");
  }
  // One type under two tags: the older tag still reads, the newer one is written.
  const auto renamed = makePayloadSerializer<Note>("test::OldNote", FrameType::JsonMsg, encode, decode);
  // Both entries serve Note, so the tags do not clash. Lookup by tag must still reach the first
  // entry, while lookup by type must give the second, whose tag is then used for writing.
  const auto registry = testkit::makeRegistry("notes", {renamed, std::make_shared<NoteSerializer>()});
  EXPECT_EQ(registry->at(*registry->findTag("test::OldNote")), renamed);
  EXPECT_EQ(registry->at(*registry->findType(typeid(Note)))->tag(), "test::Note");
}

TEST(PayloadSerializer, WritesOneFrameWithTheStreamsHeaderFieldsAndTheEncodedPayload) {
  for (const FrameType type : {FrameType::JsonMsg, FrameType::ProtobufMsg}) {
    SCOPED_TRACE(static_cast<int>(type));
    const auto stream = std::make_shared<RecordingMessageStream>();
    const NoteSerializer serializer(type);
    EXPECT_EQ(serializer.tag(), "test::Note");
    EXPECT_EQ(serializer.type(), typeid(Note));
    // Stream 1002, frame index 3 and message number 88 all differ, so a mix-up between header
    // fields would show below. The result is the index after the last frame written: one frame at
    // 3 gives 4.
    EXPECT_EQ(serializer.serialize(boost::make_shared<const Note>("hi"), 1002, 3, stream, nullptr,
                                   SerializationContext(false, 88)),
              4u);
    const auto offered = stream->offered();
    // Fatal on purpose, because the lines below index the first element.
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].type, type);
    EXPECT_EQ(offered[0].streamId, 1002u);
    EXPECT_EQ(offered[0].frameIndex, 3u);
    EXPECT_EQ(offered[0].messageID, 88u);
    EXPECT_EQ(offered[0].tag, "test::Note");
    EXPECT_EQ(offered[0].text, "hi");
  }
}

TEST(PayloadSerializer, RefusesAnythingButExactlyItsTypeNamingBoth) {
  // A message unrelated to Note. Being local to the test body, its full type name also carries the
  // enclosing function, so the table looks just for the short name.
  class Other : public exchange::Message {};
  struct Case {
    MessagePtr message;
    std::string given;
  };
  const Case cases[] = {
      {boost::make_shared<const LongNote>("x"),
       "given a message of type orvell::msg_svc::testing::(anonymous "
       "namespace)::LongNote"},
      {boost::make_shared<const Other>(), "Other"},
      {nullptr, "given no message"},
  };
  const NoteSerializer serializer;
  const auto stream = std::make_shared<RecordingMessageStream>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    try {
      serializer.serialize(c.message, 1001, 1, stream, nullptr, SerializationContext(false, 1));
      FAIL() << "accepted";
    } catch (const WrongMessageType& error) {
      const std::string what = error.what();
      // The space after Note is part of the search, so a longer type name starting with the same
      // letters would not match.
      EXPECT_NE(what.find("serializer for orvell::msg_svc::testing::(anonymous namespace)::Note "), std::string::npos)
          << what;
      EXPECT_NE(what.find(c.given), std::string::npos) << what;
      // Code written against the plain std::bad_cast still catches it, with the same text.
      const std::bad_cast& asBadCast = error;
      EXPECT_EQ(std::string(asBadCast.what()), what);
    }
  }
  // Checked once after the loop: the stream is shared by all the cases, so a frame written by any
  // refused call would still be here.
  EXPECT_TRUE(stream->offered().empty());
}

TEST(PayloadSerializer, AnEncodeFailureWritesNothing) {
  // The encoder throws before there is a payload to put in a frame. The exception must reach the
  // caller with its own type, and the stream must stay untouched.
  const auto serializer = makePayloadSerializer<Note>(
      "test::Note", FrameType::JsonMsg, [](const Note&) -> std::string { throw std::length_error("too long"); },
      [](std::string&& bytes) { return Note(std::move(bytes)); });
  const auto stream = std::make_shared<RecordingMessageStream>();
  EXPECT_THROW(serializer->serialize(boost::make_shared<const Note>("x"), 1001, 1, stream, nullptr,
                                     SerializationContext(false, 1)),
               std::length_error);
  EXPECT_TRUE(stream->offered().empty());
}

TEST(PayloadSerializer, ReadTakesTheFrameOutAndMovesItsPayloadIntoDecode) {
  const NoteSerializer serializer;
  // Longer than any short-string buffer, so a move keeps the characters where they are.
  const std::string text(100, 'n');
  auto frame = std::make_unique<StringFrame>(FrameType::JsonMsg, 1001, "test::Note", text, 1, 1);
  // Taken before the frame is handed over. Moving the unique_ptr leaves the frame and its string
  // in place, so the address stays valid for the comparison below.
  const char* payload = frame->dataString().data();
  const auto wire = wireOf(std::move(frame));

  const MessagePtr message = serializer.deserialize(1, wire, nullptr, SerializationContext(false, 0));
  // Fatal, because the static_cast on the next line is valid only if the message really is a Note.
  ASSERT_NE(dynamic_cast<const Note*>(message.get()), nullptr);
  EXPECT_EQ(static_cast<const Note&>(*message).text, text);
  // Equal addresses prove that the buffer was moved at each step from the frame to decode; one
  // copy on the way would give another address.
  EXPECT_EQ(serializer.decodedData, payload);
  // The frame has been taken out of its slot, so the same index cannot be read a second time from
  // this wire message.
  EXPECT_EQ(wire->frames[1], nullptr);
}

TEST(PayloadSerializer, ReadFailuresAreThrown) {
  const NoteSerializer serializer;
  const auto context = SerializationContext(false, 0);
  // The frame itself is well formed; the exception comes from decode and passes through
  // deserialize unchanged.
  const auto empty = wireOf(std::make_unique<StringFrame>(FrameType::JsonMsg, 1001, "test::Note", "", 1, 1));
  EXPECT_THROW(serializer.deserialize(1, empty, nullptr, context), std::invalid_argument);
  // Tag and frame type match, but the object is a TaggedFrame and not a StringFrame, so there is
  // no text payload to take.
  const auto notText =
      wireOf(std::make_unique<zentari::carrier::framing::TaggedFrame>(FrameType::JsonMsg, 1001, "test::Note", 1, 1));
  EXPECT_THROW(serializer.deserialize(1, notText, nullptr, context), std::bad_cast);
  // The wire message has slots 0 and 1, so index 5 is past the end whatever the read before it did
  // to slot 1.
  EXPECT_THROW(serializer.deserialize(5, notText, nullptr, context), std::out_of_range);

  // A decoder that returns null without throwing must also count as a failure, so callers do not
  // receive an empty message pointer.
  const auto nothing = makePayloadSerializer<Note>(
      "test::Note", FrameType::JsonMsg, [](const Note& note) { return note.text; },
      [](std::string&&) { return boost::shared_ptr<const Note>(); });
  const auto wire = wireOf(std::make_unique<StringFrame>(FrameType::JsonMsg, 1001, "test::Note", "x", 1, 1));
  EXPECT_THROW(nothing->deserialize(1, wire, nullptr, context), std::runtime_error);
}

// Collects what a continuous envelope read receives, from the loopback's completion thread.
class Inbox {
 public:
  // The returned handler holds a bare pointer to this Inbox, which must therefore outlive every
  // call of it.
  SerializationStream::ReadEnvelopeAsyncHandler handler() {
    return [this](boost::shared_ptr<const exchange::Envelope>&& envelope, bool canceled) {
      // Leaves before the envelope is dereferenced, so a canceled read adds no text.
      if (canceled) return;
      const std::lock_guard<std::mutex> guard(lock_);
      texts_.push_back(dynamic_cast<const Note&>(*envelope->getMessage()).text);
    };
  }
  // Returns a copy made under the lock, so the test thread can compare it while the completion
  // thread may still append.
  std::vector<std::string> texts() {
    const std::lock_guard<std::mutex> guard(lock_);
    return texts_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> texts_;
};

TEST(PayloadSerializer, RoundTripsOverTheLoopbackAndReportsAPayloadThatDoesNotDecode) {
  const auto registry = testkit::makeRegistry("test", {std::make_shared<NoteSerializer>()});
  auto pair = testkit::makeLoopbackPair();
  const auto client = SerializationStream::create(pair.client, SerializationContext(false, 0), registry,
                                                  SessionType::Server, "", "", "");
  const auto server = SerializationStream::create(pair.server, SerializationContext(false, 0), registry,
                                                  SessionType::Server, "", "", "");
  Inbox inbox;
  // Started before the first write; one call covers all three messages, and the read has to carry
  // on after the second one fails.
  server->readAllEnvelopes(inbox.handler());
  const exchange::Routing routing(exchange::IDType(1, 2), exchange::Address("a", "q1"), exchange::Address("b", "q2"),
                                  false);
  // The empty text in the middle is encoded and sent like the others and is refused by decode on
  // the server. The third shows that reading went on.
  for (const char* text : {"first", "", "third"}) {
    client->writeEnvelope(exchange::Envelope(boost::make_shared<const Note>(text), routing));
  }
  // Waits for three deliveries, so the message that fails to decode counts too. Without the wait
  // the checks below would race with the completion thread.
  ASSERT_TRUE(pair.server->waitDelivered(3, 5s));
  EXPECT_EQ(inbox.texts(), (std::vector<std::string>{"first", "third"}));
  const auto reports = pair.server->reports();
  ASSERT_EQ(reports.size(), 1u);
  // The std category applies because decode throws std::invalid_argument, which is not a boost
  // exception.
  EXPECT_EQ(reports[0].category(), serialization::category::readEnvelopeStdException);
  EXPECT_NE(std::string(reports[0].what()).find("an empty note"), std::string::npos) << reports[0].what();
  // Nothing failed on the writing side, so the report must appear on the server's carrier alone.
  EXPECT_TRUE(pair.client->reports().empty());
  pair.terminate();
}

}  // namespace
}  // namespace orvell::msg_svc::testing
