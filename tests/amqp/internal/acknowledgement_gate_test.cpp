// The acknowledgement rule as a table: which acknowledgements go out for what the broker
// has answered and the connection thread has taken, in which order, on which connection,
// and that the keys of the released deliveries are recorded before.
#include "amqp/detail/acknowledgement_gate.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvell::msg_svc::amqp::detail {
namespace {

constexpr std::uint64_t kNone = UINT64_MAX;  // nothing published waits for its confirm

struct GateCase {
  const char* name;
  std::vector<Ack> handled;                 // {tag, generation, after}
  std::uint64_t connections;                // connections served before release (from 1)
  std::vector<std::uint64_t> unhandled;     // on the connection now served
  std::uint64_t lowestUnconfirmed;          // lowest seq published and unanswered
  std::uint64_t lowestUntaken;              // lowest seq not taken for publishing
  std::vector<std::uint64_t> acknowledged;  // tags acknowledged, in order
  std::vector<std::uint64_t> recorded;      // tags whose keys were recorded, in order
  std::size_t held;                         // left waiting
};

class AcknowledgementGateTable : public ::testing::TestWithParam<GateCase> {};

TEST_P(AcknowledgementGateTable, ReleasesWhatTheRuleAllows) {
  const GateCase& row = GetParam();
  std::vector<std::uint64_t> recorded;
  std::vector<std::uint64_t> acknowledgedWhenRecorded;
  std::vector<std::uint64_t> acknowledged;
  AcknowledgementGate gate([&](const std::vector<Released>& released) {
    acknowledgedWhenRecorded = acknowledged;
    for (const Released& delivery : released) recorded.push_back(delivery.tag);
  });
  for (std::uint64_t i = 1; i < row.connections; ++i) gate.newConnection();
  gate.handled(row.handled);
  for (const std::uint64_t tag : row.unhandled) gate.unhandled(tag);
  acknowledged = gate.release(row.lowestUnconfirmed, row.lowestUntaken);
  EXPECT_EQ(row.acknowledged, acknowledged);
  EXPECT_EQ(row.recorded, recorded);
  EXPECT_TRUE(acknowledgedWhenRecorded.empty()) << "a key was recorded after an acknowledgement";
  EXPECT_EQ(row.held, gate.held());
}

const GateCase kCases[] = {
    {"NothingWrittenNothingWaiting", {{1, 1, 0}, {2, 1, 0}}, 1, {}, kNone, 1, {1, 2}, {1, 2}, 0},
    {"ReplyConfirmed", {{1, 1, 3}}, 1, {}, kNone, 4, {1}, {1}, 0},
    {"ReplyPublishedNotConfirmed", {{1, 1, 3}}, 1, {}, 3, 4, {}, {}, 1},
    {"ReplyNotYetTakenForPublishing", {{1, 1, 3}}, 1, {}, kNone, 3, {}, {}, 1},
    {"AnEarlierBodyStillUnconfirmed", {{1, 1, 3}}, 1, {}, 2, 4, {}, {}, 1},
    {"OnlyThoseWhoseWritesAreOut", {{1, 1, 1}, {2, 1, 2}, {3, 1, 5}}, 1, {}, 3, 6, {1, 2}, {1, 2}, 1},
    // In the order the handlers returned: a later one whose writes are out waits behind one whose are not.
    {"InOrderEvenWhenALaterOneCouldGo", {{1, 1, 5}, {2, 1, 0}}, 1, {}, 4, 6, {}, {}, 2},
    // Of an earlier connection: void (the broker redelivers it), but its key is recorded.
    {"AnEarlierConnectionsDeliveryIsVoid", {{1, 1, 0}, {2, 2, 0}}, 2, {}, kNone, 1, {2}, {1, 2}, 0},
    {"UnhandledGoesAtOnce", {{1, 1, 3}}, 1, {9}, 3, 4, {9}, {}, 1},
    {"UnhandledBeforeHandled", {{1, 1, 0}}, 1, {9}, kNone, 1, {9, 1}, {1}, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, AcknowledgementGateTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AcknowledgementGate, HeldAcknowledgementsGoOutWhenTheirWritesAreAnsweredAndNeverTwice) {
  AcknowledgementGate gate;
  gate.handled({{1, 1, 2}, {2, 1, 4}});
  EXPECT_TRUE(gate.release(2, 5).empty());
  EXPECT_EQ((std::vector<std::uint64_t>{1}), gate.release(3, 5));
  EXPECT_EQ((std::vector<std::uint64_t>{2}), gate.release(kNone, 5));
  EXPECT_TRUE(gate.release(kNone, 5).empty());
}

TEST(AcknowledgementGate, UnhandledDeliveriesOfALostConnectionAreVoid) {
  AcknowledgementGate gate;
  gate.unhandled(4);
  gate.newConnection();
  EXPECT_EQ(2u, gate.generation());
  EXPECT_TRUE(gate.release(kNone, 1).empty());
}

TEST(AcknowledgementGate, WithoutAStoreNothingIsRecorded) {
  AcknowledgementGate gate;
  gate.handled({{1, 1, 0}});
  EXPECT_EQ((std::vector<std::uint64_t>{1}), gate.release(kNone, 1));
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::detail
