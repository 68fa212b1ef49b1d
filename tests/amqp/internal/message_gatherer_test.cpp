// The gatherer without a broker: frames of interleaved brackets become bodies of their own,
// a frame outside a bracket and a restarted id are told apart, an encoder refusal drops
// the bracket, unfinished brackets are bounded, and each finished body gets the
// destination it is published to.
#include "amqp/detail/message_gatherer.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interfaces/carrier/transport_exception.h"
#include "tests/support/carrier_frames.h"
#include "wire/wire_codec.h"

namespace orvell::msg_svc::amqp::detail {
namespace {

namespace framing = zentari::carrier::framing;
using carrier_test::bracketFrames;
using carrier_test::routingDocument;
using Outcome = MessageGatherer::Outcome;
using zentari::carrier::stream::TransportException;

const Destination kPlain{"plain-exchange", "plain-key"};

// The outcomes of offering each frame in turn; the finished messages go to `done`.
std::vector<Outcome> offer(MessageGatherer& gatherer, const std::vector<std::unique_ptr<framing::Frame>*>& frames,
                           std::vector<GatheredMessage>& done) {
  std::vector<Outcome> outcomes;
  for (auto* frame : frames) {
    GatheredMessage message;
    outcomes.push_back(gatherer.add(**frame, message));
    if (outcomes.back() == Outcome::Complete) done.push_back(std::move(message));
  }
  return outcomes;
}

std::vector<std::unique_ptr<framing::Frame>*> all(std::vector<std::unique_ptr<framing::Frame>>& frames) {
  std::vector<std::unique_ptr<framing::Frame>*> pointers;
  for (auto& frame : frames) pointers.push_back(&frame);
  return pointers;
}

TEST(MessageGatherer, InterleavedBracketsBecomeBodiesOfTheirOwn) {
  MessageGatherer gatherer(kPlain, wire::DecodeLimits{});
  auto a = bracketFrames(11, "RJ", routingDocument("ex-a", "q-a"));
  auto b = bracketFrames(12, "JP");
  // a0 b0 a1 b1 a2 b2 a3 b3: both brackets open at once.
  std::vector<std::unique_ptr<framing::Frame>*> order;
  for (std::size_t i = 0; i < 4; ++i) {
    order.push_back(&a[i]);
    order.push_back(&b[i]);
  }
  std::vector<GatheredMessage> done;
  const std::vector<Outcome> outcomes = offer(gatherer, order, done);
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::Taken, Outcome::Taken, Outcome::Taken, Outcome::Taken,
                                            Outcome::Taken, Outcome::Taken, Outcome::Complete, Outcome::Complete}));
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].wireId, 11u);
  ASSERT_TRUE(done[0].destination);
  EXPECT_EQ(done[0].destination->exchange, "ex-a");
  EXPECT_EQ(done[0].destination->routingKey, "q-a");
  EXPECT_EQ(wire::decode(done[0].body)->frames.size(), 4u);
  EXPECT_EQ(done[1].wireId, 12u);
  ASSERT_TRUE(done[1].destination) << "no routing frame: the plain destination";
  EXPECT_EQ(done[1].destination->exchange, kPlain.exchange);
  EXPECT_EQ(wire::decode(done[1].body)->frames.size(), 4u);
}

