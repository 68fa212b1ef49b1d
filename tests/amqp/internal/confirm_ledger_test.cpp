// The confirm ledger without a broker: what flush() waits for and says. A nack, a failure
// before publishing and a lost channel each make the next flush false and only that one;
// confirms settle one tag or every tag up to one; an unconfirmed message makes it wait
// out its timeout.
#include "amqp/detail/confirm_ledger.h"

#include <chrono>
#include <future>
#include <vector>

#include <gtest/gtest.h>

namespace orvell::msg_svc::amqp::detail {
namespace {

using namespace std::chrono_literals;

// Three messages handed in and published with tags 1..3 (wire ids 101..103).
void publishThree(ConfirmLedger& ledger) {
  for (unsigned long i = 1; i <= 3; ++i) {
    ledger.handIn();
    ledger.published(i, 100 + i, i);
  }
}

TEST(ConfirmLedger, AnswersTakeOneTagOrEveryTagUpToIt) {
  struct Case {
    const char* what;
    std::uint64_t tag;
    bool multiple;
    std::vector<unsigned long> ids;
    bool outstandingAfter;
  };
  const Case cases[] = {
      {"one tag", 2, false, {102}, true},
      {"every tag up to 2", 2, true, {101, 102}, true},
      {"every tag up to the last", 3, true, {101, 102, 103}, false},
      {"an unknown tag", 9, false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfirmLedger ledger;
    publishThree(ledger);
    EXPECT_EQ(ledger.answered(c.tag, c.multiple), c.ids);
    EXPECT_EQ(ledger.anyOutstanding(), c.outstandingAfter);
    EXPECT_TRUE(ledger.answered(c.tag, false).empty()) << "answered once";
  }
}

TEST(ConfirmLedger, FlushSaysWhetherAnythingFailedSinceTheLastOne) {
  struct Case {
    const char* what;
    void (*settle)(ConfirmLedger&);
    bool flushed;
  };
  const Case cases[] = {
      {"all confirmed", [](ConfirmLedger& l) { l.settle(l.answered(3, true).size(), false); }, true},
      {"one nacked",
       [](ConfirmLedger& l) {
         l.settle(l.answered(1, false).size(), true);
         l.settle(l.answered(3, true).size(), false);
       },
       false},
      {"a message refused before it was published",
       [](ConfirmLedger& l) {
         l.markFailed();
         l.settle(l.answered(3, true).size(), false);
       },
       false},
      {"the channel closed", [](ConfirmLedger& l) { l.settle(l.takeOutstanding().size(), true); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfirmLedger ledger;
    publishThree(ledger);
    c.settle(ledger);
    EXPECT_EQ(ledger.waitSettled(1s), c.flushed);
    EXPECT_TRUE(ledger.waitSettled(1s)) << "the failure is reported by one flush only";
  }
}

TEST(ConfirmLedger, FlushWaitsForTheConfirmsAndTimesOutWithoutThem) {
  ConfirmLedger ledger;
  publishThree(ledger);
  EXPECT_FALSE(ledger.waitSettled(20ms));
  auto flush = std::async(std::launch::async, [&] { return ledger.waitSettled(10s); });
  ledger.settle(ledger.answered(2, true).size(), false);
  EXPECT_EQ(flush.wait_for(50ms), std::future_status::timeout) << "one still unconfirmed";
  ledger.settle(ledger.answered(3, false).size(), false);
  ASSERT_EQ(flush.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(flush.get());
}

TEST(ConfirmLedger, AReturnedMessageIsAnsweredButCountedApart) {
  ConfirmLedger ledger;
  publishThree(ledger);
  ledger.returned(102);
  ledger.returned(999);  // not outstanding: nothing to mark
  std::size_t returned = 9;
  EXPECT_EQ(ledger.answered(1, false, &returned), (std::vector<unsigned long>{101}));
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(ledger.answered(3, true, &returned), (std::vector<unsigned long>{102, 103}));
  EXPECT_EQ(returned, 1u);
}

TEST(ConfirmLedger, TheLowestOutstandingSeqIsWhatAcknowledgementsWaitFor) {
  ConfirmLedger ledger;
  EXPECT_EQ(ledger.lowestOutstanding(), UINT64_MAX);
  publishThree(ledger);
  EXPECT_EQ(ledger.lowestOutstanding(), 1u);
  ledger.answered(2, false);
  EXPECT_EQ(ledger.lowestOutstanding(), 1u) << "tag 1 is still unanswered";
  ledger.answered(1, false);
  EXPECT_EQ(ledger.lowestOutstanding(), 3u);
  ledger.takeOutstanding();
  EXPECT_EQ(ledger.lowestOutstanding(), UINT64_MAX);
}

TEST(ConfirmLedger, StopEndsAWaitingFlushWithFalse) {
  ConfirmLedger ledger;
  publishThree(ledger);
  auto flush = std::async(std::launch::async, [&] { return ledger.waitSettled(10s); });
  ASSERT_EQ(flush.wait_for(20ms), std::future_status::timeout);
  ledger.stop();
  ASSERT_EQ(flush.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(flush.get());
  EXPECT_FALSE(ledger.waitSettled(0ms));
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::detail