TEST(MessageGatherer, OutcomesOfOddSequences) {
  struct Case {
    const char* what;
    // Frames as (bracket, index into bracketFrames(id, "J")): the start, payload and end of
    // message 1 or 2.
    std::vector<std::pair<unsigned long, std::size_t>> frames;
    std::vector<Outcome> outcomes;
  };
  const Case cases[] = {
      {"a payload frame before any start", {{1, 1}}, {Outcome::Orphan}},
      {"an end frame before any start", {{1, 2}}, {Outcome::Orphan}},
      {"the end of another id", {{1, 0}, {1, 1}, {2, 2}}, {Outcome::Taken, Outcome::Taken, Outcome::Orphan}},
      {"a restarted id drops the first bracket",
       {{1, 0}, {1, 0}, {1, 1}, {1, 2}},
       {Outcome::Taken, Outcome::Taken, Outcome::Taken, Outcome::Complete}},
      {"frames after the end are outside",
       {{1, 0}, {1, 1}, {1, 2}, {1, 1}},
       {Outcome::Taken, Outcome::Taken, Outcome::Complete, Outcome::Orphan}},
      {"an end without a root frame", {{1, 0}, {1, 2}}, {Outcome::Taken, Outcome::NoRoot}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageGatherer gatherer(kPlain, wire::DecodeLimits{});
    // A restart needs its start frame twice: a fresh bracket for each frame.
    std::vector<Outcome> outcomes;
    for (const auto& [id, index] : c.frames) {
      auto copy = bracketFrames(id, "J");
      GatheredMessage done;
      outcomes.push_back(gatherer.add(*copy[index], done));
      if (outcomes.back() == Outcome::Complete) {
        EXPECT_EQ(wire::decode(done.body)->frames.size(), 3u);
      }
    }
    EXPECT_EQ(outcomes, c.outcomes);
  }
}

TEST(MessageGatherer, AnEncoderRefusalDropsTheBracketAndPassesTheErrorOn) {
  MessageGatherer gatherer(kPlain, wire::DecodeLimits{});
  auto frames = bracketFrames(5, "J");
  GatheredMessage done;
  ASSERT_EQ(gatherer.add(*frames[0], done), Outcome::Taken);
  // A payload frame whose index is not its position breaks the bracket.
  auto misplaced = carrier_test::textFrame(framing::FrameType::JsonMsg, 5, 7);
  EXPECT_THROW(gatherer.add(*misplaced, done), TransportException);
  EXPECT_EQ(gatherer.add(*frames[1], done), Outcome::Orphan) << "the bracket is gone";
  EXPECT_EQ(gatherer.add(*frames[2], done), Outcome::Orphan);
}

TEST(MessageGatherer, DestinationsOfFinishedMessages) {
  struct Case {
    const char* what;
    std::optional<Destination> plain;
    const char* payload;
    std::optional<Destination> expected;
  };
  const Case cases[] = {
      {"routing frame", kPlain, "RJ", Destination{"ex", "q"}},
      {"no routing frame, plain destination", kPlain, "J", kPlain},
      {"no routing frame, no plain destination", std::nullopt, "J", std::nullopt},
      {"routing frame, no plain destination", std::nullopt, "RJ", Destination{"ex", "q"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageGatherer gatherer(c.plain, wire::DecodeLimits{});
    auto frames = bracketFrames(3, c.payload, routingDocument("ex", "q"));
    std::vector<GatheredMessage> done;
    offer(gatherer, all(frames), done);
    ASSERT_EQ(done.size(), 1u);
    ASSERT_EQ(done[0].destination.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(done[0].destination->exchange, c.expected->exchange);
      EXPECT_EQ(done[0].destination->routingKey, c.expected->routingKey);
    }
  }
}

// Writes that fail part-way (start and payload, no end) among whole ones, with room for
// three open brackets: the unfinished ones are pushed out oldest first once a fourth
// opens, whole messages are never cut, and the open count stays at the bound.
TEST(MessageGatherer, UnfinishedBracketsArePushedOutOldestFirst) {
  struct Case {
    const char* what;
    // Per message id in write order: 'f' failed (start and payload only), 'w' whole,
    // 'i' interleaved with the next 'i' (both whole).
    std::string writes;
    std::vector<unsigned long> displaced;  // ids reported as pushed out, in order
    std::vector<unsigned long> completed;  // ids of the finished bodies, in order
  };
  const Case cases[] = {
      {"a failed write, then whole ones", "fwww", {}, {2, 3, 4}},
      {"three failed writes fill the room without a push", "fff", {}, {}},
      {"each failed write past the room pushes the oldest out", "ffffff", {1, 2, 3}, {}},
      {"a whole message among failed ones pushes the oldest out at its start", "fffw", {1}, {4}},
      {"interleaved whole messages after failed ones", "ffii", {1}, {3, 4}},
  };
  constexpr std::size_t kRoom = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageGatherer gatherer(kPlain, wire::DecodeLimits{}, kRoom);
    std::vector<unsigned long> displaced;
    std::vector<unsigned long> completed;
    std::vector<std::vector<std::unique_ptr<framing::Frame>>> kept;
    const auto send = [&](std::unique_ptr<framing::Frame>& frame) {
      GatheredMessage done;
      const Outcome outcome = gatherer.add(*frame, done);
      if (outcome == Outcome::Displaced) displaced.push_back(done.wireId);
      if (outcome == Outcome::Complete) completed.push_back(done.wireId);
      EXPECT_NE(outcome, Outcome::Orphan);
      EXPECT_LE(gatherer.openCount(), kRoom);
    };
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      const unsigned long id = i + 1;
      auto frames = bracketFrames(id, "J");
      if (c.writes[i] == 'f') {
        send(frames[0]);
        send(frames[1]);
      } else if (c.writes[i] == 'w') {
        for (auto& frame : frames) send(frame);
      } else if (i + 1 < c.writes.size() && c.writes[i + 1] == 'i') {
        auto next = bracketFrames(id + 1, "J");
        for (std::size_t f = 0; f < frames.size(); ++f) {
          send(frames[f]);
          send(next[f]);
        }
        ++i;
      }
    }
    EXPECT_EQ(displaced, c.displaced);
    EXPECT_EQ(completed, c.completed);
  }
}

TEST(MessageGatherer, ManyFailedWritesKeepTheOpenCountAtTheBound) {
  MessageGatherer gatherer(kPlain, wire::DecodeLimits{});
  unsigned long pushedOut = 0;
  for (unsigned long id = 1; id <= 1000; ++id) {
    auto frames = bracketFrames(id, "J", "routing", std::string(1000, 'x'));
    GatheredMessage done;
    if (gatherer.add(*frames[0], done) == Outcome::Displaced) {
      ++pushedOut;
      EXPECT_EQ(done.wireId, id - MessageGatherer::kMaxOpenBrackets);
    }
    gatherer.add(*frames[1], done);
  }
  EXPECT_EQ(gatherer.openCount(), MessageGatherer::kMaxOpenBrackets);
  EXPECT_EQ(pushedOut, 1000 - MessageGatherer::kMaxOpenBrackets);
  // A late frame of a pushed-out message is outside any bracket.
  auto late = bracketFrames(1, "J");
  GatheredMessage done;
  EXPECT_EQ(gatherer.add(*late[2], done), Outcome::Orphan);
}

TEST(MessageGatherer, ClearForgetsOpenBrackets) {
  MessageGatherer gatherer(kPlain, wire::DecodeLimits{});
  auto frames = bracketFrames(9, "J");
  GatheredMessage done;
  ASSERT_EQ(gatherer.add(*frames[0], done), Outcome::Taken);
  gatherer.clear();
  EXPECT_EQ(gatherer.add(*frames[1], done), Outcome::Orphan);
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::detail
